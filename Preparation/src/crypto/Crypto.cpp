/*
 * Implements the Crypto members and the free helpers over the cryptographic library's EVP
 * interface. Key files are built in a memory BIO from keyFileBuffer, handed to storeKeyFile, and
 * for generated keys closed with finishKeyFile, all from KeyFile.h. Reading goes through file BIOs
 * and a pass-phrase callback that never prompts. Every failure is reported through the shared
 * DisplayMng singleton, and library errors are cleared after they are handled. GenerateKeys chains
 * the pieces: it chooses the cipher, generates the key, saves the encrypted private key, then the
 * public key, then its digest.
 */
#include "Crypto.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "DisplayMng.h"
#include "KeyFile.h"
#include "OpenSslPointers.h"

namespace {

// Taken once, when the file's statics are initialised. Every function here logs through this one
// shared instance.
DisplayMng* const messages = DisplayMng::getInstance();

// Deleter for the PKCS#8 structure that GetPrvKeyBin builds, so that each early return frees it.
struct PkcsInfoFree {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};

// Size of a SHA-256 digest. sign, SaveHashPubKey and printHex use it as a fixed length, whatever
// length CalculateDigest reports.
constexpr unsigned long kDigestSize = 32;

// Reads the pass phrase of an encrypted key from the caller's text; with
// no text the read fails instead of prompting, since neither program has a
// terminal to prompt on.
int passPhraseFromCaller(char* buffer, int size, int, void* userData)
{
    // A null pass phrase or a non-positive buffer size returns -1, which makes the PEM read fail.
    // An encrypted key with no pass phrase is therefore refused rather than prompted for.
    if (!userData || size <= 0)
        return -1;
    const char* passPhrase = static_cast<const char*>(userData);
    const std::size_t length = std::strlen(passPhrase);
    // A phrase exactly `size` bytes long is still accepted, because the library gets the length
    // back and needs no terminator. For example, with size 1024 and a 10-character phrase, 10
    // bytes are copied and 10 is returned.
    if (length > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, passPhrase, length);
    return static_cast<int>(length);
}

// A null path gives a null BIO, so callers report the file as unopenable instead of passing null
// to the library.
BioPtr openForReading(const char* path)
{
    return BioPtr(path ? BIO_new_file(path, "rb") : nullptr);
}

// Reads a PEM private key file, reporting `unopenable` when the file cannot
// be opened and `unreadable` when it holds no key that the pass phrase opens.
EvpPkeyPtr readPrivateKeyFile(const char* path, const char* passPhrase, const wchar_t* unopenable,
                              const wchar_t* unreadable)
{
    BioPtr file = openForReading(path);
    if (!file) {
        messages->logMessage(Error, unopenable);
        return nullptr;
    }
    EvpPkeyPtr read(
        PEM_read_bio_PrivateKey(file.get(), nullptr, &passPhraseFromCaller, const_cast<char*>(passPhrase)));
    if (!read) {
        // Clears the failed read's queued errors, so that they do not show up later in KeyGen's
        // error loop or in ERR_print_errors_fp.
        ERR_clear_error();
        messages->logMessage(Error, unreadable);
    }
    return read;
}

// Shows one RSA parameter as hexadecimal text, or NULL when the key lacks it.
void showRsaParameter(EVP_PKEY* key, const char* name, const char* label)
{
    BIGNUM* raw = nullptr;
    // The call allocates a new BIGNUM that the caller owns, so it is wrapped just below. A missing
    // parameter prints "NULL" instead.
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || !raw) {
        ERR_clear_error();
        std::printf("%s = NULL\n", label);
        return;
    }
    BignumPtr value(raw);
    // If the hex conversion fails, an empty string is printed after "0x".
    OpenSslText hex(BN_bn2hex(value.get()));
    std::printf("%s = 0x%s\n", label, hex ? hex.get() : "");
}

EvpPkeyCtxPtr contextFor(EVP_PKEY* key)
{
    // A null key yields a null context, which each caller reports as its own failure.
    return EvpPkeyCtxPtr(key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr);
}

} // namespace

