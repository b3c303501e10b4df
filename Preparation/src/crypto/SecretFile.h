// Files that hold key material in the clear (AES keys, nonces): written
// whole or not at all, and readable by their owner only, so that no other
// user of the machine can read a key and no reader ever sees half a key.
#pragma once

#include <QByteArray>
#include <QString>

enum class SecretFileResult {
    Written,
    // The file (or its temporary copy beside it) cannot be created.
    NotCreated,
    // Not every byte reached the disk; the target is left as it was.
    NotWritten,
};

// Replaces the whole content of the file at `path` with `bytes`: they go
// to a temporary file in the same folder, owner read/write only, which then
// takes the target's place.
SecretFileResult writeSecretFile(const QString& path, const QByteArray& bytes);
