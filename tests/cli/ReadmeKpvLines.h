// The README's KPV command lines, read from the README as written, for the
// suites that run them.
#pragma once

#include <QString>
#include <QStringList>

#include "ReadmeLines.h"

// The lines of the code blocks of the README's section "The command line"
// that start the KPV command, as written; empty with `problem` set when
// the README cannot be read or has no such section.
inline QStringList readmeKpvLines(QString* problem)
{
    return readmeCodeLines(
        QStringLiteral("The command line"),
        [](const QString& line) { return line.startsWith(QLatin1String("Quillon_CLI -kpv ")); }, problem);
}
