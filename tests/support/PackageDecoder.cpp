/*
 * Checks a package step by step and stops at the first fault. It checks the nonce and header size,
 * the magic, the protocol and the header tag. It then walks the areas in order, bounds-checking
 * each area's header and data, checking index, count and version, and decrypting with the header
 * as additional data under areaIv. For protocol 2 it also compares each area's hash field. Areas
 * that passed stay in result.areas even when a later step sets the error.
 */
#include "PackageDecoder.h"

#include <optional>

#include "CryptoReference.h"
#include "LittleEndianFields.h"
#include "PackageFormat.h"

namespace {

// Bytes 0-11 are the authenticated header (protocol at 8, count at 10), and bytes 12-27 are its
// GCM tag.
constexpr int kPackageHeaderSize = 28; // tag, protocol, count, header tag
constexpr int kTagSize = 16;

// Module and continuation-token areas carry a zero hash field; every
// other area the short hash of its plaintext.
QByteArray expectedHash(const DecodedArea& area)
{
    // Only protocol 2 packages carry this field; for the three types M, P and R it must be 16 zero
    // bytes.
    const bool zeroHash = area.type == 'M' || area.type == 'P' || area.type == 'R';
    return zeroHash ? QByteArray(16, '\0') : shortHash(area.plaintext);
}

} // namespace

std::string DecodedPackage::types() const
{
    std::string t;
    for (const DecodedArea& a : areas)
        t += a.type;
    return t;
}

// Example: nonce bytes 8-11 of 01 00 00 00 and index 2 give a counter of 3, appended as 03 00 00
// 00. The uint32 sum wraps past 0xFFFFFFFF. The caller must supply at least 12 nonce bytes.
QByteArray areaIv(const QByteArray& nonce, std::uint16_t index)
{
    QByteArray iv = nonce.left(8);
    const std::uint32_t counter = le32(nonce, 8) + index;
    for (int i = 0; i < 4; ++i)
        iv.append(static_cast<char>((counter >> (8 * i)) & 0xFF));
    return iv;
}

QByteArray shortHash(const QByteArray& data)
{
    return sha256(data).left(16);
}

DecodedPackage decodePackage(const QByteArray& package, const QByteArray& key, const QByteArray& nonce)
{
    DecodedPackage result;
    if (nonce.size() < 12) {
        result.error = "nonce shorter than 12 bytes";
        return result;
    }
    if (package.size() < kPackageHeaderSize) {
        result.error = "package shorter than its header: " + std::to_string(package.size()) + " bytes";
        return result;
    }
    if (!package.startsWith(PackageFormat::kKpvMagic)) {
        result.error = "no KPVMAGIC tag";
        return result;
    }
    result.protocol = le16(package, 8);
    result.count = le16(package, 10);
    if (result.protocol != 1 && result.protocol != 2) {
        result.error = "unknown protocol " + std::to_string(result.protocol);
        return result;
    }
    // Nothing is encrypted here: the first 12 bytes are only authenticated, as additional data
    // under the plain 12-byte nonce.
    if (!gcmOpen(key, nonce.left(12), package.left(12), {}, package.mid(12, kTagSize))) {
        result.error = "header tag does not authenticate";
        return result;
    }
    // Area header layout: type 0, version 1, index 2-3, size 4-7, address 8-11, count 12-13, and
    // in protocol 2 the hash at 14-29. The tag follows the header.
    const int headerSize = result.protocol == 2 ? 30 : 14;
    int at = kPackageHeaderSize;
    for (int k = 0; k < result.count; ++k) {
        const std::string area = "area " + std::to_string(k + 1);
        // Example: a protocol 1 area at offset 28 needs at least 30 more bytes (14 header plus 16
        // tag) before any field is read.
        if (package.size() - at < headerSize + kTagSize) {
            result.error = "package ends inside the header of " + area;
            return result;
        }
        DecodedArea a;
        a.type = package[at];
        a.version = static_cast<std::uint8_t>(package[at + 1]);
        a.index = le16(package, at + 2);
        a.size = le32(package, at + 4);
        a.address = le32(package, at + 8);
        a.count = le16(package, at + 12);
        if (result.protocol == 2)
            a.hash = package.mid(at + 14, 16);
        a.tag = package.mid(at + headerSize, kTagSize);
        const int dataAt = at + headerSize + kTagSize;
        // The comparison is done in 64 bits because the size is an unsigned 32-bit field read from
        // the package and may exceed what int holds.
        if (static_cast<std::uint64_t>(package.size() - dataAt) < a.size) {
            result.error = "package ends inside the data of " + area;
            return result;
        }
        // Areas must carry the indexes 1, 2, … count in order, with no gap or repeat.
        if (a.index != k + 1) {
            result.error = area + " carries index " + std::to_string(a.index);
            return result;
        }
        if (a.count != result.count) {
            result.error = area + " carries count " + std::to_string(a.count) + ", the header "
                           + std::to_string(result.count);
            return result;
        }
        if (!result.areas.empty() && a.version != result.areas.front().version) {
            result.error = area + " carries another version than area 1";
            return result;
        }
        // The whole area header, including the hash field in protocol 2, is the additional data,
        // so changing any header byte makes the tag fail.
        const QByteArray header = package.mid(at, headerSize);
        const QByteArray ciphertext = package.mid(dataAt, static_cast<int>(a.size));
        const std::optional<QByteArray> plaintext = gcmOpen(key, areaIv(nonce, a.index), header, ciphertext, a.tag);
        if (!plaintext) {
            result.error = area + " (" + a.type + ") does not authenticate";
            return result;
        }
        a.plaintext = *plaintext;
        if (static_cast<std::uint32_t>(a.plaintext.size()) != a.size) {
            result.error = area + " decrypts to " + std::to_string(a.plaintext.size()) + " bytes";
            return result;
        }
        if (result.protocol == 2 && a.hash != expectedHash(a)) {
            result.error = "hash field of " + area + " (" + a.type + ") is wrong";
            return result;
        }
        result.areas.push_back(a);
        at = dataAt + static_cast<int>(a.size);
    }
    // Trailing bytes are reported, but the decoded areas remain in the result.
    if (at != package.size())
        result.error = "bytes after the last area";
    return result;
}
