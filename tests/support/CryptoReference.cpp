/*
 * Calls OpenSSL's EVP functions to seal and open AES-128-GCM and to compute SHA-256. Both GCM
 * functions take a context from gcmContext, feed the additional data, then the data, then finish.
 * The tag is read after finishing when sealing and set before finishing when opening.
 */
#include "CryptoReference.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

unsigned char* bytes(QByteArray& b)
{
    return reinterpret_cast<unsigned char*>(b.data());
}

// A context set up for AES-128-GCM with `key` and an IV of any length, or a
// null one when OpenSSL refuses.
CipherContext gcmContext(bool encrypt, const QByteArray& key, const QByteArray& iv)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const int enc = encrypt ? 1 : 0;
    // The cipher is chosen first so that the IV length can be set, and key and IV follow in a
    // second init; this order lets any IV length work. A key that is not 16 bytes gives a null
    // context.
    if (!ctx || key.size() != 16
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, enc) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, iv.size(), nullptr) != 1
        || EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv), enc) != 1)
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    return ctx;
}

} // namespace

GcmSealed gcmSeal(const QByteArray& key, const QByteArray& iv, const QByteArray& aad, const QByteArray& plaintext)
{
    GcmSealed sealed;
    CipherContext ctx = gcmContext(true, key, iv);
    // The buffer has 16 bytes to spare beyond the plaintext. The result is cut to what update and
    // final actually wrote.
    QByteArray ciphertext(plaintext.size() + 16, '\0');
    QByteArray tag(16, '\0');
    int length = 0;
    int total = 0;
    // An update with a null output takes the additional data. An empty plaintext skips the data
    // update, so total stays 0.
    if (!ctx || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(aad), aad.size()) != 1
        || (!plaintext.isEmpty()
            && EVP_EncryptUpdate(ctx.get(), bytes(ciphertext), &total, bytes(plaintext), plaintext.size()) != 1)
        || EVP_EncryptFinal_ex(ctx.get(), bytes(ciphertext) + total, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag.size(), tag.data()) != 1) {
        // The failure does not stop the test, and the caller gets an empty ciphertext and tag.
        ADD_FAILURE() << "OpenSSL refused the AES-GCM encryption";
        return sealed;
    }
    sealed.ciphertext = ciphertext.left(total + length);
    sealed.tag = tag;
    return sealed;
}

std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& iv, const QByteArray& aad,
                                  const QByteArray& ciphertext, const QByteArray& tag)
{
    CipherContext ctx = gcmContext(false, key, iv);
    QByteArray plaintext(ciphertext.size() + 16, '\0');
    QByteArray tagCopy = tag; // OpenSSL takes the expected tag through a non-const pointer
    int length = 0;
    int total = 0;
    // Final fails when the tag does not authenticate, which gives nullopt.
    if (!ctx || tag.size() != 16 || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(aad), aad.size()) != 1
        || (!ciphertext.isEmpty()
            && EVP_DecryptUpdate(ctx.get(), bytes(plaintext), &total, bytes(ciphertext), ciphertext.size()) != 1)
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagCopy.size(), tagCopy.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), bytes(plaintext) + total, &length) != 1)
        return std::nullopt;
    return plaintext.left(total + length);
}

QByteArray sha256(const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EXPECT_EQ records a failure but does not return. The array takes whatever length EVP_Digest
    // reported, and that length starts at 0.
    EXPECT_EQ(
        EVP_Digest(data.constData(), static_cast<std::size_t>(data.size()), digest, &length, EVP_sha256(), nullptr), 1);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}
