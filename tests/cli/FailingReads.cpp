// Preloaded into a program by the tests: every read of a file whose name
// starts with QUILLON_FAIL_READ_NAME (the last component of its resolved
// path) fails with EIO, as a disk that cannot give back what it was given
// would. Built without the sanitizers, so that it can come before their
// runtime in the process.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "DescriptorPath.h"

namespace {

bool failsReads(int fd)
{
    const char* prefix = std::getenv("QUILLON_FAIL_READ_NAME");
    char name[PATH_MAX];
    if (!prefix || !*prefix || !descriptorPath(fd, name))
        return false;
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    return std::strncmp(base, prefix, std::strlen(prefix)) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    static Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset)
{
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread64"));
    if (failsReads(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}
