// Helpers of the package-builder tests: record builders, message capture and
// an independent package reader that decrypts and authenticates every area
// with OpenSSL directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include <QByteArray>

#include "DisplayMng.h"
#include "FileRecords.h"

namespace kpvtest {

using Bytes = std::vector<std::uint8_t>;

// Deterministic, position-dependent bytes: a misplaced piece shows.
inline Bytes pattern(std::size_t length, std::uint8_t seed = 1)
{
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return b;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t length)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes filled(std::size_t length, std::uint8_t value) { return Bytes(length, value); }

inline Bytes toBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

inline QByteArray toQ(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

inline std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline void putLe32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putLe16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

struct Seg {
    std::uint32_t address;
    Bytes bytes;
};

inline std::unique_ptr<FileData> makeRecord(const std::vector<Seg>& segments, std::uint32_t type = FileTypeRaw)
{
    auto record = std::make_unique<FileData>(type);
    for (const Seg& s : segments)
        record->segments.push_back(SegmentData::fromBytes(s.address, s.bytes));
    return record;
}

// A segment that views `size` bytes of a shared buffer from `offset`, as the
// pieces of a merged or split record do.
inline SegmentData viewOf(const std::shared_ptr<ByteBuffer>& buffer, std::uint32_t address, std::size_t offset,
                          std::uint32_t size)
{
    SegmentData s;
    s.address = address;
    s.size = size;
    s.buffer = buffer;
    s.offset = offset;
    return s;
}

inline std::vector<Seg> segmentsOf(const FileData& record)
{
    std::vector<Seg> out;
    for (const SegmentData& s : record.segments)
        out.push_back({s.address, s.bytes()});
    return out;
}

// ---- independent cryptography ----

// The IV of area `index`, derived here without the library's IVbuilder:
// nonce bytes 0-7, then the little-endian word of bytes 8-11 plus the index.
inline Bytes areaIv(const Bytes& nonce, std::uint16_t index)
{
    Bytes iv(nonce.begin(), nonce.begin() + 8);
    putLe32(iv, le32(nonce.data() + 8) + index);
    return iv;
}

inline Bytes sha256(const Bytes& data)
{
    Bytes digest(32);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    return digest;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-GCM encryption; returns ciphertext followed by the 16-byte tag.
inline std::pair<Bytes, Bytes> gcmSeal(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plaintext)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes ct(plaintext.size() + 16), tag(16);
    int len = 0, total = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv.data()), 1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
    if (!plaintext.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), ct.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())), 1);
        total = len;
    }
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), ct.data() + total, &len), 1);
    total += len;
    ct.resize(static_cast<std::size_t>(total));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
    return {ct, tag};
}

// AES-128-GCM decryption; false when the tag does not authenticate.
inline bool gcmOpen(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& ciphertext, Bytes tag,
                    Bytes* plaintext)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    Bytes pt(ciphertext.size() + 16);
    int len = 0, total = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv.data()) != 1)
        return false;
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (!ciphertext.empty()) {
        const int length = static_cast<int>(ciphertext.size());
        if (EVP_DecryptUpdate(ctx.get(), pt.data(), &len, ciphertext.data(), length) != 1)
            return false;
        total = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), pt.data() + total, &len) != 1)
        return false;
    pt.resize(static_cast<std::size_t>(total + len));
    *plaintext = pt;
    return true;
}

// ---- package reader ----

struct Area {
    char type = 0;
    std::uint8_t version = 0;
    std::uint16_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t address = 0;
    std::uint16_t count = 0;
    Bytes hash;
    Bytes tag;
    Bytes plaintext;
};

struct Package {
    bool ok = false;
    std::uint16_t protocol = 0;
    std::uint16_t count = 0;
    std::vector<Area> areas;

    std::string types() const
    {
        std::string t;
        for (const Area& a : areas)
            t += a.type;
        return t;
    }
};

