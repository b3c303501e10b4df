// ECDH on prime256v1 with the KDF2 derivation, and its self-test.
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/err.h>

#include "Crypto.h"
#include "DisplayMng.h"
#include "EC_Crypto.h"
#include "OpenSslPointers.h"

namespace {

// Fetched once at static initialisation and shared by every function here; each failure is logged
// through it before -1 or null is returned.
DisplayMng* const messages = DisplayMng::getInstance();

// Bytes of the raw prime256v1 shared value and also of the derived secret.
constexpr int kSecretSize = 32;
// The largest scalar of the curves the library offers (P-521).
constexpr int kMaxScalarSize = 66;

EvpPkeyPtr privateKeyFromScalar(const unsigned char* scalar, int length)
{
    BignumPtr number(BN_bin2bn(scalar, length, nullptr));
    if (!number) {
        messages->logMessage(Error, L"Failed Convert to BIGNUM for private key conversion.\n");
        return nullptr;
    }
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build) {
        messages->logMessage(Error, L"Failed EC_KEY_new().\n");
        return nullptr;
    }
    if (OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1) {
        messages->logMessage(Error, L"Failed EEC_KEY_set_group().\n");
        return nullptr;
    }
    ParamsPtr params;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // `number` stays alive until after OSSL_PARAM_BLD_to_param has turned the pushed values into
    // `params`. The short-circuit order leaves `params` unset when the push fails.
    if (OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, number.get()) != 1
        || !(params = ParamsPtr(OSSL_PARAM_BLD_to_param(build.get()))) || !ctx
        || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        ERR_clear_error();
        messages->logMessage(Error, L"Failed Convert private key to EC_KEY.\n");
        return nullptr;
    }
    // Wipes the scalar held in the BIGNUM before the smart pointer frees it.
    BN_clear(number.get());
    return EvpPkeyPtr(key);
}

// The uncompressed public point and the big-endian private scalar of a
// prime256v1 key.
bool exportKey(EVP_PKEY* key, unsigned char (&point)[65], unsigned char (&scalar)[32])
{
    // Exactly 65 bytes in the uncompressed form are accepted: 0x04, then 32 bytes of X and 32 of
    // Y.
    std::size_t pointLength = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLength) != 1
        || pointLength != sizeof point || point[0] != 0x04) {
        messages->logMessage(Error, L"Failed Convert EC_POINT_point2oct.\n");
        return false;
    }
    BIGNUM* raw = nullptr;
    const bool exported = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1;
    BignumPtr number(raw);
    // BN_bn2binpad left-pads with zeros to 32 bytes, so a scalar with leading zero bytes still
    // fills the buffer. It fails only when the scalar needs more than 32 bytes.
    if (!exported || BN_bn2binpad(number.get(), scalar, sizeof scalar) < 0) {
        messages->logMessage(Error, L"Failed Convert toprivate  for BIGNUM key conversion.\n");
        return false;
    }
    return true;
}

} // namespace

int Crypto::EC_DH(unsigned char** secret, const unsigned char* privateKey, const unsigned char* peerPoint,
                  int keyLength)
{
    // Scalars of 1 to 66 bytes pass. The peer point length is derived from the scalar length, for
    // example 2 * 32 + 1 = 65 for a prime256v1 scalar.
    if (!privateKey || !peerPoint || keyLength <= 0 || keyLength > kMaxScalarSize)
        return -1;
    EvpPkeyPtr own = privateKeyFromScalar(privateKey, keyLength);
    if (!own)
        return -1;
    EvpPkeyPtr peer = EC_Crypto::publicKeyFromPoint(kNidPrime256v1, peerPoint, 2ul * keyLength + 1);
    if (!peer)
        return -1;
    // `*secret` must already point at a caller buffer of at least 32 bytes, since nothing is
    // allocated here. This check runs only after both keys were built.
    if (!secret || !*secret) {
        messages->logMessage(Error, L"Failed to allocate memory for secret.\n");
        return -1;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    unsigned char shared[kSecretSize];
    std::size_t sharedLength = sizeof shared;
    // The peer key is validated (the 1 flag) before deriving. A raw shared value of any length
    // other than 32 is refused before the KDF sees it.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1
        || EVP_PKEY_derive(ctx.get(), shared, &sharedLength) != 1 || sharedLength != sizeof shared) {
        ERR_clear_error();
        return -1;
    }
    // Asks KeyDerivationFunction for 32 bytes into `*secret`. A null result counts as failure.
    unsigned long outputLength = kSecretSize;
    const void* derived = KeyDerivationFunction(shared, sharedLength, *secret, &outputLength);
    OPENSSL_cleanse(shared, sizeof shared);
    return derived ? kSecretSize : -1;
}

// Two fresh prime256v1 pairs, each combined through EC_DH with the other's point, must give the
// same 32-byte secret: 1 on agreement, otherwise 0.
int Crypto::TestEC_DH()
{
    EvpPkeyPtr first(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1"));
    EvpPkeyPtr second(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime256v1"));
    if (!first || !second) {
        ERR_clear_error();
        messages->logMessage(Error, L"Failed to generate the private and public key\n");
        return 0;
    }
    unsigned char firstPoint[65], secondPoint[65];
    unsigned char firstScalar[32], secondScalar[32];
    const bool exported = exportKey(first.get(), firstPoint, firstScalar)
                          && exportKey(second.get(), secondPoint, secondScalar);
    unsigned char firstSecret[kSecretSize] = {};
    unsigned char secondSecret[kSecretSize] = {};
    // EC_DH refuses a null target buffer, so each side gets a pointer to its own zeroed stack
    // array.
    unsigned char* firstBuffer = firstSecret;
    unsigned char* secondBuffer = secondSecret;
    int result = 0;
    if (exported) {
        if (EC_DH(&firstBuffer, firstScalar, secondPoint, 32) != kSecretSize
            || EC_DH(&secondBuffer, secondScalar, firstPoint, 32) != kSecretSize)
            messages->logMessage(Error, L"Failed EC_DH\n");
        else if (std::memcmp(firstSecret, secondSecret, kSecretSize) != 0)
            messages->logMessage(Error, L"secret deffirent ECDH is not working correctly \n");
        else
            result = 1;
    }
    // Scalars and secrets are wiped on every path, including a failed export.
    OPENSSL_cleanse(firstScalar, sizeof firstScalar);
    OPENSSL_cleanse(secondScalar, sizeof secondScalar);
    OPENSSL_cleanse(firstSecret, sizeof firstSecret);
    OPENSSL_cleanse(secondSecret, sizeof secondSecret);
    if (result == 1)
        messages->logMessage(Success, L"ECDH Work correctly yeaaah\n");
    return result;
}
