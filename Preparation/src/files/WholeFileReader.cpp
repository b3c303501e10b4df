#include "WholeFileReader.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

RegularRead readRegular(const QString& path, QByteArray& out)
{
    out.clear();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return RegularRead::Unreadable;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return RegularRead::NotRegular;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return RegularRead::Unreadable;
    }
    const qint64 fileSize = file.size();
    QByteArray bytes = file.readAll();
    if (bytes.size() != fileSize)
        return RegularRead::Unreadable;
    out = bytes;
    return RegularRead::Read;
}

} // namespace WholeFileReader
