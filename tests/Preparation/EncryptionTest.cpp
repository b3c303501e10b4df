/*
 * Known-answer tests for the preparation crypto helpers: AES-GCM encryption through the free
 * `encrypt` and `SimpleEncrypt` functions and through a reusable `GcmEncryptor`, SHA-256 through
 * `HashFunction`, per-area IV derivation through `IVbuilder`, and the initial state of a
 * `Preparation` object. Hex strings are the common currency. `hex` turns expected inputs into byte
 * vectors for the calls, and `toHex` turns outputs back into lowercase hex so they can be compared
 * as strings. The GCM tests share one vector table and differ only in which entry point and call
 * history they exercise.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QByteArray>

#include "Encryption.h"
#include "Preparation.h"

namespace {

// Converts a hex string to bytes; the empty fields of a vector give an empty vector, which the
// callers then pass as nullptr.
std::vector<unsigned char> hex(const std::string& text)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(text));
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

std::string toHex(const unsigned char* data, size_t length)
{
    // The size is narrowed to int for the QByteArray constructor, which is enough for the buffer
    // sizes used here.
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)).toHex().toStdString();
}

// One GCM case as hex text, with the same fields a caller must supply and expects back.
struct GcmVector {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

// NIST CAVP gcmEncryptExtIV128.rsp, 96-bit IVs, 128-bit tags: the first case
// of several plaintext and additional-data lengths, among them an empty
// plaintext with and without additional data.
const GcmVector kNistVectors[] = {
    {"11754cd72aec309bf52f7687212e8957", "3c819d9a9bed087615030b65", "", "", "", "250327c674aaf477aef2675748cf6971"},
    {"77be63708971c4e240d1cb79e8d77feb", "e0e00f19fed7ba0136a797f3", "", "7a43ec1d9c0a5a78a0b16533a6213cab", "",
     "209fcc8d3675ed938e9c7166709dd946"},
    {"7fddb57453c241d03efbed3ac44e371c", "ee283a3fc75575e33efd4887", "d5de42b461646c255c87bd2962d3b9a2", "",
     "2ccda4a5415cb91e135c2a0f78c9b2fd", "b36d1df9b9d5e596f83e8b7f52971cb3"},
    {"c939cc13397c1d37de6ae0e1cb7c423c", "b3d8cc017cbb89b39e0f67e2", "c3b3c41f113a31b73d9a5cd432103069",
     "24825602bd12a984e0092d3e448eda5f", "93fe7d9e9bfd10348a5606e5cafa7354", "0032a1dc85f1c9786925a2e71d8272dd"},
    {"e5b1e7a94e9e1fda0873571eec713429", "5ddde829a81713346af8e5b7", "850069e5ed768b5dc9ed7ad485",
     "b0ce75da427fba93da6d3455b2b440a877599a6d8d6d2d66ee90b5cf9a33baaa8329a9ffaac290e8e33f2af2548c2a8a181b3d4d9f8fac"
     "860cc26b0d26b9cc53bc9f405afa73605ebeb376f2d1d7fcb065bab92f20f295556ade",
     "c211d9079d5562659db01e17d1", "884893fb035d3d7237d47c363de62bb3"},
    {"fe47fcce5fc32665d2ae399e4eec72ba", "5adb9609dbaeb58cbd6e7275",
     "7c0e88c88899a779228465074797cd4c2e1498d259b54390b85e3eef1c02df60e743f1b840382c4bccaf3bafb4ca8429bea063",
     "88319d6e1d3ffa5f987199166c8a9b56c2aeba5a",
     "98f4826f05a265e6dd2be82db241c0fbbbf9ffb1c173aa83964b7cf5393043736365253ddbc5db8778371495da76d269e5db3e",
     "291ef1982e4defedaa2249f898556b47"},
};

TEST(AesGcm, MatchesNistVectors)
{
    for (const GcmVector& v : kNistVectors) {
        // The tag string is used as the trace label because it differs between vectors, so a
        // failure names its case.
        SCOPED_TRACE(v.tag);
        auto key = hex(v.key), iv = hex(v.iv), pt = hex(v.plaintext), aad = hex(v.aad);
        // The ciphertext buffer is sized to the plaintext, since GCM output here is expected to be
        // exactly as long as its input.
        std::vector<unsigned char> ct(pt.size());
        unsigned char tag[16] = {};
        // Empty buffers are passed as nullptr rather than as a pointer to zero bytes, so the
        // zero-length paths are exercised with null pointers.
        const int n = encrypt(pt.empty() ? nullptr : pt.data(), static_cast<int>(pt.size()),
                              aad.empty() ? nullptr : aad.data(), static_cast<int>(aad.size()), key.data(), iv.data(),
                              ct.empty() ? nullptr : ct.data(), tag);
        // The return value is the number of ciphertext bytes written; ASSERT stops this case
        // before the hex comparisons if it failed.
        ASSERT_EQ(n, static_cast<int>(pt.size()));
        EXPECT_EQ(toHex(ct.data(), ct.size()), v.ciphertext);
        EXPECT_EQ(toHex(tag, 16), v.tag);

        // `SimpleEncrypt` takes no additional data, so it can only reproduce the vectors whose AAD
        // is empty, including the all-empty first one.
        if (aad.empty()) {
            std::vector<unsigned char> ct2(pt.size());
            unsigned char tag2[16] = {};
            ASSERT_EQ(SimpleEncrypt(pt.empty() ? nullptr : pt.data(), static_cast<int>(pt.size()), key.data(),
                                    iv.data(), ct2.empty() ? nullptr : ct2.data(), tag2),
                      static_cast<int>(pt.size()));
            EXPECT_EQ(toHex(ct2.data(), ct2.size()), v.ciphertext);
            EXPECT_EQ(toHex(tag2, 16), v.tag);
        }
    }
}

// One encryptor carries many messages: each must come out as if it were
// the first under the key, whatever came before it (a longer message, a
// refused call, a message with additional data only).
TEST(AesGcm, EncryptorReusedForManyMessagesMatchesNistVectors)
{
    for (const GcmVector& v : kNistVectors) {
        SCOPED_TRACE(v.tag);
        auto key = hex(v.key), iv = hex(v.iv), pt = hex(v.plaintext), aad = hex(v.aad);
        // A fresh encryptor per vector; all reuse happens inside the two rounds below.
        GcmEncryptor encryptor(key.data());
        ASSERT_TRUE(encryptor.isValid());
        // The 300-byte filler is longer than any plaintext in the table, so leftover state from it
        // would show up in the vector's output.
        std::vector<unsigned char> other(300, 0x5A), otherOut(300);
        unsigned char scratchTag[16] = {};
        const unsigned char otherIv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (int round = 0; round < 2; ++round) {
            // The first 7 filler bytes double as AAD, so this message carries both AAD and
            // plaintext before the checked one.
            ASSERT_EQ(encryptor.encrypt(other.data(), 300, other.data(), 7, otherIv, otherOut.data(), scratchTag), 300);
            // A length of -1 must be refused with -1, and the failed call must leave the encryptor
            // usable for the next message.
            EXPECT_EQ(encryptor.encrypt(other.data(), -1, nullptr, 0, otherIv, otherOut.data(), scratchTag), -1);
            std::vector<unsigned char> ct(pt.size());
            unsigned char tag[16] = {};
            // The second round runs after the first round's checked message, so state left by a
            // real vector is also covered.
            ASSERT_EQ(encryptor.encrypt(pt.empty() ? nullptr : pt.data(), static_cast<int>(pt.size()),
                                        aad.empty() ? nullptr : aad.data(), static_cast<int>(aad.size()), iv.data(),
                                        ct.empty() ? nullptr : ct.data(), tag),
                      static_cast<int>(pt.size()));
            EXPECT_EQ(toHex(ct.data(), ct.size()), v.ciphertext) << "round " << round;
            EXPECT_EQ(toHex(tag, 16), v.tag) << "round " << round;
        }
    }
}

// Each call must return -1 rather than abort. The cases are a negative length, a null output with
// a nonzero length, a null AAD with a nonzero AAD length, and a null key.
TEST(AesGcm, RefusesBadArgumentsWithoutEndingTheProcess)
{
    unsigned char key[16] = {}, iv[12] = {}, tag[16] = {}, buffer[4] = {};
    EXPECT_EQ(encrypt(buffer, -1, nullptr, 0, key, iv, buffer, tag), -1);
    EXPECT_EQ(encrypt(buffer, 4, nullptr, 0, key, iv, nullptr, tag), -1);
    EXPECT_EQ(encrypt(buffer, 4, nullptr, 3, key, iv, buffer, tag), -1);
    EXPECT_EQ(SimpleEncrypt(buffer, 4, nullptr, iv, buffer, tag), -1);
}

TEST(Sha256, KnownAnswers)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        unsigned char digest[32] = {};
        // The message length is narrowed to unsigned int as `HashFunction` expects, and its
        // boolean result must be true before the digest is compared.
        ASSERT_TRUE(HashFunction(reinterpret_cast<const unsigned char*>(c.message.data()),
                                 static_cast<unsigned int>(c.message.size()), digest));
        EXPECT_EQ(toHex(digest, 32), c.digest) << c.message;
    }
    // One million 'a': crosses many blocks.
    std::string million(1000000, 'a');
    unsigned char digest[32] = {};
    ASSERT_TRUE(HashFunction(reinterpret_cast<const unsigned char*>(million.data()), 1000000, digest));
    EXPECT_EQ(toHex(digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// The expectations show the index being added to bytes 8 to 11 as a little-endian 32-bit counter,
// modulo 2^32. For example, ffffffff plus 0xFFFF gives 0x1_0000_FFFE, truncated to 0x0000FFFE,
// written as fe ff 00 00.
TEST(IVbuilder, DerivesTheAreaIv)
{
    struct Case {
        const char* nonce;
        unsigned short index;
        const char* iv;
    } cases[] = {
        {"000102030405060708090a0b", 0, "000102030405060708090a0b"},      // index 0: the nonce itself
        {"a1a2a3a4a5a6a7a801000000", 3, "a1a2a3a4a5a6a7a804000000"},      // plain addition
        {"0001020304050607ff000000", 1, "000102030405060700010000"},      // carry into the next byte
        {"0001020304050607ffffffff", 1, "000102030405060700000000"},      // wraps at 0xFFFFFFFF
        {"0001020304050607ffffffff", 0xFFFF, "0001020304050607feff0000"}, // largest index, wrapping
        {"0001020304050607ff", 2, "000102030405060701010000"},            // missing bytes count as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nonce);
        const QByteArray iv = IVbuilder(QByteArray::fromHex(c.nonce), c.index);
        // The result is always 12 bytes, even for the 9-byte nonce, whose last three counter bytes
        // are taken as zero before adding: 0xff + 2 = 0x101 gives 01 01 00 00.
        EXPECT_EQ(iv.size(), 12);
        EXPECT_EQ(iv.toHex().toStdString(), c.iv);
    }
}

TEST(PreparationObject, StartsEmptyAndRandomStaysInRange)
{
    Preparation p;
    EXPECT_EQ(p.protectedCodeAddress, 0u);
    EXPECT_TRUE(p.clearElf.isEmpty());
    EXPECT_TRUE(p.protectedCode.isEmpty());
    EXPECT_EQ(p.hsmVersion, 0);
    // ORing the four fields equals zero only if every one of them is zero.
    EXPECT_EQ(p.tzOffset | p.tzWidth | p.tzEnableValue | p.tzDisableValue, 0);
    // Twenty draws are sampled to check that `random(n)` stays within 1 to n inclusive, and that
    // `random(1)` therefore always returns 1.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(p.random(1), 1);
        const int r = p.random(6);
        EXPECT_GE(r, 1);
        EXPECT_LE(r, 6);
    }
}

} // namespace
