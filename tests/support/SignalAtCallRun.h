// What a test needs to have the preloaded library of tests/cli/SignalAtCall
// send a signal at the N-th rename or fsync of a program it runs.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <signal.h>

namespace SignalAtCallRun {

// A copy of the library at `library` in a new folder of its own below /tmp
// (LD_PRELOAD splits its list at blanks, which the build folder's path may
// hold); its path, empty when it could not be made. `folder` gets the
// folder, for the test to remove.
inline QString copyLibrary(const QString& library, QString& folder)
{
    char made[] = "/tmp/quillon-preload-XXXXXX";
    if (::mkdtemp(made) == nullptr)
        return QString();
    folder = QString::fromLatin1(made);
    const QString copy = folder + QStringLiteral("/signal-at-call.so");
    return QFile::copy(library, copy) ? copy : QString();
}

// The environment of a run that loads `preload`, which sends `signal` at
// the `at`-th call of `call` ("rename" or "fsync"), creates `mark` when it
// does and logs every such call in `log`.
inline QStringList environment(const QString& preload, const QString& call, int at, int signal, const QString& mark,
                               const QString& log)
{
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    return {QStringLiteral("LD_PRELOAD=") + preload, QStringLiteral("QUILLON_SIGNAL_CALL=") + call,
            QStringLiteral("QUILLON_SIGNAL_AT=%1").arg(at), QStringLiteral("QUILLON_SIGNAL=%1").arg(signal),
            QStringLiteral("QUILLON_SIGNAL_MARK=") + mark, QStringLiteral("QUILLON_SIGNAL_LOG=") + log,
            // The preloaded library comes before the sanitizer's runtime.
            QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0")
                + (asan.isEmpty() ? QString() : QLatin1Char(':') + QString::fromLocal8Bit(asan))};
}

// Which of `names` (relative to the run's folder) the call `logged` (as
// the library logged it, "rename FROM TO") moves or replaces; empty for
// none.
inline QString fileOfCall(const QByteArray& logged, const QStringList& names)
{
    for (const QString& name : names) {
        const QByteArray slashed = '/' + QFile::encodeName(name);
        if (logged.endsWith(slashed) || logged.contains(slashed + ' '))
            return name;
    }
    return QString();
}

// Which rename of a run, counted from 1 as QUILLON_SIGNAL_AT counts them,
// puts the `nth` (from 1) of the files whose paths end in one of `endings`
// ("/out.orx") in place, by the calls the library logged in `log`; 0 when
// the run made fewer such renames.
inline int renameOf(const QByteArray& log, const QStringList& endings, int nth)
{
    int renames = 0;
    int found = 0;
    for (const QByteArray& call : log.split('\n')) {
        if (!call.startsWith("rename "))
            continue;
        ++renames;
        for (const QString& ending : endings) {
            if (call.endsWith(QFile::encodeName(ending))) {
                if (++found == nth)
                    return renames;
                break;
            }
        }
    }
    return 0;
}

// What a held run gave: its output (empty when it was killed), the holds
// it came to (fewer when it ended before), and whether it ended in time.
struct Held {
    QByteArray output;
    int reached = 0;
    bool ended = false;
};

// Runs `program` with `arguments` in `folder` under `environment`, in which
// the library stops it (SIGSTOP) at `holds` calls and makes `mark` at
// each. At each hold, once the program is stopped, `atHold` is given the
// hold's index and returns true to have the program killed there; else it
// goes on (SIGCONT).
inline Held heldRun(const QString& program, const QStringList& arguments, const QString& folder,
                    const QProcessEnvironment& environment, int holds, const QString& mark,
                    const std::function<bool(int hold)>& atHold)
{
    Held run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    QFile::remove(mark);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return run;
    const QString status = QStringLiteral("/proc/%1/stat").arg(process.processId());
    bool killed = false;
    for (int hold = 0; hold < holds && !killed; ++hold) {
        // Held: the mark made and the process stopped.
        bool held = false;
        for (int wait = 0; wait < 4800 && !held && process.state() == QProcess::Running; ++wait) {
            QFile stat(status);
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            held = QFile::exists(mark) && text.mid(text.lastIndexOf(')') + 2, 1) == "T";
            if (!held)
                process.waitForFinished(25);
        }
        if (!held)
            break;
        ++run.reached;
        QFile::remove(mark);
        killed = atHold(hold);
        ::kill(pid_t(process.processId()), killed ? SIGKILL : SIGCONT);
    }
    run.ended = process.state() == QProcess::NotRunning || process.waitForFinished(120000);
    if (!run.ended)
        process.kill();
    if (!killed)
        run.output = process.readAllStandardOutput() + process.readAllStandardError();
    return run;
}

} // namespace SignalAtCallRun