void OpenSslFree::operator()(unsigned char* bytes) const
{
    OPENSSL_free(bytes);
}

Crypto::Crypto()
{
    // Loads the error strings, the ciphers, the digests and the configuration. CalculateDigest
    // looks up "sha256" by name, so it depends on the digest tables being loaded here.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
                            | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                        nullptr);
}

// The library's tables stay loaded: other live objects may still use them,
// and the library releases them itself at process exit.
Crypto::~Crypto() = default;

// The base class has no raw key form. Because of this, rawKeyOrReport, GetHashPubKey and
// SaveHashPubKey fail in the base class unless a subclass overrides this member.
int Crypto::GetPubKeyBin(EVP_PKEY*, OpenSslBytes&, unsigned long*)
{
    messages->logMessage(Error, L"Not supported operation\n");
    return 0;
}

int Crypto::KeyGen(EvpPkeyPtr& key)
{
    // A context that cannot be set up returns 0. Failures in generation or in the check return -1,
    // so callers can tell the two cases apart.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 4096) != 1)
        return 0;
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &generated) != 1) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    EvpPkeyPtr candidate(generated);
    // A second context over the new key, used only to run EVP_PKEY_check on it.
    EvpPkeyCtxPtr check = contextFor(candidate.get());
    if (!check) {
        ERR_print_errors_fp(stderr);
        return -1;
    }
    if (EVP_PKEY_check(check.get()) != 1) {
        unsigned long code = 0;
        // Drains the whole error queue, logging each entry as two messages: the prefix, then the
        // reason, or "unknown" when the library has no reason text.
        while ((code = ERR_get_error()) != 0) {
            messages->logMessage(Error, L"RSA key error: ");
            const char* reason = ERR_reason_error_string(code);
            messages->logMessage(Error, L"%s", reason ? reason : "unknown");
        }
        return -1;
    }
    messages->logMessage(Detail, L"RSA key ok \n");
    DisplayRSAKeyParams(candidate.get());
    // The caller's key is replaced only after the check passes. On any failure it is left
    // untouched.
    key = std::move(candidate);
    return 1;
}

int Crypto::sign(const unsigned char* digest, unsigned long digestLength, OpenSslBytes& signature,
                 unsigned long* signatureLength, EVP_PKEY* key, bool verbose)
{
    if (!digest) {
        messages->logMessage(Error, L"Error: unvalid hash pointer \n");
        return -1;
    }
    EvpPkeyCtxPtr ctx = contextFor(key);
    if (!ctx) {
        messages->logMessage(Error, L"Error: creating signing context fails\n");
        return -1;
    }
    if (EVP_PKEY_sign_init(ctx.get()) != 1) {
        messages->logMessage(Error, L"Error: signing init fails\n");
        return -1;
    }
    // The padding and the digest type must be set before signing. `digest` is taken as an already
    // computed SHA-256 digest of `digestLength` bytes.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        messages->logMessage(Error, L"Error: RSA padding fails\n");
        return -1;
    }
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
        messages->logMessage(Error, L"Error: setting hash algo fails\n");
        return -1;
    }
    std::size_t length = 0;
    OpenSslBytes buffer = signDigest(ctx.get(), digest, digestLength, 0, length,
                                     {L"Error: determining signing buffer length fails\n",
                                      L"Error: allocating signature buffer fails\n",
                                      L"Error: creating signature fails\n"});
    if (!buffer)
        return -1;
    if (verbose)
        messages->logMessage(Detail, L"signature generated\n");
    // The signature and its length are handed over before verification. A return of 0 therefore
    // still leaves the unverified signature with the caller.
    signature = std::move(buffer);
    if (signatureLength)
        *signatureLength = length;

    if (verbose)
        messages->logMessage(Detail, L"signature verification: ");
    // The same context is reused for verification. EVP_PKEY_verify_init starts a new operation, so
    // the padding and digest type are set again before verifying against the caller's digest.
    const bool verified = EVP_PKEY_verify_init(ctx.get()) == 1
                          && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1
                          && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1
                          && EVP_PKEY_verify(ctx.get(), signature.get(), length, digest, digestLength) == 1;
    if (!verified) {
        ERR_clear_error();
        messages->logMessage(Error, L"FAIL \n");
        return 0;
    }
    if (verbose)
        messages->logMessage(Success, L"SUCCESS \n");
    return 1;
}

