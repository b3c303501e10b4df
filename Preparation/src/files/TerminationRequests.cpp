#include "TerminationRequests.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace TerminationRequests {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t guards = 0;
volatile sig_atomic_t request = 0;
volatile sig_atomic_t child = 0;
int wakePipe[2] = {-1, -1};

// Runs on whichever thread the kernel hands the signal to (the main
// thread unless it holds the signal back, then one of those Qt starts);
// either way it only reads and sets the flags below.
void onRequest(int signal)
{
    const int savedErrno = errno;
    if (guards == 0) {
        // Nothing is half done: the signal's own action, as without the
        // handler. The signal stays blocked while the handler runs, so it
        // is delivered again, now with its default action, as it returns.
        std::signal(signal, SIG_DFL);
        ::raise(signal);
        errno = savedErrno;
        return;
    }
    if (request == 0)
        request = signal;
    if (child > 0)
        ::kill(static_cast<pid_t>(child), SIGKILL);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

sigset_t requestSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void install()
{
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onRequest;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a writer waiting for another run's folder lock is woken
    // by the request and gives up.
    action.sa_flags = 0;
    for (const int signal : kSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays
        // ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

int pending()
{
    return request;
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

QString stoppedLine(int signal)
{
    // The request may have come while files were written (they are gone,
    // the earlier ones kept) or while a set took its places (the set was
    // finished first): the line holds for both.
    return QStringLiteral("Stopped by %1: no file is left half written; each set of files is whole, as it was "
                          "before the run or as the run wrote it")
        .arg(signalName(signal));
}

int wakeDescriptor()
{
    return wakePipe[0];
}

Guard::Guard()
{
    guards = guards + 1;
}

Guard::~Guard()
{
    guards = guards - 1;
}

Hold::Hold()
{
    const sigset_t set = requestSignals();
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

Hold::~Hold()
{
    if (held_)
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void setChild(pid_t pid)
{
    child = static_cast<sig_atomic_t>(pid);
    // A request that came before the tool's process was known stops it now.
    if (pid > 0 && request != 0 && guards > 0)
        ::kill(pid, SIGKILL);
}

} // namespace TerminationRequests
