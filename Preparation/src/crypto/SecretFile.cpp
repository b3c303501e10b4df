/*
 * Writes key bytes through a save file that replaces the target only on commit, asking for
 * owner-only permissions before any byte is written; any failed step cancels, so an existing file
 * stays as it was.
 */
#include "SecretFile.h"

#include <QSaveFile>

SecretFileResult writeSecretFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return SecretFileResult::NotCreated;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return SecretFileResult::NotWritten;
    }
    return file.commit() ? SecretFileResult::Written : SecretFileResult::NotWritten;
}