// Reads a package, checks the header tag, every area's index and count,
// decrypts and authenticates every area under the IV derived here and checks
// the hash fields. Failures are reported as test failures and leave `ok`
// false.
inline Package readPackage(const QByteArray& packageBytes, const Bytes& key, const Bytes& nonce)
{
    Package p;
    const Bytes b = toBytes(packageBytes);
    if (b.size() < 28) {
        ADD_FAILURE() << "package shorter than its header: " << b.size();
        return p;
    }
    EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "KPVMAGIC");
    p.protocol = le16(&b[8]);
    p.count = le16(&b[10]);
    EXPECT_TRUE(p.protocol == 1 || p.protocol == 2) << p.protocol;
    Bytes unused;
    EXPECT_TRUE(gcmOpen(key, Bytes(nonce.begin(), nonce.begin() + 12), slice(b, 0, 12), {}, slice(b, 12, 16), &unused))
        << "header tag does not authenticate";

    const std::size_t headerLength = p.protocol == 2 ? 30 : 14;
    std::size_t at = 28;
    while (at < b.size()) {
        if (b.size() - at < headerLength + 16) {
            ADD_FAILURE() << "truncated area header at " << at;
            return p;
        }
        Area a;
        a.type = static_cast<char>(b[at]);
        a.version = b[at + 1];
        a.index = le16(&b[at + 2]);
        a.size = le32(&b[at + 4]);
        a.address = le32(&b[at + 8]);
        a.count = le16(&b[at + 12]);
        if (p.protocol == 2)
            a.hash = slice(b, at + 14, 16);
        a.tag = slice(b, at + headerLength, 16);
        const std::size_t dataAt = at + headerLength + 16;
        if (b.size() - dataAt < a.size) {
            ADD_FAILURE() << "area " << a.index << " runs past the package end";
            return p;
        }
        const Bytes aad = slice(b, at, headerLength);
        const Bytes ciphertext = slice(b, dataAt, a.size);
        const std::size_t position = p.areas.size() + 1;
        EXPECT_EQ(a.index, position) << "area index differs from its position";
        EXPECT_EQ(a.count, p.count) << "area " << position << " count differs from the header's";
        EXPECT_TRUE(gcmOpen(key, areaIv(nonce, a.index), aad, ciphertext, a.tag, &a.plaintext))
            << "area " << position << " (" << a.type << ") does not authenticate";
        EXPECT_EQ(a.plaintext.size(), a.size);
        if (p.protocol == 2) {
            const bool zeroHash = a.type == 'M' || a.type == 'P' || a.type == 'R';
            const Bytes digest = sha256(a.plaintext);
            EXPECT_EQ(a.hash, zeroHash ? Bytes(16, 0) : slice(digest, 0, 16)) << "hash field of area " << position;
        }
        if (!p.areas.empty()) {
            EXPECT_EQ(a.version, p.areas.front().version);
        }
        p.areas.push_back(a);
        at = dataAt + a.size;
    }
    EXPECT_EQ(p.areas.size(), p.count);
    p.ok = !::testing::Test::HasFailure();
    return p;
}

// ---- messages ----

struct Message {
    int level;
    std::wstring text;
};

inline std::vector<Message>& capturedMessages()
{
    static std::vector<Message> messages;
    return messages;
}

inline void captureMessage(int level, const wchar_t* text) { capturedMessages().push_back({level, text}); }

class MessageCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        capturedMessages().clear();
        DisplayMng::getInstance()->displayCallback = captureMessage;
    }
    void TearDown() override { DisplayMng::getInstance()->displayCallback = nullptr; }

    static const std::vector<Message>& messages() { return capturedMessages(); }

    // Messages at levels other than the verbose progress levels.
    static std::vector<Message> reports()
    {
        std::vector<Message> out;
        for (const Message& m : capturedMessages())
            if (m.level < Verbose1 || m.level > Verbose3)
                out.push_back(m);
        return out;
    }

    static bool logged(int level, const std::wstring& text)
    {
        for (const Message& m : capturedMessages())
            if (m.level == level && m.text == text)
                return true;
        return false;
    }
};

inline std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

} // namespace kpvtest
