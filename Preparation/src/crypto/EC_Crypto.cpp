/*
 * Creates, converts and checks elliptic-curve keys on prime256v1 or brainpoolP256t1 through the
 * OpenSSL 3 EVP interface. The object's curveNid, set by a constructor or SetCurveNID, picks the
 * curve for KeyGen and GenerateKeys. It also picks the DER layout from which rawPublicKey cuts the
 * 64-byte X || Y. Signing goes from digest to signDigest, checks the DER signature with verifyDer,
 * pads r and s to 32 bytes each, then checks that raw form again through verifyRawSignature, which
 * rebuilds DER from it. Key files are saved by the inherited members and then passed to
 * finishKeyFile for their permissions.
 */
#include "EC_Crypto.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "DisplayMng.h"
#include "KeyFile.h"
#include "OpenSslPointers.h"

namespace {

DisplayMng* const messages = DisplayMng::getInstance();

// Bytes of each of r and s in a raw signature: 32 + 32 = kRawSignatureSize.
constexpr unsigned long kCoordinateSize = 32;

// The library's short name of a supported curve, null for any other.
const char* curveName(int nid)
{
    return nid == kNidPrime256v1 || nid == kNidBrainpoolP256t1 ? OBJ_nid2sn(nid) : nullptr;
}

// Reports a verification that did not succeed, whatever the verbosity.
void reportVerification(int result, bool verbose)
{
    // A failed verification (0 or -1) is logged even when quiet; success is logged only when
    // verbose.
    if (result == 1) {
        if (verbose)
            messages->logMessage(Success, L"SUCCESS \n");
        return;
    }
    messages->logMessage(Error, result == 0 ? L"Incorrect signature!\n" : L"Error occured during signature verification!\n");
}

int verifyDer(EVP_PKEY* key, const unsigned char* digest, unsigned long digestLength, const unsigned char* der,
              unsigned long derLength)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1)
        return -1;
    const int result = EVP_PKEY_verify(ctx.get(), der, derLength, digest, digestLength);
    // The error queue is cleared whatever the outcome, so a wrong signature leaves no stale
    // library errors. Results other than 1 and 0 become -1.
    ERR_clear_error();
    return result == 1 ? 1 : (result == 0 ? 0 : -1);
}

} // namespace

EC_Crypto::EC_Crypto() = default;

EC_Crypto::EC_Crypto(int nid) : curveNid(nid) {}

EC_Crypto::~EC_Crypto() = default;

std::string EC_Crypto::groupName(EVP_PKEY* key)
{
    // A null key, a non-EC key or one without a group name yields an empty string, which never
    // equals the curve name compared in rawPublicKey.
    char group[64] = {};
    std::size_t groupLength = 0;
    const bool named = key && EVP_PKEY_is_a(key, "EC")
                       && EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                         &groupLength)
                              == 1;
    ERR_clear_error();
    return named ? std::string(group) : std::string();
}

const char* EC_Crypto::rawFormCurve() const
{
    // Any curveNid but brainpoolP256t1, including 0 and unsupported numbers, follows the
    // prime256v1 layout.
    return OBJ_nid2sn(curveNid == kNidBrainpoolP256t1 ? kNidBrainpoolP256t1 : kNidPrime256v1);
}

