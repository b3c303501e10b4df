// Creating key files with the permissions their kind needs: a private key
// file is never readable by anyone but its owner, not even while it is
// being written.
#pragma once

#include "OpenSslPointers.h"

enum class KeyFileKind { Private, Public };

// Creates or truncates the file at `path` (UTF-8) for writing. An existing
// file is first made writable by its owner (a private key file: by its owner
// only); a new private key file is created owner-only. Null when the file
// cannot be opened.
BioPtr createKeyFile(const char* path, KeyFileKind kind);

// The final permissions of a written key file: a private key readable by
// its owner only, a public key or digest readable by everyone and writable
// by nobody.
void finishKeyFile(const char* path, KeyFileKind kind);
