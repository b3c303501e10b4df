// The record that a run killed while it wrote its temporary files leaves in
// the state folder, planted by a test. The one place of the tests that
// knows the record's text, as RunJournal writes it: its header line and a
// "T <target> <temporary>" line per file, the paths percent-encoded but for
// their slashes. Nothing holds the record's lock, so a start of either
// program takes it for a run that ended.
#pragma once

#include <utility>
#include <vector>

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Plants the record `name` in "<stateFolder>/Quillon" (the folder
// XDG_STATE_HOME=<stateFolder> gives the programs) for the (target,
// temporary) pairs of `files`; its path, empty when it could not be written.
inline QString plantKilledRun(const QString& stateFolder, const QString& name,
                              const std::vector<std::pair<QString, QString>>& files)
{
    const QString folder = stateFolder + QStringLiteral("/Quillon");
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return QString();
    QByteArray text = "quillon-run 1\n";
    for (const auto& file : files)
        text += "T " + QFile::encodeName(file.first).toPercentEncoding("/") + ' '
            + QFile::encodeName(file.second).toPercentEncoding("/") + '\n';
    const QString path = folder + QStringLiteral("/run-%1-%2.journal").arg(::getpid()).arg(name);
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return QString();
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written ? path : QString();
}
