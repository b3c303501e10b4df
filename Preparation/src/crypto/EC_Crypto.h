// Elliptic-curve keys: key pairs on prime256v1 or brainpoolP256t1, the raw
// 64-byte public key X || Y, and ECDSA signatures in the raw r || s form.
#pragma once

#include <string>

#include "Crypto.h"

// The curves as the cryptographic library numbers them.
constexpr int kNidPrime256v1 = 415;
constexpr int kNidBrainpoolP256t1 = 928;

// Bytes of a raw public key (X || Y) and of a raw signature (r || s).
constexpr unsigned long kRawPublicKeySize = 64;
constexpr unsigned long kRawSignatureSize = 64;

class EC_Crypto : public Crypto {
public:
    // Without a curve every conversion assumes the prime256v1 layout.
    EC_Crypto();
    explicit EC_Crypto(int curveNid);
    ~EC_Crypto() override;

    using Crypto::GetPubKeyBin;
    using Crypto::sign;
    using Crypto::GenerateKeys;

    // The 64-byte raw public key, dumped on standard output. Refuses (-1) a
    // key that is not an EC key on the object's curve.
    int GetPubKeyBin(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length) override;
    // A key pair on the object's curve; the result of the library's key
    // check (1 good), 0 when a library step fails.
    int KeyGen(EvpPkeyPtr& key) override;

    // Stores the curve number; 1 for a supported curve, else -1.
    int SetCurveNID(int curveNid);
    // EC key files: encrypted private key, public key and its digest.
    int GenerateKeys(const char* privateKeyPath, const char* publicKeyPath, const char* hashPath,
                     const char* passPhrase, CIHERTYPE cipherType);
    // destination[i] = source[length - 1 - i].
    static void bn_Copy(unsigned char* destination, const unsigned char* source, unsigned long length);
    // ECDSA signature of a digest with every step shown, handed back raw
    // (r || s, 64 bytes). The result of the final verification (1 good).
    int sign(const unsigned char* digest, unsigned long length, OpenSslBytes& signature,
             unsigned long* signatureLength, EVP_PKEY* key);
    // The raw public key of a PEM public key file.
    int GetPubKeyBin(const char* path, OpenSslBytes& out, unsigned long* length);
    // The whole DER public key of a PEM public key file; 0 on failure.
    int GetPubKeyBinDer(const char* path, OpenSslBytes& out, unsigned long* length);

    // Verifies a raw signature (r || s, 64 bytes) over a digest with the
    // key: 1 verified, 0 wrong signature, -1 error.
    static int verifyRawSignature(EVP_PKEY* key, const unsigned char* digest, unsigned long digestLength,
                                  const unsigned char* rawSignature);
    // A public key on `curveNid` from an uncompressed point (0x04 || X || Y);
    // null when the point is not on the curve.
    static EvpPkeyPtr publicKeyFromPoint(int curveNid, const unsigned char* point, unsigned long pointLength);

    // The library's name of the key's curve; empty for a key that is not
    // an EC key on a named curve.
    static std::string groupName(EVP_PKEY* key);

    int curveNid = 0;

protected:
    // The curve whose layout the raw forms follow: brainpoolP256t1 when the
    // object is set to it, prime256v1 otherwise.
    const char* rawFormCurve() const;
    // The raw public key cut from the DER form, after checking that the key
    // is an EC key on the object's curve; -1 otherwise.
    int rawPublicKey(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length);
    // The ECDSA signature steps shared by both signing members.
    int ecdsaSign(const unsigned char* digest, unsigned long length, OpenSslBytes& signature,
                  unsigned long* signatureLength, EVP_PKEY* key, bool verbose);
};
