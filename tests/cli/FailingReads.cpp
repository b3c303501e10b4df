// Preloaded into a program by the tests: every read of a file whose name
// starts with QUILLON_FAIL_READ_NAME (the last component of its resolved
// path) fails with EIO, as a disk that cannot give back what it was given
// would. Opens fail the same way where asked, as in a process that has as
// many files open as it may:
//
//   QUILLON_FAIL_OPEN_NAME   the start of the last component of the paths
//                            whose open(2) (any of its forms) fails
//   QUILLON_FAIL_OPEN_ERRNO  the errno it fails with (EMFILE when unset)
//   QUILLON_FAIL_OPEN_FROM   the first such open that fails, counted from
//                            1 (1 when unset): the ones before go through
//
// Built without the sanitizers, so that it can come before their runtime in
// the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "DescriptorPath.h"

namespace {

bool startsWith(const char* path, const char* prefix)
{
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    return std::strncmp(base, prefix, std::strlen(prefix)) == 0;
}

bool failsReads(int fd)
{
    const char* prefix = std::getenv("QUILLON_FAIL_READ_NAME");
    char name[PATH_MAX];
    if (!prefix || !*prefix || !descriptorPath(fd, name))
        return false;
    return startsWith(name, prefix);
}

std::atomic<long> opens{0};

// Whether the open of `path` is one that fails; errno is then set.
bool failsOpen(const char* path)
{
    const char* prefix = std::getenv("QUILLON_FAIL_OPEN_NAME");
    if (!prefix || !*prefix || !path || !startsWith(path, prefix))
        return false;
    const char* from = std::getenv("QUILLON_FAIL_OPEN_FROM");
    if (++opens < (from ? std::atol(from) : 1))
        return false;
    const char* error = std::getenv("QUILLON_FAIL_OPEN_ERRNO");
    errno = error ? std::atoi(error) : EMFILE;
    return true;
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static Read next = real<Read>("read");
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static Pread next = real<Pread>("pread64");
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

// The mode argument, read only where the flags say one was passed.
#define QUILLON_OPEN_MODE(flags)                                                                                       \
    mode_t mode = 0;                                                                                                   \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {                                              \
        va_list arguments;                                                                                             \
        va_start(arguments, flags);                                                                                    \
        mode = static_cast<mode_t>(va_arg(arguments, int));                                                            \
        va_end(arguments);                                                                                             \
    }

extern "C" int open(const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (failsOpen(path))
        return -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (failsOpen(path))
        return -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (failsOpen(path))
        return -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (failsOpen(path))
        return -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(folder, path, flags, mode);
}
