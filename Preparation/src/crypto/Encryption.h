// The cryptographic primitives that every package builder shares:
// AES-128-GCM with and without additional data, the per-area IV of KPV
// packages and SHA-256.
#pragma once

#include <memory>

#include <QByteArray>
#include <openssl/evp.h>

// AES-128-GCM with a 16-byte key, a 12-byte IV and a 16-byte tag. Returns
// the number of ciphertext bytes written (equal to `plaintextLength`), or -1
// when the cryptographic library fails; the library's error queue then goes
// to standard error. With `plaintextLength` 0 and no ciphertext buffer the
// call only authenticates the additional data.
int encrypt(unsigned char* plaintext, int plaintextLength, unsigned char* aad, int aadLength,
            unsigned char* key, unsigned char* iv, unsigned char* ciphertext, unsigned char* tag);

// AES-128-GCM under one key for many messages, as `encrypt` computes them:
// the key schedule is prepared once and each message only sets its IV, so
// a package of many small areas does not pay for a new context per area.
class GcmEncryptor {
public:
    explicit GcmEncryptor(const unsigned char* key);

    // False when the cryptographic library could not take the key.
    bool isValid() const { return static_cast<bool>(ctx_); }

    // As `encrypt` with this object's key.
    int encrypt(const unsigned char* plaintext, int plaintextLength, const unsigned char* aad, int aadLength,
                const unsigned char* iv, unsigned char* ciphertext, unsigned char* tag);

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
};

// `encrypt` without additional data.
int SimpleEncrypt(unsigned char* plaintext, int plaintextLength, unsigned char* key, unsigned char* iv,
                  unsigned char* ciphertext, unsigned char* tag);

// The 12-byte IV of area `index`: nonce bytes 0-7, then the little-endian
// word of nonce bytes 8-11 plus `index`, modulo 2^32.
QByteArray IVbuilder(QByteArray nonce, unsigned short index);

// Writes the 32-byte SHA-256 digest of `data` to `digest`. Returns false
// when the cryptographic library fails.
bool HashFunction(const unsigned char* data, unsigned int length, unsigned char* digest);
