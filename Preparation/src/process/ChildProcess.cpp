/*
 * Starts external tools as children tied to this process: a Process records its own pid at
 * construction so that its child-side setup can confirm that parent is still alive, and run
 * registers the started child with TerminationRequests while it blocks on it.
 */
#include "ChildProcess.h"

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TerminationRequests.h"

namespace ChildProcess {

Process::Process() : parent_(::getpid()) {}

void Process::setupChildProcess()
{
    // Runs in the child before the tool starts. A parent that ended before
    // the request was made would never send the signal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_)
        ::_exit(127);
    if (childUmask_ >= 0)
        ::umask(static_cast<mode_t>(childUmask_));
}

bool run(QProcess& process, const QString& program, const QStringList& arguments,
         QByteArray& output)
{
    const TerminationRequests::Guard guard;
    output.clear();
    if (TerminationRequests::pending() != 0)
        return false;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.state() == QProcess::NotRunning)
        process.start(QIODevice::ReadWrite);
    TerminationRequests::setChild(static_cast<pid_t>(process.processId()));
    const bool ended = process.waitForFinished(-1);
    TerminationRequests::setChild(0);
    output = process.readAll();
    // A termination request that arrives during the wait fails the run, even if the tool itself
    // finished normally.
    return ended && TerminationRequests::pending() == 0;
}

} // namespace ChildProcess
