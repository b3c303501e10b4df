// Decrypts and authenticates a KPV/KPVx package with OpenSSL directly,
// independently of the program's own code: the header tag, then every area
// under its own IV with its header as additional data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>

struct DecodedArea {
    char type = 0;
    std::uint8_t version = 0;
    std::uint16_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::uint16_t count = 0;
    QByteArray hash;
    QByteArray plaintext;
};

struct DecodedPackage {
    std::uint16_t protocol = 0;
    std::uint16_t count = 0;
    std::vector<DecodedArea> areas;
    // Empty when every tag verified; otherwise what failed.
    std::string error;
};

DecodedPackage decodePackage(const QByteArray& package, const QByteArray& key, const QByteArray& nonce);

// The first 16 bytes of the SHA-256 digest of `data`.
QByteArray shortHash(const QByteArray& data);

// `data` padded with 0xFF to a multiple of 16 bytes.
QByteArray padded16(QByteArray data);
