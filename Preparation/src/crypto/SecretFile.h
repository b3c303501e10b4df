// Files that hold key material in the clear (AES keys, nonces): written
// whole or not at all through the one atomic output write, and readable by
// their owner only from the moment they exist.
#pragma once

#include <QByteArray>
#include <QString>

#include "AtomicFileWriter.h"
#include "DisplayMng.h"

inline AtomicFileWriter::Result writeSecretFile(const QString& path, const QByteArray& bytes)
{
    return AtomicFileWriter::write(path, bytes, AtomicFileWriter::Check(),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The failure of writeSecretFile in the words of the key and nonce writers;
// the path is followed by the system's reason where a call of the system
// failed (a refused check has none).
inline void reportSecretWriteFailure(DisplayMng* messages, const QString& path, AtomicFileWriter::Result result)
{
    const QByteArray utf8Path = path.toUtf8();
    if (result == AtomicFileWriter::Result::CannotCreate) {
        messages->logMessage(Error, L"Failed to create output file : %s",
                             AtomicFileWriter::failureDetail(path).toUtf8().constData());
        return;
    }
    const QString reason = AtomicFileWriter::lastFailureReason();
    const QByteArray cause = reason.isEmpty() ? QByteArray() : ": " + reason.toUtf8();
    messages->logMessage(Error, L"Error while writing in file : %s file%s", utf8Path.constData(), cause.constData());
}