int Crypto::CalculateDigest(const unsigned char* data, unsigned long length, unsigned char** digest,
                            unsigned long* digestLength)
{
    const EVP_MD* md = EVP_get_digestbyname("sha256");
    if (!md) {
        messages->logMessage(Error, L"Error: unknown message digest \n");
        return -1;
    }
    // `*digest` must already point at the caller's buffer. Null data is accepted only with a zero
    // length, and is then replaced by a static byte, so that length 0 gives the SHA-256 digest of
    // empty input.
    if (!digest || !*digest || (!data && length != 0))
        return -1;
    static const unsigned char empty = 0;
    unsigned int written = 0;
    if (EVP_Digest(data ? data : &empty, length, *digest, &written, md, nullptr) != 1)
        return -1;
    if (digestLength)
        *digestLength = written;
    return 1;
}

int Crypto::SavePrvKey(const char* path, EVP_PKEY* key)
{
    BioPtr file = keyFileBuffer();
    // The null cipher and null pass phrase write the key unencrypted.
    if (!file || PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        messages->logMessage(Error, L"Error: writing Key fails\n");
        return -1;
    }
    if (!storeKeyFile(path, file.get(), KeyFileKind::Private)) {
        messages->logMessage(Error, L"Error: creating Key File fails\n");
        return -1;
    }
    return 1;
}

int Crypto::GetPubKeyDER(EVP_PKEY* key, OpenSslBytes& der, unsigned long* length)
{
    if (!key) {
        messages->logMessage(Error, L"Error: extracting public key fails\n");
        return -1;
    }
    // The first call, with a null output, only measures the size. The second writes into the
    // buffer and advances `cursor`, which is why a copy of the pointer is passed and `buffer`
    // still points at the start.
    const int size = i2d_PUBKEY(key, nullptr);
    OpenSslBytes buffer(size > 0 ? static_cast<unsigned char*>(OPENSSL_malloc(static_cast<std::size_t>(size)))
                                 : nullptr);
    if (!buffer) {
        messages->logMessage(Error, L"Error: creating Buffer for DER Format Public Key Fails\n");
        return -1;
    }
    unsigned char* cursor = buffer.get();
    // If the two calls disagree on the size, the call fails, and the buffer is freed when `buffer`
    // goes out of scope.
    if (i2d_PUBKEY(key, &cursor) != size) {
        messages->logMessage(Error, L"Error: creating DER Format Public Key Fails\n");
        return -1;
    }
    der = std::move(buffer);
    if (length)
        *length = static_cast<unsigned long>(size);
    return 1;
}

int Crypto::GetPubKeyDER(const char* path, OpenSslBytes& der, unsigned long* length)
{
    EvpPkeyPtr key;
    if (ReadPubKey(path, key) != 1) {
        messages->logMessage(Error, L"Error: reading public key fails\n");
        return -1;
    }
    return GetPubKeyDER(key.get(), der, length);
}

int Crypto::Buffer_Cleanup(unsigned char* buffer)
{
    if (!buffer)
        return 0;
    OPENSSL_free(buffer);
    return 1;
}

int Crypto::ReadPubKey(const char* path, EvpPkeyPtr& key)
{
    BioPtr file = openForReading(path);
    if (!file) {
        messages->logMessage(Error, L"Error: reading device key file fails\n");
        return -1;
    }
    // Accepts only a PEM "PUBLIC KEY" (SubjectPublicKeyInfo) block.
    EvpPkeyPtr read(PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr));
    if (!read) {
        ERR_clear_error();
        // The commonest mistake is said as such: the private key given
        // for its public key.
        const QString name = QString::fromUtf8(path);
        // holdsPrivateKey decides whether the text of privateKeyRefusal replaces the general read
        // failure.
        if (holdsPrivateKey(name))
            messages->logMessage(Error, L"%s", privateKeyRefusal(name).toUtf8().constData());
        else
            messages->logMessage(Error, L"Error: reading public key file fails\n");
        return -1;
    }
    key = std::move(read);
    return 1;
}

