// AES-128-GCM and SHA-256 straight through OpenSSL's EVP interface, so that
// tests check the program's output without its own encryption code.
#pragma once

#include <optional>

#include <QByteArray>

struct GcmSealed {
    QByteArray ciphertext;
    QByteArray tag; // 16 bytes
};

// Encrypts `plaintext` under `key` and `iv` (any IV length) with `aad` as
// additional data; an OpenSSL failure is a test failure.
GcmSealed gcmSeal(const QByteArray& key, const QByteArray& iv, const QByteArray& aad, const QByteArray& plaintext);

// Decrypts and authenticates; empty when the tag does not authenticate the
// ciphertext and additional data.
std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                                  const QByteArray& ciphertext, const QByteArray& tag);

// The whole 32-byte SHA-256 digest.
QByteArray sha256(const QByteArray& data);
