#include "Encryption.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

constexpr int kTagLength = 16;

// A failure inside the primitive is reported on standard error, as the
// cryptographic library keeps it, and handed back as -1 so that the caller
// (never the primitive) decides what becomes of the process.
int handleErrors()
{
    ERR_print_errors_fp(stderr);
    return -1;
}

} // namespace

GcmEncryptor::GcmEncryptor(const unsigned char* key) : ctx_(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free)
{
    if (!key) {
        ctx_.reset();
    } else if (!ctx_ || EVP_EncryptInit_ex(ctx_.get(), EVP_aes_128_gcm(), nullptr, key, nullptr) != 1) {
        handleErrors();
        ctx_.reset();
    }
}

int GcmEncryptor::encrypt(const unsigned char* plaintext, int plaintextLength, const unsigned char* aad,
                          int aadLength, const unsigned char* iv, unsigned char* ciphertext, unsigned char* tag)
{
    if (plaintextLength < 0 || aadLength < 0 || !iv || !tag)
        return -1;
    if (plaintextLength > 0 && (!plaintext || !ciphertext))
        return -1;
    if (aadLength > 0 && !aad)
        return -1;
    if (!ctx_)
        return -1;

    // Setting only the IV starts a new message under the key schedule
    // already in the context.
    if (EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv) != 1)
        return handleErrors();

    int length = 0;
    if (aadLength > 0 && EVP_EncryptUpdate(ctx_.get(), nullptr, &length, aad, aadLength) != 1)
        return handleErrors();

    int written = 0;
    if (plaintextLength > 0) {
        if (EVP_EncryptUpdate(ctx_.get(), ciphertext, &length, plaintext, plaintextLength) != 1)
            return handleErrors();
        written = length;
    }
    // GCM writes nothing at finalisation; a scratch block keeps the call
    // valid when the caller passed no ciphertext buffer.
    unsigned char scratch[16];
    if (EVP_EncryptFinal_ex(ctx_.get(), ciphertext ? ciphertext + written : scratch, &length) != 1)
        return handleErrors();
    written += length;

    if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, tag) != 1)
        return handleErrors();
    return written;
}

namespace {

int gcmEncrypt(unsigned char* plaintext, int plaintextLength, unsigned char* aad, int aadLength,
               unsigned char* key, unsigned char* iv, unsigned char* ciphertext, unsigned char* tag)
{
    if (!key)
        return -1;
    GcmEncryptor encryptor(key);
    return encryptor.encrypt(plaintext, plaintextLength, aad, aadLength, iv, ciphertext, tag);
}

} // namespace

int encrypt(unsigned char* plaintext, int plaintextLength, unsigned char* aad, int aadLength,
            unsigned char* key, unsigned char* iv, unsigned char* ciphertext, unsigned char* tag)
{
    return gcmEncrypt(plaintext, plaintextLength, aad, aadLength, key, iv, ciphertext, tag);
}

int SimpleEncrypt(unsigned char* plaintext, int plaintextLength, unsigned char* key, unsigned char* iv,
                  unsigned char* ciphertext, unsigned char* tag)
{
    return gcmEncrypt(plaintext, plaintextLength, nullptr, 0, key, iv, ciphertext, tag);
}

QByteArray IVbuilder(QByteArray nonce, unsigned short index)
{
    QByteArray iv(12, '\0');
    for (int i = 0; i < 8 && i < nonce.size(); ++i)
        iv[i] = nonce[i];
    std::uint32_t counter = 0;
    for (int i = 0; i < 4; ++i) {
        if (8 + i < nonce.size())
            counter |= static_cast<std::uint32_t>(static_cast<unsigned char>(nonce[8 + i])) << (8 * i);
    }
    counter += index; // wraps modulo 2^32: the carry out of the word is dropped
    for (int i = 0; i < 4; ++i)
        iv[8 + i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
    return iv;
}

bool HashFunction(const unsigned char* data, unsigned int length, unsigned char* digest)
{
    if (!digest || (length > 0 && !data))
        return false;
    DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned int digestLength = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
        || EVP_DigestUpdate(ctx.get(), data, length) != 1
        || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
        ERR_print_errors_fp(stderr);
        return false;
    }
    return true;
}
