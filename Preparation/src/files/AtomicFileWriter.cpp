#include "AtomicFileWriter.h"

#include <algorithm>
#include <cstdio>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unistd.h>

namespace {

// How often a new name is tried when another file already has the one
// drawn; a clash needs a file of the same random name in the folder.
constexpr int kNameAttempts = 16;

// "<folder>/<base>.~<random>.<suffix>", beside the target.
QString temporaryNameFor(const QFileInfo& target)
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString random;
    for (int i = 0; i < 8; ++i)
        random += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    const QString suffix = target.suffix();
    const QString base = suffix.isEmpty() ? target.fileName() : target.completeBaseName();
    QString name = base + QStringLiteral(".~") + random;
    if (!suffix.isEmpty())
        name += QLatin1Char('.') + suffix;
    return target.absolutePath() + QLatin1Char('/') + name;
}

// Bytes go to the file in pieces of this size. One write of a whole
// payload (tens of MiB) is held up far longer in the kernel:
// measured on the development machine, one 64 MiB write took 0.07-0.45 s
// where the same bytes in 128 KiB pieces took 0.02-0.03 s.
constexpr qint64 kWritePiece = qint64(128) << 10;

// Buffered bytes may fail only when they reach the disk, so the flush, the
// sync and the close count as part of the write.
bool writeWhole(QFile& file, const std::vector<QByteArray>& parts)
{
    bool written = true;
    for (const QByteArray& part : parts) {
        for (qint64 done = 0; written && done < part.size(); done += kWritePiece) {
            const qint64 piece = std::min<qint64>(kWritePiece, part.size() - done);
            written = file.write(part.constData() + done, piece) == piece;
        }
    }
    written = written && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

} // namespace

AtomicFileWriter::Result AtomicFileWriter::write(const QString& targetPath, const QByteArray& bytes,
                                                 const Check& check, QFileDevice::Permissions permissions)
{
    return writeParts(targetPath, {bytes}, check, permissions);
}

AtomicFileWriter::Result AtomicFileWriter::writeParts(const QString& targetPath, const std::vector<QByteArray>& parts,
                                                      const Check& check, QFileDevice::Permissions permissions)
{
    QFileInfo target(targetPath);
    // Replacing a link by a file would cut what the user linked; the file
    // the link leads to is the one to replace.
    if (target.isSymLink())
        target = QFileInfo(target.symLinkTarget());
    // A folder or a device in the way is never replaced by a file.
    if (target.exists() && !target.isFile())
        return Result::ReplaceFailed;

    QFile file;
    for (int attempt = 0; attempt < kNameAttempts && !file.isOpen(); ++attempt) {
        file.setFileName(temporaryNameFor(target));
        // NewOnly never opens a file that is there already: a clash draws
        // another name, any other failure ends the write.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !file.exists())
            return Result::CannotCreate;
    }
    if (!file.isOpen())
        return Result::CannotCreate;
    const QString temporaryPath = file.fileName();

    if (permissions) {
        if (!file.setPermissions(permissions)) {
            file.close();
            QFile::remove(temporaryPath);
            return Result::CannotCreate;
        }
    } else if (target.exists()) {
        file.setPermissions(QFile::permissions(target.absoluteFilePath()));
    }
    if (!writeWhole(file, parts)) {
        QFile::remove(temporaryPath);
        return Result::WriteFailed;
    }
    if (check && !check(temporaryPath)) {
        QFile::remove(temporaryPath);
        return Result::CheckFailed;
    }
    // rename() replaces an existing target in one step: a reader sees the
    // old file or the new one, nothing in between.
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData())
        != 0) {
        QFile::remove(temporaryPath);
        return Result::ReplaceFailed;
    }
    return Result::Written;
}