int Crypto::GetPrvKeyBin(const char* path, EvpPkeyPtr& key)
{
    // PKCS#8 layout of a prime256v1 key: outer SEQUENCE with a two-byte
    // length, the algorithm identifier, then the OCTET STRING (offset 27)
    // that wraps the ECPrivateKey SEQUENCE (offset 29), whose private
    // scalar ends where the optional [1] public key begins (offset 68).
    constexpr unsigned long kOctetString = 27;
    constexpr unsigned long kInnerSequence = 29;
    constexpr unsigned long kPublicKeyTag = 68;
    if (!path) {
        messages->logMessage(Error, L"Error: read_filename \n");
        return 0;
    }
    EvpPkeyPtr read =
        readPrivateKeyFile(path, nullptr, L"Error: reading device key file fails\n", L"Extract Private Key Fails\n");
    if (!read)
        return 0;
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, PkcsInfoFree> info(EVP_PKEY2PKCS8(read.get()));
    if (!info) {
        messages->logMessage(Error, L"Creating Bin Format Private Key Fails\n");
        return 0;
    }
    unsigned char* encoded = nullptr;
    const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &encoded);
    OpenSslBytes der(encoded);
    if (size <= 0 || !der) {
        messages->logMessage(Error, L"Error: Creating Buffer for DER Format Private Key Fails\n");
        return 0;
    }
    const unsigned long total = static_cast<unsigned long>(size);
    unsigned char* bytes = der.get();
    // Offset 1 must be 0x81, so the outer length is the single byte at offset 2. The size check
    // guarantees that the bytes up to the public key's length byte at offset 69 exist.
    if (total < kPublicKeyTag + 2 || bytes[0] != 0x30 || bytes[1] != 0x81) {
        messages->logMessage(Error, L"Error: Start value Private Key \n");
        return 0;
    }
    if (bytes[kOctetString] != 0x04) {
        messages->logMessage(Error, L"Error: offset_OCT_STR value Private Key \n");
        return 0;
    }
    if (bytes[kInnerSequence] != 0x30) {
        messages->logMessage(Error, L"Error: offset_SEQ value Private Key \n");
        return 0;
    }
    // The public key element (tag, short length, content) must close the
    // structure for the cut below to leave a well-formed key.
    const unsigned long publicKeyElement = 2ul + bytes[kPublicKeyTag + 1];
    // Each of the three enclosing lengths must be at least the element size, so the subtraction
    // below cannot wrap.
    if (bytes[kPublicKeyTag] != 0xA1 || bytes[kPublicKeyTag + 1] >= 0x80
        || total != kPublicKeyTag + publicKeyElement || bytes[2] < publicKeyElement
        || bytes[kOctetString + 1] < publicKeyElement || bytes[kInnerSequence + 1] < publicKeyElement) {
        messages->logMessage(Error, L"Error: offset_PUB value Private Key \n");
        return 0;
    }
    // Shortens the outer SEQUENCE, the OCTET STRING and the inner SEQUENCE by the element's size.
    // In the 138-byte example each length drops by 70, for instance the outer one from 0x87 to
    // 0x41.
    for (unsigned long lengthByte : {2ul, kOctetString + 1, kInnerSequence + 1})
        bytes[lengthByte] = static_cast<unsigned char>(bytes[lengthByte] - publicKeyElement);
    // The removed public-key bytes stay allocated but are zeroed. Only the first 68 bytes, counted
    // by derKeyLength, form the kept key.
    OPENSSL_cleanse(bytes + kPublicKeyTag, publicKeyElement);
    // Assigning to derKey frees the form kept by the previous call.
    derKey = std::move(der);
    derKeyLength = kPublicKeyTag;
    key = std::move(read);
    return 1;
}

