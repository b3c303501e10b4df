// prime256v1 key pairs made by the `openssl` tool for the personalization
// data tests, the settings file that hands two of them to the engine, and
// the receiving side's view of the agreement, worked out by `openssl` alone.
#pragma once

#include <QByteArray>
#include <QString>

struct P256KeyPair {
    QByteArray scalar; // 32 bytes, big-endian
    QByteArray point;  // X || Y, 64 bytes
    QString privateDer;
    QString publicPem;
    bool valid() const { return scalar.size() == 32 && point.size() == 64; }
};

// A new key pair, its files named after `name` in `folder`.
P256KeyPair makeP256KeyPair(const QString& folder, const QString& name);

// The settings file of the agreement keys with exactly the given texts.
QByteArray agreementSettings(const QString& scalarHex, const QString& pointHex);
// The settings file that gives the engine `engine`'s scalar and
// `receiver`'s point.
QByteArray agreementSettings(const P256KeyPair& engine, const P256KeyPair& receiver);

// The 32-byte secret as the receiving side derives it: ECDH of its private
// key with the engine's public key (`openssl pkeyutl -derive`), then
// SHA-256 of the shared X coordinate and the counter 00 00 00 01 (KDF2).
// Empty when `openssl` refuses.
QByteArray receiverSecret(const QString& folder, const P256KeyPair& receiver, const P256KeyPair& engine);
