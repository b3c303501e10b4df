// Key files with the permissions their kind needs, written whole or not at
// all: a private key file is never readable by anyone but its owner, not
// even while it is being written, and an earlier key at the path stays
// whole until the new one takes its place in one rename.
#pragma once

#include <QString>

#include "OpenSslPointers.h"

enum class KeyFileKind { Private, Public };

// A buffer in the library's secure memory (cleared when freed) that a key
// file's content is written into before the file is stored; null when it
// cannot be had.
BioPtr keyFileBuffer();

// Writes what `buffer` holds to the file at `path` (UTF-8) through the one
// atomic output write: a private key file is created owner-only, a public
// key file keeps the mode of the file it replaces. An existing file that
// its user owns but left read-only (as `finishKeyFile` leaves it) is
// replaced. False, the old file untouched, when it cannot be written.
bool storeKeyFile(const char* path, BIO* buffer, KeyFileKind kind);

// The final permissions of a written key file: a private key readable by
// its owner only, a public key or digest readable by everyone and writable
// by nobody.
void finishKeyFile(const char* path, KeyFileKind kind);

// True when `path` names a regular file whose first 4 KiB hold the PEM
// header of a private key ("-----BEGIN ... PRIVATE KEY-----", encrypted or
// not): the key itself given where its public key belongs. What was read
// is cleared before the function returns.
bool holdsPrivateKey(const QString& path);

// The refusal of a private key given where a public key is expected,
// naming the file.
QString privateKeyRefusal(const QString& path);