int EC_Crypto::rawPublicKey(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length)
{
    // SubjectPublicKeyInfo of a named 256-bit curve: the algorithm
    // identifier and the bit-string header, then 0x04 X Y. The brainpool
    // identifier is one byte longer.
    const unsigned long prefix = curveNid == kNidBrainpoolP256t1 ? 28 : 27;
    // The curve is checked first, so a key on the other 256-bit curve is refused rather than cut
    // at the wrong offset.
    const bool onCurve = groupName(key) == rawFormCurve();
    OpenSslBytes der;
    unsigned long derLength = 0;
    if (!onCurve) {
        // A key on another curve or of another kind has no 64-byte raw form.
        return -1;
    }
    if (GetPubKeyDER(key, der, &derLength) != 1)
        return -1;
    // For prime256v1 the DER is 91 bytes: 26 header bytes, 0x04 at index 26, then 64 bytes of X ||
    // Y (27 + 64 = 91). Any other length means a different encoding.
    if (derLength != prefix + kRawPublicKeySize || der.get()[prefix - 1] != 0x04)
        return -1;
    // Moves X || Y to the front of the same allocation; the regions overlap, hence memmove. Only
    // the first 64 bytes of the handed-over buffer count.
    std::memmove(der.get(), der.get() + prefix, kRawPublicKeySize);
    out = std::move(der);
    if (length)
        *length = kRawPublicKeySize;
    return 1;
}

int EC_Crypto::GetPubKeyBin(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length)
{
    messages->logMessage(Verbose3, L"public key in DER:");
    OpenSslBytes raw;
    if (rawPublicKey(key, raw, length) != 1)
        return -1;
    printHex(L"Public key in Bin:", raw.get(), static_cast<int>(kRawPublicKeySize));
    out = std::move(raw);
    return 1;
}

int EC_Crypto::KeyGen(EvpPkeyPtr& key)
{
    // A curveNid of 0 falls back to prime256v1 here. An unsupported number stored by SetCurveNID
    // gives no name and a 0 result.
    const char* name = curveName(curveNid == 0 ? kNidPrime256v1 : curveNid);
    if (!name)
        return 0;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // The named-curve encoding puts the curve identifier in the public key DER, the layout whose
    // prefix lengths rawPublicKey expects.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_group_name(ctx.get(), name) != 1
        || EVP_PKEY_CTX_set_ec_param_enc(ctx.get(), OPENSSL_EC_NAMED_CURVE) != 1)
        return 0;
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
        ERR_print_errors_fp(stderr);
        return 0;
    }
    EvpPkeyPtr candidate(generated);
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, candidate.get(), nullptr));
    if (!check)
        return 0;
    const int result = EVP_PKEY_check(check.get());
    ERR_clear_error();
    // The key is handed over whatever EVP_PKEY_check returned, so callers must test the result for
    // 1, as GenerateKeys does.
    key = std::move(candidate);
    return result;
}

int EC_Crypto::SetCurveNID(int nid)
{
    // The number is stored even when refused. KeyGen and GenerateKeys then fail on it, while the
    // raw forms fall back to prime256v1.
    curveNid = nid;
    if (nid == kNidPrime256v1) {
        messages->logMessage(Detail, L"Prime256v1 curve is selected. \n");
        return 1;
    }
    if (nid == kNidBrainpoolP256t1) {
        messages->logMessage(Detail, L"brainpoolP256t1 curve is selected.\n");
        return 1;
    }
    messages->logMessage(Error, L"Unsupported curve NID!\n");
    return -1;
}