int Crypto::ReadPrvKey(const char* path, EvpPkeyPtr& key, const char* passPhrase)
{
    EvpPkeyPtr read = readPrivateKeyFile(path, passPhrase, L"Error: reading device key file fails\n",
                                         L"Error: reading Private key fails\n");
    if (!read)
        return -1;
    key = std::move(read);
    return 1;
}

// Errors are cleared whether or not the key read, so that this check leaves nothing queued and
// logs nothing.
bool Crypto::privateKeyOpens(const char* path, const char* passPhrase)
{
    BioPtr file = openForReading(path);
    const EvpPkeyPtr read(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, &passPhraseFromCaller,
                                                         const_cast<char*>(passPhrase))
                               : nullptr);
    ERR_clear_error();
    return read != nullptr;
}

void Crypto::DisplayRSAKeyParams(EVP_PKEY* key)
{
    // Null keys and non-RSA keys, such as prime256v1 keys, are skipped silently.
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        return;
    showRsaParameter(key, OSSL_PKEY_PARAM_RSA_N, "n");
    showRsaParameter(key, OSSL_PKEY_PARAM_RSA_E, "e");
    std::fflush(stdout);
}

// Does what ReadPrvKey does, then also shows the RSA parameters. The trailing char* parameter is
// ignored.
int Crypto::ReadEncPrvKey(const char* path, EvpPkeyPtr& key, const char* passPhrase, char*)
{
    EvpPkeyPtr read = readPrivateKeyFile(path, passPhrase, L"Error: reading device key file fails \n",
                                         L"Error: reading encrypted private key file fails\n");
    if (!read)
        return -1;
    DisplayRSAKeyParams(read.get());
    key = std::move(read);
    return 1;
}

int Crypto::signData(EVP_PKEY* key, const unsigned char* data, unsigned long length, OpenSslBytes& signature,
                     unsigned long* signatureLength, bool verbose)
{
    // CalculateDigest writes into this array through `digestBuffer`. sign is then given exactly 32
    // bytes of it.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned char* digestBuffer = digest;
    unsigned long digestLength = 0;
    if (CalculateDigest(data, length, &digestBuffer, &digestLength) != 1
        || sign(digest, kDigestSize, signature, signatureLength, key, verbose) != 1) {
        messages->logMessage(Error, L"Error: signing fails \n");
        return -1;
    }
    return 1;
}

int Crypto::GenerateSignature(const unsigned char* data, unsigned long length, const char* keyPath,
                              const char* passPhrase, OpenSslBytes& signature, unsigned long* signatureLength,
                              bool verbose, char*)
{
    messages->logMessage(Detail, L"Reading Private Key File... \n");
    EvpPkeyPtr key;
    if (ReadEncPrvKey(keyPath, key, passPhrase) != 1) {
        messages->logMessage(Error, L"Error: reading private key file fails\n");
        return -1;
    }
    return signData(key.get(), data, length, signature, signatureLength, verbose);
}

bool Crypto::rawKeyOrReport(EVP_PKEY* key, OpenSslBytes& raw, unsigned long* length)
{
    if (GetPubKeyBin(key, raw, length) == 1)
        return true;
    std::printf("Error: converting public Key to DER Format fails \n");
    std::fflush(stdout);
    return false;
}

int Crypto::GetHashPubKey(EVP_PKEY* key, unsigned char** digest, unsigned long* length)
{
    OpenSslBytes raw;
    unsigned long rawLength = 0;
    if (!rawKeyOrReport(key, raw, &rawLength))
        return -1;
    DisplayRSAKeyParams(key);
    // The length is narrowed to int only for printHex's parameter.
    printHex(L"public key in DER:", raw.get(), static_cast<int>(rawLength));
    if (CalculateDigest(raw.get(), rawLength, digest, length) != 1) {
        messages->logMessage(Error, L"Error : calculating public Key (DER Format) hash fails\n");
        return -1;
    }
    printHex(L"PubKey Digest (SHA256): ", *digest, static_cast<int>(kDigestSize));
    return 1;
}

