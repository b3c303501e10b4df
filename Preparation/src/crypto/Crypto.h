// Key files, public-key forms, SHA-256 digests, RSA signatures and ECDH with
// a KDF2 derivation over the cryptographic library's EVP interface.
//
// Results follow one convention unless a member says otherwise: 1 success,
// -1 failure (after a level-5 message). Paths are UTF-8 file names.
#pragma once

#include <cstddef>
#include <memory>

#include <openssl/evp.h>

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// A key of the cryptographic library, freed with the library's function.
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct OpenSslFree {
    void operator()(unsigned char* bytes) const;
};
// A byte buffer from the cryptographic library's allocator.
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;

// The cipher that protects a generated private key file.
enum CIHERTYPE : int {
    AES_128_CBC = 0,
    AES_256_CBC = 1,
};

class Crypto {
public:
    Crypto();
    virtual ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    // The public key in the class's raw form. The base class has none:
    // "Not supported operation" and 0.
    virtual int GetPubKeyBin(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length);
    // A 4096-bit RSA key pair, checked and shown. 0 when no generation
    // context can be set up.
    virtual int KeyGen(EvpPkeyPtr& key);
    // RSA PKCS#1 v1.5 signature (SHA-256) of a digest, verified before it is
    // handed back. 0 when the verification does not succeed.
    virtual int sign(const unsigned char* digest, unsigned long digestLength, OpenSslBytes& signature,
                     unsigned long* signatureLength, EVP_PKEY* key, bool verbose);

    // ECDH on prime256v1 between the big-endian private scalar of
    // `keyLength` bytes and the uncompressed peer point (0x04 || X || Y,
    // 2 * keyLength + 1 bytes), the shared X coordinate put through
    // `KeyDerivationFunction`. `*secret` is a buffer of at least 32 bytes.
    // Returns the number of secret bytes (32), or 0 or less on failure.
    int EC_DH(unsigned char** secret, const unsigned char* privateKey, const unsigned char* peerPoint, int keyLength);
    // Derives a secret both ways between two fresh key pairs. 1 when both
    // agree, else 0.
    int TestEC_DH();

    // SHA-256 of the data into the caller's buffer of at least 32 bytes.
    int CalculateDigest(const unsigned char* data, unsigned long length, unsigned char** digest,
                        unsigned long* digestLength);

    // Writes the private key as an unencrypted PEM file, owner-only.
    int SavePrvKey(const char* path, EVP_PKEY* key);
    // The SubjectPublicKeyInfo DER form of the key's public part.
    int GetPubKeyDER(EVP_PKEY* key, OpenSslBytes& der, unsigned long* length);
    int GetPubKeyDER(const char* path, OpenSslBytes& der, unsigned long* length);
    // Frees a buffer of the library's allocator that a caller took over.
    // 0 for a null pointer, else 1.
    int Buffer_Cleanup(unsigned char* buffer);
    // Reads a PEM public key (SubjectPublicKeyInfo) file.
    int ReadPubKey(const char* path, EvpPkeyPtr& key);
    // Reads a prime256v1 PEM private key and keeps its PKCS#8 DER form
    // without the optional public key in `derKey`. 0 on failure.
    int GetPrvKeyBin(const char* path, EvpPkeyPtr& key);
    // Reads a PEM private key; an encrypted one needs `passPhrase` (there
    // is never an interactive prompt).
    int ReadPrvKey(const char* path, EvpPkeyPtr& key, const char* passPhrase);
    // True when the PEM private key at `path` reads with `passPhrase` (null
    // for none); reports nothing, so that a front end can say in one
    // message that the pass phrase does not open the key.
    static bool privateKeyOpens(const char* path, const char* passPhrase);
    // Shows the RSA modulus and public exponent on standard output.
    void DisplayRSAKeyParams(EVP_PKEY* key);
    int ReadEncPrvKey(const char* path, EvpPkeyPtr& key, const char* passPhrase, char* unused = nullptr);
    // Signs the SHA-256 digest of the data with the (encrypted) PEM key.
    int GenerateSignature(const unsigned char* data, unsigned long length, const char* keyPath, const char* passPhrase,
                          OpenSslBytes& signature, unsigned long* signatureLength, bool verbose,
                          char* unused = nullptr);
    // SHA-256 of the raw public key into the caller's buffer.
    int GetHashPubKey(EVP_PKEY* key, unsigned char** digest, unsigned long* length);
    // Writes the private key as a PEM file encrypted with `cipher`.
    int SaveEncPrvKey(const char* path, EVP_PKEY* key, const char* passPhrase, const EVP_CIPHER* cipher);
    // Writes the public key as a PEM SubjectPublicKeyInfo file; 0 when the
    // key cannot be written.
    int SavePubKey(const char* path, EVP_PKEY* key);
    // Writes the 32-byte SHA-256 digest of the raw public key.
    int SaveHashPubKey(EVP_PKEY* key, const char* path);
    // RSA key files: encrypted private key, public key and its digest.
    int GenerateKeys(const char* privateKeyPath, const char* publicKeyPath, const char* hashPath,
                     const char* passPhrase, CIHERTYPE cipherType);

    // Writes 16 bytes from the secure random source as the whole file at
    // `path` (UTF-8), owner-only. 0 when written, -1 otherwise.
    int generateYqtKey(const unsigned char* path);

    // The shortened DER private key of the last `GetPrvKeyBin`.
    OpenSslBytes derKey;
    unsigned long derKeyLength = 0;

protected:
    // The messages of the three steps of `signDigest`.
    struct SigningTexts {
        const wchar_t* bufferLength;
        const wchar_t* allocation;
        const wchar_t* signing;
    };
    // Signs the digest with a context set up for signing: asks the
    // signature's size, allocates at least `minimumSize` bytes (zeroed) and
    // signs into them. Null after the step's message on failure; `length`
    // is the signature's.
    static OpenSslBytes signDigest(EVP_PKEY_CTX* ctx, const unsigned char* digest, unsigned long digestLength,
                                   std::size_t minimumSize, std::size_t& length, const SigningTexts& texts);

    // Slot 1 `GetPubKeyBin`; false after its failure note on standard
    // output.
    bool rawKeyOrReport(EVP_PKEY* key, OpenSslBytes& raw, unsigned long* length);

    // The cipher of `cipherType` after its level-1 note; null (after the
    // note on an unsupported choice) for any other value.
    static const EVP_CIPHER* keyFileCipher(CIHERTYPE cipherType);
    // SHA-256 of the data, then slot 3 `sign` over it: 1 signed, -1 after
    // "Error: signing fails" when the digest or the signature fails.
    int signData(EVP_PKEY* key, const unsigned char* data, unsigned long length, OpenSslBytes& signature,
                 unsigned long* signatureLength, bool verbose);
};

// KDF2 (ISO 18033-2) with SHA-256, which equals the ANSI X9.63 KDF without
// shared information: SHA-256(input || counter) for counter 1, 2, ... as a
// 4-byte big-endian number, blocks appended until `*outputLength` bytes are
// written. Returns `output`, or null when the digest fails.
void* KeyDerivationFunction(const void* input, unsigned long inputLength, void* output, unsigned long* outputLength);

// One byte value (0-255) from the operating system's secure random source,
// -1 when the source fails.
int randomByte();

// Hex dump on standard output: "<title>:", then 16 bytes per line, each
// line led by its offset.
void printHex(const wchar_t* title, const unsigned char* data, int count);