int EC_Crypto::GenerateKeys(const char* privateKeyPath, const char* publicKeyPath, const char* hashPath,
                            const char* passPhrase, CIHERTYPE cipherType)
{
    const EVP_CIPHER* cipher = keyFileCipher(cipherType);
    if (!cipher)
        return -1;
    // Unlike KeyGen, a curveNid still at 0 is refused here, so SetCurveNID or the curve
    // constructor must come first.
    if (!curveName(curveNid)) {
        messages->logMessage(Error, L"Unsupported curve NID!\n");
        return -1;
    }
    messages->logMessage(Detail, curveNid == kNidPrime256v1 ? L"Generating Prime256v1 keys... \n"
                                                            : L"Generating brainpoolP256t1 keys... \n");
    EvpPkeyPtr key;
    if (KeyGen(key) != 1) {
        messages->logMessage(Error, L"Error occured while generating Keypair! \n");
        return -1;
    }
    // Files are written private, then public, then hash. A later failure leaves the earlier files
    // in place.
    if (SaveEncPrvKey(privateKeyPath, key.get(), passPhrase, cipher) != 1) {
        messages->logMessage(Error, L"Error occured while creating PEM file!\n");
        return -1;
    }
    // The private file ends read-only for its owner, the public and hash files read-only for all.
    finishKeyFile(privateKeyPath, KeyFileKind::Private);
    messages->logMessage(Detail, L"Private key PEM file created \n");
    if (SavePubKey(publicKeyPath, key.get()) != 1) {
        messages->logMessage(Error, L"Error occured while creating public key PEM file!\n");
        return -1;
    }
    finishKeyFile(publicKeyPath, KeyFileKind::Public);
    messages->logMessage(Detail, L"Public key PEM file created \n");
    if (SaveHashPubKey(key.get(), hashPath) != 1) {
        messages->logMessage(Error, L"Error occured while creating public key hash file!\n");
        return -1;
    }
    finishKeyFile(hashPath, KeyFileKind::Public);
    messages->logMessage(Detail, L"public key hash file created \n");
    return 1;
}

void EC_Crypto::bn_Copy(unsigned char* destination, const unsigned char* source, unsigned long length)
{
    // Reverses byte order, e.g. {1, 2, 3} becomes {3, 2, 1}. Source and destination must not
    // overlap, or bytes still to be read are overwritten.
    for (unsigned long i = 0; i < length; ++i)
        destination[i] = source[length - 1 - i];
}

int EC_Crypto::verifyRawSignature(EVP_PKEY* key, const unsigned char* digest, unsigned long digestLength,
                                  const unsigned char* rawSignature)
{
    if (!key || !digest || !rawSignature)
        return -1;
    EcdsaSigPtr pair(ECDSA_SIG_new());
    // Bytes 0-31 are r and bytes 32-63 are s, each big-endian.
    BignumPtr r(BN_bin2bn(rawSignature, static_cast<int>(kCoordinateSize), nullptr));
    BignumPtr s(BN_bin2bn(rawSignature + kCoordinateSize, static_cast<int>(kCoordinateSize), nullptr));
    if (!pair || !r || !s || ECDSA_SIG_set0(pair.get(), r.get(), s.get()) != 1)
        return -1;
    // ECDSA_SIG_set0 took ownership of r and s on success, so the smart pointers let go. On a
    // failed set0 they still own and free them.
    r.release();
    s.release();
    unsigned char* encoded = nullptr;
    const int encodedLength = i2d_ECDSA_SIG(pair.get(), &encoded);
    // `der` owns the buffer i2d_ECDSA_SIG allocated, so every return path releases it.
    OpenSslBytes der(encoded);
    if (encodedLength <= 0)
        return -1;
    return verifyDer(key, digest, digestLength, der.get(), static_cast<unsigned long>(encodedLength));
}

EvpPkeyPtr EC_Crypto::publicKeyFromPoint(int nid, const unsigned char* point, unsigned long pointLength)
{
    const char* name = curveName(nid);
    if (!name || !point || pointLength == 0)
        return nullptr;
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, name, 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, pointLength) != 1)
        return nullptr;
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // A point that does not decode on the named curve leaves no key, and the error queue is
    // cleared.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