int Crypto::SaveEncPrvKey(const char* path, EVP_PKEY* key, const char* passPhrase, const EVP_CIPHER* cipher)
{
    BioPtr file = keyFileBuffer();
    // Without a pass phrase the library would prompt for one.
    const int passLength = passPhrase ? static_cast<int>(std::strlen(passPhrase)) : 0;
    if (!file || !passPhrase || !cipher
        || PEM_write_bio_PrivateKey(file.get(), key, cipher,
                                    reinterpret_cast<unsigned char*>(const_cast<char*>(passPhrase)), passLength,
                                    nullptr, nullptr)
               != 1) {
        messages->logMessage(Error, L"Error: writing encrypted private Key fails\n");
        return -1;
    }
    if (!storeKeyFile(path, file.get(), KeyFileKind::Private)) {
        messages->logMessage(Error, L"Error: creating Key File fails\n");
        return -1;
    }
    return 1;
}

int Crypto::SavePubKey(const char* path, EVP_PKEY* key)
{
    BioPtr file = keyFileBuffer();
    // A key that cannot be written returns 0. A file that cannot be stored returns -1.
    if (!file || !key || PEM_write_bio_PUBKEY(file.get(), key) != 1) {
        messages->logMessage(Error, L"Error: writing key fails\n");
        return 0;
    }
    if (!storeKeyFile(path, file.get(), KeyFileKind::Public)) {
        messages->logMessage(Error, L"Error: creating key file fails\n");
        return -1;
    }
    return 1;
}

