// What a test needs to have the preloaded library of tests/cli/SignalAtCall
// send a signal at the N-th rename or fsync of a program it runs.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdlib>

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

} // namespace SignalAtCallRun
