// Files that hold key material in the clear (AES keys, nonces): written
// whole or not at all through the one atomic output write, and readable by
// their owner only from the moment they exist.
#pragma once

#include <QByteArray>
#include <QString>

#include "AtomicFileWriter.h"

inline AtomicFileWriter::Result writeSecretFile(const QString& path, const QByteArray& bytes)
{
    return AtomicFileWriter::write(path, bytes, AtomicFileWriter::Check(),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
