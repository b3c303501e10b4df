// The cryptographic primitives that every package builder shares:
// AES-128-GCM with and without additional data, the per-area IV of KPV
// packages and SHA-256.
#pragma once

#include <QByteArray>

// AES-128-GCM with a 16-byte key, a 12-byte IV and a 16-byte tag. Returns
// the number of ciphertext bytes written (equal to `plaintextLength`), or -1
// when the cryptographic library fails; the library's error queue then goes
// to standard error. With `plaintextLength` 0 and no ciphertext buffer the
// call only authenticates the additional data.
int encrypt(unsigned char* plaintext, int plaintextLength, unsigned char* aad, int aadLength,
            unsigned char* key, unsigned char* iv, unsigned char* ciphertext, unsigned char* tag);

// `encrypt` without additional data.
int SimpleEncrypt(unsigned char* plaintext, int plaintextLength, unsigned char* key, unsigned char* iv,
                  unsigned char* ciphertext, unsigned char* tag);

// The 12-byte IV of area `index`: nonce bytes 0-7, then the little-endian
// word of nonce bytes 8-11 plus `index`, modulo 2^32.
QByteArray IVbuilder(QByteArray nonce, unsigned short index);

// Writes the 32-byte SHA-256 digest of `data` to `digest`. Returns false
// when the cryptographic library fails.
bool HashFunction(const unsigned char* data, unsigned int length, unsigned char* digest);
