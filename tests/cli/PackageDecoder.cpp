/*
 * Parses and authenticates a package with AES-128-GCM through OpenSSL. A 28-byte head holds the
 * magic, the protocol and the area count, followed by a tag over its first 12 bytes. The areas
 * follow in order, each a header, a 16-byte tag and ciphertext. Every area is opened under an IV
 * built from the nonce and its index, with its header as additional data. Decoding stops at the
 * first failure and sets `error`, and the areas already decoded stay in the result.
 */
#include "PackageDecoder.h"

#include <memory>

#include <openssl/evp.h>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads `bytes` bytes at `at` as a little-endian unsigned value, e.g. bytes 34 12 with bytes=2
// give 0x1234; the caller keeps at+bytes inside `b`.
std::uint32_t le(const QByteArray& b, int at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// AES-128-GCM decryption with tag check; false when the tag does not verify.
bool gcmOpen(const QByteArray& key, const QByteArray& iv, const QByteArray& aad, const QByteArray& ciphertext,
             const QByteArray& tag, QByteArray& plaintext)
{
    // The unique_ptr frees the context on every return path below.
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // GCM output is as long as its input, so the buffer is sized to the ciphertext.
    plaintext = QByteArray(ciphertext.size(), '\0');
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), aad.size()) != 1)
        return false;
    // An empty ciphertext skips this step, so only the additional data is authenticated.
    if (!ciphertext.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length, bytes(ciphertext),
                             ciphertext.size())
               != 1)
        return false;
    // The control call takes a non-const pointer, hence the copy.
    QByteArray tagCopy = tag;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagCopy.size(), tagCopy.data()) != 1)
        return false;
    unsigned char rest[16];
    // In GCM the final step writes nothing but checks the tag, and it fails on a mismatch.
    return EVP_DecryptFinal_ex(ctx.get(), rest, &length) == 1;
}

// The IV is the first 8 nonce bytes plus a 32-bit little-endian counter: nonce bytes 8–11 plus
// `index`, wrapping at 2^32; counter 1 with index 2 gives bytes 03 00 00 00.
QByteArray areaIv(const QByteArray& nonce, std::uint16_t index)
{
    QByteArray iv = nonce.left(8);
    const std::uint32_t counter = le(nonce, 8, 4) + index;
    for (int i = 0; i < 4; ++i)
        iv.append(static_cast<char>((counter >> (8 * i)) & 0xFF));
    return iv;
}

} // namespace

QByteArray shortHash(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()), digest, &length, EVP_sha256(), nullptr);
    // Only the first 16 of the 32 digest bytes are kept.
    return QByteArray(reinterpret_cast<const char*>(digest), 16);
}

QByteArray padded16(QByteArray data)
{
    // For example, 100 bytes grow to 112 with twelve 0xFF bytes.
    while (data.size() % 16 != 0)
        data.append('\xFF');
    return data;
}

DecodedPackage decodePackage(const QByteArray& package, const QByteArray& key, const QByteArray& nonce)
{
    DecodedPackage result;
    // 28 is the 12 header bytes plus the 16-byte header tag.
    if (package.size() < 28 || !package.startsWith("KPVMAGIC")) {
        result.error = "no package header";
        return result;
    }
    result.protocol = static_cast<std::uint16_t>(le(package, 8, 2));
    result.count = static_cast<std::uint16_t>(le(package, 10, 2));
    QByteArray empty;
    // The head's tag authenticates bytes 0–11 as additional data with no ciphertext, under the
    // first 12 nonce bytes as IV.
    if (!gcmOpen(key, nonce.left(12), package.left(12), {}, package.mid(12, 16), empty)) {
        result.error = "header tag does not verify";
        return result;
    }
    // Protocol 2 adds a 16-byte hash after the 14 bytes of fixed fields.
    const int headerSize = result.protocol == 2 ? 30 : 14;
    int at = 28;
    for (int k = 0; k < result.count; ++k) {
        // The header and tag must both fit before any field is read.
        if (package.size() - at < headerSize + 16) {
            result.error = "package ends inside area " + std::to_string(k + 1);
            return result;
        }
        DecodedArea area;
        area.type = package[at];
        area.version = static_cast<std::uint8_t>(package[at + 1]);
        area.index = static_cast<std::uint16_t>(le(package, at + 2, 2));
        area.size = le(package, at + 4, 4);
        area.address = le(package, at + 8, 4);
        area.count = static_cast<std::uint16_t>(le(package, at + 12, 2));
        if (result.protocol == 2)
            area.hash = package.mid(at + 14, 16);
        const QByteArray header = package.mid(at, headerSize);
        const QByteArray tag = package.mid(at + headerSize, 16);
        // The comparison is 64-bit so a huge `size` cannot wrap. The left side is non-negative
        // after the check above.
        if (static_cast<std::uint64_t>(package.size() - at - headerSize - 16) < area.size) {
            result.error = "package ends inside the data of area " + std::to_string(k + 1);
            return result;
        }
        const QByteArray ciphertext = package.mid(at + headerSize + 16, static_cast<int>(area.size));
        if (!gcmOpen(key, areaIv(nonce, area.index), header, ciphertext, tag, area.plaintext)) {
            result.error = "tag of area " + std::to_string(k + 1) + " does not verify";
            return result;
        }
        at += headerSize + 16 + static_cast<int>(area.size);
        result.areas.push_back(area);
    }
    // Trailing bytes set the error even though every area verified.
    if (at != package.size())
        result.error = "bytes after the last area";
    return result;
}
