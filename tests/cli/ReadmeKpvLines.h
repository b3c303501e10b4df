// The README's KPV command lines, read from the README as written, for the
// suites that run them.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The lines of the code blocks of the README's section "The command line"
// that start the KPV command, as written; empty with `problem` set when
// the README cannot be read or has no such section.
inline QStringList readmeKpvLines(QString* problem)
{
    QFile readme(QStringLiteral(QUILLON_README));
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read ") + readme.fileName();
        return {};
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    const int section = lines.indexOf(QStringLiteral("## The command line"));
    if (section < 0) {
        *problem = QStringLiteral("no section \"The command line\" in ") + readme.fileName();
        return {};
    }
    QStringList kpv;
    bool inCode = false;
    for (int at = section + 1; at < lines.size() && !lines[at].startsWith(QLatin1String("## ")); ++at) {
        if (lines[at].startsWith(QLatin1String("```")))
            inCode = !inCode;
        else if (inCode && lines[at].startsWith(QLatin1String("Quillon_CLI -kpv ")))
            kpv.append(lines[at]);
    }
    return kpv;
}
