// What the suites of the project's scripts share: a script or stand-in tool
// written into a scratch tree.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes `text` to `path`, executable by its owner.
inline bool writeScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
