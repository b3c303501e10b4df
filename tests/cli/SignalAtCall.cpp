// Preloaded into a program by the tests: at the N-th call of rename(2) (any
// of its forms) or fsync(2) that the program makes, it sends itself a
// signal just before the call goes on, as a user pressing Ctrl-C, a service
// manager stopping it or a kill at that moment would.
//
//   QUILLON_SIGNAL_CALL  "rename" or "fsync"
//   QUILLON_SIGNAL_AT    N, counted from 1
//   QUILLON_SIGNAL       the signal's number
//   QUILLON_SIGNAL_MARK  a file created when the signal is sent, so that the
//                        test knows the run got that far
//   QUILLON_SIGNAL_LOG   a file that gets "loaded" when the library is loaded
//                        and a line for every such call, "rename FROM TO" or
//                        "fsync PATH", so that a run that sent no signal is
//                        known to have made fewer calls, not to have missed
//                        the library
//   QUILLON_NO_EXCHANGE  when set, renameat2 with RENAME_EXCHANGE fails with
//                        EINVAL (neither logged nor counted), as on a file
//                        system that cannot exchange
//
// Built without the sanitizers, so that it can come before their runtime in
// the process.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int calls = 0;

void log(const char* kind, const char* first, const char* second)
{
    const char* path = std::getenv("QUILLON_SIGNAL_LOG");
    if (!path)
        return;
    char line[8192];
    const int length = std::snprintf(line, sizeof line, "%s%s%s%s%s\n", kind, first ? " " : "", first ? first : "",
                                     second ? " " : "", second ? second : "");
    if (length <= 0)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, line, static_cast<size_t>(std::min<int>(length, sizeof line - 1)));
    (void)written;
    ::close(fd);
}

__attribute__((constructor)) void loaded()
{
    log("loaded", nullptr, nullptr);
}

void countCall(const char* kind)
{
    const char* call = std::getenv("QUILLON_SIGNAL_CALL");
    const char* at = std::getenv("QUILLON_SIGNAL_AT");
    const char* signal = std::getenv("QUILLON_SIGNAL");
    if (!call || !at || !signal || std::strcmp(call, kind) != 0)
        return;
    if (++calls != std::atoi(at))
        return;
    if (const char* mark = std::getenv("QUILLON_SIGNAL_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    ::kill(::getpid(), std::atoi(signal));
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    log("rename", from, to);
    countCall("rename");
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if ((flags & RENAME_EXCHANGE) != 0 && std::getenv("QUILLON_NO_EXCHANGE")) {
        errno = EINVAL;
        return -1;
    }
    log("rename", from, to);
    countCall("rename");
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int fsync(int fd)
{
    char link[64];
    char path[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    log("fsync", length > 0 ? path : "?", nullptr);
    countCall("fsync");
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
