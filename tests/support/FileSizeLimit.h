// Runs code with the process's file-size limit lowered, so that the file
// system cuts a write short for every user (root included, whom file modes
// do not stop). Writes past the limit fail instead of raising SIGXFSZ.
#pragma once

#include <csignal>
#include <functional>

#include <sys/resource.h>

// Runs `run` with files limited to `bytes` and restores the limit and the
// signal's handler after it; false, without running it, when the limit
// cannot be lowered.
inline bool underFileSizeLimit(rlim_t bytes, const std::function<void()>& run)
{
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return false;
    rlimit small = saved;
    small.rlim_cur = bytes;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    const bool lowered = setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (lowered) {
        run();
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previous);
    return lowered;
}
