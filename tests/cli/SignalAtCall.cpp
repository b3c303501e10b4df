// Preloaded into a program by the tests: at the N-th call of rename(2) (any
// of its forms), fsync(2) or open(2) (any of its forms, of a path that ends
// in QUILLON_SIGNAL_PATH) that the program makes, it sends itself a signal
// just before the call goes on, as a user pressing Ctrl-C, a service
// manager stopping it or a kill at that moment would. "start" sends it
// while the libraries are initialised, before the program's main().
//
//   QUILLON_SIGNAL_CALL  "rename", "fsync", "open" or "start"
//   QUILLON_SIGNAL_AT    N, counted from 1 (1 for "start"), or several
//                        counts split by commas ("2,3"), the signal sent at
//                        each (a SIGSTOP that holds the program twice)
//   QUILLON_SIGNAL_PATH  for "open": the end of the paths counted
//   QUILLON_SIGNAL       the signal's number
//   QUILLON_SIGNAL_MARK  a file created when the signal is sent, so that the
//                        test knows the run got that far (made again at
//                        each count, once the test removed it)
//   QUILLON_SIGNAL_LOG   a file that gets "loaded" when the library is loaded
//                        and a line for every such call, "rename FROM TO" or
//                        "fsync PATH", so that a run that sent no signal is
//                        known to have made fewer calls, not to have missed
//                        the library
//   QUILLON_NO_EXCHANGE  when set, renameat2 with RENAME_EXCHANGE fails with
//                        EINVAL (neither logged nor counted), as on a file
//                        system that cannot exchange
//   QUILLON_FAIL_RENAMES counts of renames, split by commas, counted over
//                        every rename apart from the count above, that fail
//                        with EIO instead of being made (after the signal,
//                        where one is sent at the same rename), as on a
//                        disk that fails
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

#include "PreloadedOpens.h"

namespace {

int calls = 0;
int renames = 0;

// Whether `count` is one of the counts of `list` ("2,3").
bool listed(const char* list, int count)
{
    for (const char* at = list; *at != '\0';) {
        char* end = nullptr;
        if (std::strtol(at, &end, 10) == count)
            return true;
        if (end == at)
            return false;
        at = *end == ',' ? end + 1 : end;
    }
    return false;
}

// Counts a rename; true, with errno set, for one that is to fail.
bool failsRename()
{
    ++renames;
    const char* list = std::getenv("QUILLON_FAIL_RENAMES");
    if (!list || !listed(list, renames))
        return false;
    errno = EIO;
    return true;
}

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

void countCall(const char* kind);

__attribute__((constructor)) void loaded()
{
    log("loaded", nullptr, nullptr);
    countCall("start");
}

bool endsWith(const char* path, const char* end)
{
    const std::size_t length = std::strlen(path);
    const std::size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(path + length - endLength, end) == 0;
}

void countOpen(const char* path)
{
    // The library's own opens (the log, the mark) are not the program's.
    static thread_local bool inside = false;
    const char* end = std::getenv("QUILLON_SIGNAL_PATH");
    if (inside || !path || !end || *end == '\0' || !endsWith(path, end))
        return;
    inside = true;
    log("open", path, nullptr);
    countCall("open");
    inside = false;
}

void countCall(const char* kind)
{
    const char* call = std::getenv("QUILLON_SIGNAL_CALL");
    const char* at = std::getenv("QUILLON_SIGNAL_AT");
    const char* signal = std::getenv("QUILLON_SIGNAL");
    if (!call || !at || !signal || std::strcmp(call, kind) != 0)
        return;
    ++calls;
    if (!listed(at, calls))
        return;
    if (const char* mark = std::getenv("QUILLON_SIGNAL_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    ::kill(::getpid(), std::atoi(signal));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    log("rename", from, to);
    countCall("rename");
    if (failsRename())
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(const char*, const char*)>("rename");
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
    if (failsRename())
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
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
    static const auto next = PreloadedOpens::next<int (*)(int)>("fsync");
    return next(fd);
}

// Counted, never failed.
bool openHook(const char* path)
{
    countOpen(path);
    return false;
}
