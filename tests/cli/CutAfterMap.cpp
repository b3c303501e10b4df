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

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
    static Mmap real = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
    void* mapped = real(address, length, protection, flags, fd, offset);
    const char* target = std::getenv("QUILLON_CUT_FILE");
    if (mapped == MAP_FAILED || fd < 0 || !target)
        return mapped;
    char link[64];
    char name[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length_read = readlink(link, name, sizeof name - 1);
    if (length_read <= 0)
        return mapped;
    name[length_read] = '\0';
    if (std::strcmp(name, target) == 0) {
        const char* size = std::getenv("QUILLON_CUT_SIZE");
        if (truncate(target, size ? std::atol(size) : 0) != 0)
            std::perror("truncate");
    }
    return mapped;
}
