// The four forms of open(2) as a library that the tests preload into a
// program replaces them: each calls `openHook(path)` first, which the
// library defines, and fails with the errno it set when it returns true;
// otherwise the call goes on to the next library's. Included by the one
// source file of such a library.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

// Called before every open of `path` (null for none): true to fail it.
bool openHook(const char* path);

namespace PreloadedOpens {

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace PreloadedOpens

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
    if (openHook(path))
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (openHook(path))
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (openHook(path))
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    QUILLON_OPEN_MODE(flags)
    if (openHook(path))
        return -1;
    static const auto next = PreloadedOpens::next<int (*)(int, const char*, int, ...)>("openat64");
    return next(folder, path, flags, mode);
}
