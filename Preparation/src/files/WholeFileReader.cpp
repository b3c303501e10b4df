#include "WholeFileReader.h"

#include <QFile>
#include <QFileInfo>

namespace WholeFileReader {

Result read(const QString& path, qint64 expectedSize, QByteArray& out, qint64* size)
{
    out.clear();
    if (!QFileInfo::exists(path))
        return Result::Missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result::Unreadable;
    const qint64 fileSize = file.size();
    if (size)
        *size = fileSize;
    // The whole size is compared: a file of 256 + 16 bytes is no key.
    if (expectedSize != 0 && fileSize != expectedSize)
        return Result::WrongSize;
    QByteArray bytes = file.readAll();
    // A file that shrank or could not be read to its end is not taken in
    // part.
    if (bytes.size() != fileSize)
        return Result::Unreadable;
    out = bytes;
    return Result::Read;
}

} // namespace WholeFileReader
