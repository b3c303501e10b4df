#include "CliHarness.h"

#include "OtherUser.h"

#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

QString cliProgramPath()
{
    return QStringLiteral(QUILLON_CLI_PATH);
}

QString stripColours(const QByteArray& output)
{
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    return QString::fromUtf8(output).remove(colour);
}

CliRun runCli(const QStringList& arguments, const QString& workingFolder, const CliOptions& options)
{
    QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
    for (const QString& name : options.unset)
        environment.remove(name);
    for (const QString& assignment : options.set)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    process.start(options.program.isEmpty() ? cliProgramPath() : options.program, arguments);
    CliRun run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.rawOutput = process.readAllStandardOutput();
    run.errorOutput = process.readAllStandardError();
    run.lines = stripColours(run.rawOutput).split(QLatin1Char('\n'));
    return run;
}

CliRun runCliUnderFileSizeLimit(int kib, const QStringList& arguments, const QString& workingFolder)
{
    CliOptions limited;
    limited.program = QStringLiteral("/bin/bash");
    const QStringList script = {QStringLiteral("-c"),
                                QStringLiteral("trap - XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(kib),
                                cliProgramPath()};
    return runCli(script + arguments, workingFolder, limited);
}

CliRun runCliAsNobody(const QStringList& arguments, const QString& workingFolder)
{
    CliOptions other;
    other.program = QStringLiteral("setpriv");
    return runCli(OtherUser::setprivLine(cliProgramPath(), arguments), workingFolder, other);
}

QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                              | QDir::NoDotAndDotDot);
}

QString copyProgramInto(const QString& folder)
{
    return copyProgramInto(cliProgramPath(), folder);
}

QString copyInstalledProgramInto(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString program = copyProgramInto(folder);
    const QString bin = QFileInfo(cliProgramPath()).absolutePath();
    for (const char* data : {"Template", "Utilities"}) {
        if (!QFile::link(bin + QLatin1Char('/') + QLatin1String(data), folder + QLatin1Char('/') + QLatin1String(data)))
            return QString();
    }
    return program;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
