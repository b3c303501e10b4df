// The README's command lines as written, for the suites that run them.
#pragma once

#include <functional>

#include <QFile>
#include <QString>
#include <QStringList>

// The lines of the code blocks of the README's section `section` (its
// heading without the "## ") that `wanted` takes, as written; empty with
// `problem` set when the README cannot be read or has no such section.
inline QStringList readmeCodeLines(const QString& section, const std::function<bool(const QString&)>& wanted,
                                   QString* problem)
{
    QFile readme(QStringLiteral(QUILLON_README));
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read ") + readme.fileName();
        return {};
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    const int heading = lines.indexOf(QStringLiteral("## ") + section);
    if (heading < 0) {
        *problem = QStringLiteral("no section \"%1\" in ").arg(section) + readme.fileName();
        return {};
    }
    QStringList found;
    bool inCode = false;
    for (int at = heading + 1; at < lines.size() && !lines[at].startsWith(QLatin1String("## ")); ++at) {
        if (lines[at].startsWith(QLatin1String("```")))
            inCode = !inCode;
        else if (inCode && wanted(lines[at]))
            found.append(lines[at]);
    }
    return found;
}
