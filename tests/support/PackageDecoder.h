// Decrypts and authenticates a KPV/KPVx package with OpenSSL directly,
// independently of the program's own code: the header tag, then every area
// under an IV derived here, with its header as additional data, and the
// hash field of every area of a protocol 2 package.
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
    QByteArray hash; // protocol 2 only
    QByteArray tag;
    QByteArray plaintext;
};

struct DecodedPackage {
    std::uint16_t protocol = 0;
    std::uint16_t count = 0;
    std::vector<DecodedArea> areas;
    // Empty when the whole package checked out; otherwise the first fault,
    // after which decoding stopped.
    std::string error;

    // The area types in package order, as in "FMC".
    std::string types() const;
};

DecodedPackage decodePackage(const QByteArray& package, const QByteArray& key, const QByteArray& nonce);

// The IV of area `index`: nonce bytes 0-7, then the little-endian word of
// nonce bytes 8-11 plus the index.
QByteArray areaIv(const QByteArray& nonce, std::uint16_t index);

// The first 16 bytes of the SHA-256 digest of `data`, as an area's hash
// field holds them.
QByteArray shortHash(const QByteArray& data);
