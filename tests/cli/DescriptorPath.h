// The path a file descriptor of the process stands for (its link in
// /proc/self/fd), for the libraries the tests preload into a program.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>

// Writes the path `fd` stands for to `name` (PATH_MAX bytes); false when it
// has none.
inline bool descriptorPath(int fd, char* name)
{
    if (fd < 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, name, PATH_MAX - 1);
    if (length <= 0)
        return false;
    name[length] = '\0';
    return true;
}
