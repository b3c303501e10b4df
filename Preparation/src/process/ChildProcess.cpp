#include "ChildProcess.h"

#include <QProcess>

namespace ChildProcess {

bool run(QProcess& process, const QString& program, const QStringList& arguments,
         QByteArray& output)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.state() == QProcess::NotRunning)
        process.start(QIODevice::ReadWrite);
    const bool ended = process.waitForFinished(-1);
    output = process.readAll();
    return ended;
}

} // namespace ChildProcess
