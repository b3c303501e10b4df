// The record that a run killed while it wrote its temporary files leaves in
// the state folder, planted by a test. Its text is made by RunJournal
// itself, as a run writes it (each temporary file noted before it is made,
// then the file it made), so the tests follow the record's format wherever
// it goes. Nothing holds the planted record's lock, so a start of either
// program takes it for a run that ended.
#pragma once

#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RunJournal.h"

// Plants the record `name` in "<stateFolder>/Quillon" (the folder
// XDG_STATE_HOME=<stateFolder> gives the programs) for the (target,
// temporary) pairs of `files`, temporary files that already exist; its
// path, empty when it could not be written.
inline QString plantKilledRun(const QString& stateFolder, const QString& name,
                              const std::vector<std::pair<QString, QString>>& files)
{
    const QString folder = stateFolder + QStringLiteral("/Quillon");
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return QString();

    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateFolder));
    const QStringList pattern{QStringLiteral("run-*.journal")};
    const QStringList before = QDir(folder).entryList(pattern, QDir::Files | QDir::Hidden);
    QByteArray text;
    {
        RunJournal journal;
        if (journal.open()) {
            for (const auto& file : files) {
                journal.noteTemporary(file.first, file.second);
                journal.noteMade(file.second, RunJournal::Identity::at(file.second));
            }
            const QSet<QString> earlier(before.begin(), before.end());
            for (const QString& entry : QDir(folder).entryList(pattern, QDir::Files | QDir::Hidden)) {
                if (earlier.contains(entry))
                    continue;
                QFile written(folder + QLatin1Char('/') + entry);
                if (written.open(QIODevice::ReadOnly))
                    text = written.readAll();
            }
            journal.finish();
        }
    }
    if (hadState)
        qputenv("XDG_STATE_HOME", savedState);
    else
        qunsetenv("XDG_STATE_HOME");
    if (text.isEmpty())
        return QString();

    const QString path = folder + QStringLiteral("/run-%1-%2.journal").arg(::getpid()).arg(name);
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return QString();
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written ? path : QString();
}
