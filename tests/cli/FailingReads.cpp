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
#include <cstdlib>
#include <cstring>

#include "DescriptorPath.h"
#include "PreloadedOpens.h"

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

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static Read next = PreloadedOpens::next<Read>("read");
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static Pread next = PreloadedOpens::next<Pread>("pread64");
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

// As the variables above ask.
bool openHook(const char* path)
{
    return failsOpen(path);
}