int Crypto::SaveHashPubKey(EVP_PKEY* key, const char* path)
{
    // The RSA parameters are shown here and again inside GetHashPubKey.
    DisplayRSAKeyParams(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned char* digestBuffer = digest;
    unsigned long digestLength = 0;
    if (GetHashPubKey(key, &digestBuffer, &digestLength) != 1) {
        messages->logMessage(Error, L"Error: calculating PubKey hash fails\n");
        return -1;
    }
    BioPtr file = keyFileBuffer();
    // Only the 32 digest bytes go into the file, whatever digestLength says.
    if (!file || BIO_write(file.get(), digest, static_cast<int>(kDigestSize)) != static_cast<int>(kDigestSize)
        || !storeKeyFile(path, file.get(), KeyFileKind::Public)) {
        messages->logMessage(Error, L"Error: reading Device key file fails\n");
        return -1;
    }
    return 1;
}

const EVP_CIPHER* Crypto::keyFileCipher(CIHERTYPE cipherType)
{
    // Values outside the two enumerators leave the switch and reach the unsupported-choice note
    // below.
    switch (cipherType) {
    case AES_128_CBC:
        messages->logMessage(Detail, L"AES_128_cbc algorithm is selected for private key encription\n");
        return EVP_aes_128_cbc();
    case AES_256_CBC:
        messages->logMessage(Detail, L"AES_256_cbc algorithm is selected for private key encription\n");
        return EVP_aes_256_cbc();
    }
    messages->logMessage(Detail, L"Unsupported algorithm selected for private key encription\n");
    return nullptr;
}

int Crypto::GenerateKeys(const char* privateKeyPath, const char* publicKeyPath, const char* hashPath,
                         const char* passPhrase, CIHERTYPE cipherType)
{
    const EVP_CIPHER* cipher = keyFileCipher(cipherType);
    if (!cipher)
        return -1;
    messages->logMessage(Detail, L"Generating RSA private key... \n");
    EvpPkeyPtr key;
    if (KeyGen(key) != 1) {
        messages->logMessage(Error, L"Error: fail occured while generating RSA private key\n");
        return -1;
    }
    messages->logMessage(Detail, L"Saving RSA private key...\n");
    if (SaveEncPrvKey(privateKeyPath, key.get(), passPhrase, cipher) != 1) {
        messages->logMessage(Error, L"Error: creating PEM file fails\n");
        return -1;
    }
    // Each stored file is closed with finishKeyFile before the next one is written.
    finishKeyFile(privateKeyPath, KeyFileKind::Private);
    messages->logMessage(Detail, L"Private key PEM file created\n");
    const int saved = SavePubKey(publicKeyPath, key.get());
    if (saved != 1) {
        messages->logMessage(Error, L"Error: creating Pubkey.pem fails\n");
        return -1;
    }
    finishKeyFile(publicKeyPath, KeyFileKind::Public);
    messages->logMessage(Detail, L"Public key PEM file created\n");
    // A failed digest file does not change the result. Only the two PEM files decide it, and
    // `saved` is 1 at this point.
    if (SaveHashPubKey(key.get(), hashPath) == 1)
        finishKeyFile(hashPath, KeyFileKind::Public);
    messages->logMessage(Detail, L"Key generation done\n");
    return saved;
}

OpenSslBytes Crypto::signDigest(EVP_PKEY_CTX* ctx, const unsigned char* digest, unsigned long digestLength,
                                std::size_t minimumSize, std::size_t& length, const SigningTexts& texts)
{
    // Two-step sizing: the first call, with a null output, gives the maximum size. The second call
    // writes the signature and sets `length` to its real size, for example 512 bytes for the
    // 4096-bit keys that KeyGen makes.
    length = 0;
    if (EVP_PKEY_sign(ctx, nullptr, &length, digest, digestLength) != 1) {
        ERR_clear_error();
        messages->logMessage(Error, texts.bufferLength);
        return nullptr;
    }
    // The buffer is zeroed and at least `minimumSize` bytes long, even when the signature is
    // shorter.
    OpenSslBytes buffer(static_cast<unsigned char*>(OPENSSL_zalloc(std::max(length, minimumSize))));
    if (!buffer) {
        messages->logMessage(Error, texts.allocation);
        return nullptr;
    }
    if (EVP_PKEY_sign(ctx, buffer.get(), &length, digest, digestLength) != 1) {
        ERR_clear_error();
        messages->logMessage(Error, texts.signing);
        return nullptr;
    }
    return buffer;
}

// Output blocks are appended until the requested length is reached. For example, 40 requested
// bytes take all 32 bytes of the counter-1 block and the first 8 of the counter-2 block. A
// requested length of 0 computes nothing and returns `output`.
void* KeyDerivationFunction(const void* input, unsigned long inputLength, void* output, unsigned long* outputLength)
{
    if (!output || !outputLength || (!input && inputLength != 0))
        return nullptr;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
        return nullptr;
    unsigned char* out = static_cast<unsigned char*>(output);
    unsigned long written = 0;
    // Each pass restarts the digest from scratch, so the input is hashed again with every counter
    // value.
    for (std::uint32_t counter = 1; written < *outputLength; ++counter) {
        const unsigned char counterBytes[4] = {static_cast<unsigned char>(counter >> 24),
                                               static_cast<unsigned char>(counter >> 16),
                                               static_cast<unsigned char>(counter >> 8),
                                               static_cast<unsigned char>(counter)};
        unsigned char block[kDigestSize];
        if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1
            || (inputLength != 0 && EVP_DigestUpdate(ctx.get(), input, inputLength) != 1)
            || EVP_DigestUpdate(ctx.get(), counterBytes, sizeof counterBytes) != 1
            || EVP_DigestFinal_ex(ctx.get(), block, nullptr) != 1)
            return nullptr;
        const unsigned long take = std::min<unsigned long>(kDigestSize, *outputLength - written);
        std::memcpy(out + written, block, take);
        // Each intermediate block is wiped once its bytes have been copied out.
        OPENSSL_cleanse(block, sizeof block);
        written += take;
    }
    return output;
}

int randomByte()
{
    unsigned char value = 0;
    // Reads from the library's private random generator. Any failure gives -1, which no byte value
    // can equal.
    if (RAND_priv_bytes(&value, 1) != 1)
        return -1;
    return value;
}

void printHex(const wchar_t* title, const unsigned char* data, int count)
{
    std::printf("%ls:", title ? title : L"");
    for (int i = 0; data && i < count; ++i) {
        // A new line starts every 16 bytes, led by the offset as four hex digits. With count 20
        // there are lines "0000" (16 bytes) and "0010" (4 bytes). Null data prints only the title
        // and a newline.
        if (i % 16 == 0)
            std::printf("\n%04x", i);
        std::printf(" %02x", data[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
}