int EC_Crypto::ecdsaSign(const unsigned char* digest, unsigned long length, OpenSslBytes& signature,
                         unsigned long* signatureLength, EVP_PKEY* key, bool verbose)
{
    if (!digest) {
        messages->logMessage(Error, L"Error: unvalid hash pointer \n");
        return -1;
    }
    // A null or non-EC key gets no context and takes the same failure path as a failed init.
    EvpPkeyCtxPtr ctx(key && EVP_PKEY_is_a(key, "EC") ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        ERR_clear_error();
        messages->logMessage(Error, L"Error: Creating ECDSA signature fails!\n");
        return -1;
    }
    // The buffer ends up holding the raw form, which must fit in it.
    std::size_t derLength = 0;
    OpenSslBytes buffer = signDigest(ctx.get(), digest, length, kRawSignatureSize, derLength,
                                     {L"Error: determining signing buffer length fails \n",
                                      L"Error: allocating signature buffer fails \n",
                                      L"Error: Creating ECDSA signature fails!\n"});
    if (!buffer)
        return -1;
    if (verbose) {
        printHex(L"Digest:", digest, static_cast<int>(length));
        messages->logMessage(Detail, L"ECDSA signature generated.\n");
        messages->logMessage(Detail, L"signature verification: ");
    }
    // First check, on the DER signature as produced. It is only reported; its result is not
    // returned.
    reportVerification(verifyDer(key, digest, length, buffer.get(), derLength), verbose);
    if (verbose)
        printHex(L"Signature DER :", buffer.get(), static_cast<int>(derLength));

    // r and s are borrowed from `pair` (get0) and stay valid while it lives, which covers the
    // later hex output.
    const unsigned char* cursor = buffer.get();
    EcdsaSigPtr pair(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    if (pair)
        ECDSA_SIG_get0(pair.get(), &r, &s);
    unsigned char raw[kRawSignatureSize];
    // Each value is left-padded to 32 bytes; a value needing more than 32 fails here.
    if (!pair || BN_bn2binpad(r, raw, kCoordinateSize) < 0 || BN_bn2binpad(s, raw + kCoordinateSize, kCoordinateSize) < 0) {
        messages->logMessage(Error, L"Error: Creating ECDSA signature fails!\n");
        return -1;
    }
    if (verbose)
        messages->logMessage(Detail, L"signature verification: ");
    // Second check, on the raw form rebuilt into DER. This result is what ecdsaSign returns, so a
    // wrong split or padding shows up as 0.
    const int result = verifyRawSignature(key, digest, length, raw);
    reportVerification(result, verbose);
    if (verbose) {
        OpenSslText rHex(BN_bn2hex(r));
        OpenSslText sHex(BN_bn2hex(s));
        messages->logMessage(Detail, L"\n(bn_sig->r = %s\n bn_sig->s = %s\n", rHex ? rHex.get() : "",
                             sHex ? sHex.get() : "");
    }
    // The raw 64 bytes overwrite the start of the DER buffer, and the reported length becomes 64
    // whatever derLength was.
    std::memcpy(buffer.get(), raw, kRawSignatureSize);
    signature = std::move(buffer);
    if (signatureLength)
        *signatureLength = kRawSignatureSize;
    return result;
}

int EC_Crypto::sign(const unsigned char* digest, unsigned long length, OpenSslBytes& signature,
                    unsigned long* signatureLength, EVP_PKEY* key)
{
    return ecdsaSign(digest, length, signature, signatureLength, key, true);
}

int EC_Crypto::GetPubKeyBin(const char* path, OpenSslBytes& out, unsigned long* length)
{
    messages->logMessage(Verbose3, L"public key in DER:");
    EvpPkeyPtr key;
    if (ReadPubKey(path, key) != 1) {
        messages->logMessage(Error, L"Reading public key fails \n");
        return -1;
    }
    // Unlike the key overload, no hex dump follows the Verbose3 header line.
    return rawPublicKey(key.get(), out, length);
}

int EC_Crypto::GetPubKeyBinDer(const char* path, OpenSslBytes& out, unsigned long* length)
{
    messages->logMessage(Verbose3, L"public key in DER:");
    EvpPkeyPtr key;
    if (ReadPubKey(path, key) != 1) {
        messages->logMessage(Error, L"Reading public key fails \n");
        return 0;
    }
    // The whole DER key rather than the raw cut, and 0 rather than -1 on failure.
    return GetPubKeyDER(key.get(), out, length) == 1 ? 1 : 0;
}
