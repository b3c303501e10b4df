// Preloaded into the command-line program by the tests: right after the
// program maps the file that QUILLON_CUT_FILE names (its resolved path), the
// file is cut to QUILLON_CUT_SIZE bytes, as another program cutting it short
// while it is read would. Built without the sanitizers, so that it can come
// before their runtime in the process.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DescriptorPath.h"

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
    static Mmap real = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
    void* mapped = real(address, length, protection, flags, fd, offset);
    const char* target = std::getenv("QUILLON_CUT_FILE");
    char name[PATH_MAX];
    if (mapped == MAP_FAILED || !target || !descriptorPath(fd, name))
        return mapped;
    if (std::strcmp(name, target) == 0) {
        const char* size = std::getenv("QUILLON_CUT_SIZE");
        if (truncate(target, size ? std::atol(size) : 0) != 0)
            std::perror("truncate");
    }
    return mapped;
}
