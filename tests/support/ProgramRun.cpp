#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString copyProgramInto(const QString& programPath, const QString& folder)
{
    const QFileInfo program(programPath);
    const QString target = folder + QStringLiteral("/") + program.fileName();
    // A hard link is the program itself under a new folder (the program
    // finds its own folder through the resolved path, so a symbolic link
    // would not do); a copy serves where the folders lie on two file systems.
    if (::link(QFile::encodeName(program.absoluteFilePath()).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::copy(program.absoluteFilePath(), target);
        QFile::setPermissions(target, QFile::permissions(program.absoluteFilePath()));
    }
    const QDir binFolder = program.absoluteDir();
    for (const QString& library : binFolder.entryList({QStringLiteral("lib*.so*")}, QDir::Files))
        QFile::link(binFolder.absoluteFilePath(library), folder + QStringLiteral("/") + library);
    return target;
}

QProcessEnvironment programEnvironment(const QString& suppressions)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("LSAN_OPTIONS")))
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=") + quotedOptionValue(suppressions)
                               + QStringLiteral(":print_suppressions=0"));
    return environment;
}

QProcessEnvironment displayProgramEnvironment(const QString& suppressions)
{
    QProcessEnvironment environment = programEnvironment(suppressions);
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    return environment;
}

QString quotedOptionValue(const QString& value)
{
    // The sanitizers split their options at blanks, colons and commas
    // unless the value is quoted; either quote serves, the one the value
    // does not hold is chosen.
    const QChar quote = value.contains(QLatin1Char('\'')) ? QLatin1Char('"') : QLatin1Char('\'');
    return quote + value + quote;
}
