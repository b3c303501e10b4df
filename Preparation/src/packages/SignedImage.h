// One signing job for an image of the maker's wireless devices: ECDSA on
// prime256v1 over the image, then the image, the raw signature and a
// 20-byte footer written as the signed image file; after every successful
// signature the raw public key goes to "PublicKey.bin" beside the private
// key file.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>

#include "EC_Crypto.h"
#include "FileRecords.h"

class SignedImage : public EC_Crypto {
public:
    // Footer layout: ten zero bytes, footer type, signature size, image
    // version (little-endian), magic.
    static constexpr int kFooterSize = 20;
    static constexpr std::uint8_t kFooterType = 0xFF;
    static constexpr char kFooterMagic[4] = {'\x4A', '\x1D', '\xB5', '\xE2'};

    SignedImage();
    ~SignedImage() override;

    using EC_Crypto::GetPubKeyBin;
    using EC_Crypto::sign;
    using Crypto::GenerateSignature;

    // 0 selects ECDSA with a 64-byte signature; any other value is refused
    // with a message and changes nothing.
    void setSigSize(unsigned char algorithm);
    void setSigImgVer(unsigned int version);
    // The image whose first segment is signed (not owned).
    void setSigImgBin(FileData* signed_part);
    // Builds `footer` from the type, the signature size and the version.
    void setSigImgFooter();

    // Reads the private key, signs the SHA-256 digest of the data and, once
    // signed, keeps the raw public key for "PublicKey.bin" beside the key,
    // which createSignedImage writes with the image. A key on another curve
    // or whose file is that "PublicKey.bin" is refused before signing. 1
    // signed and the public key ready, -1 failure.
    int GenerateSignature(const unsigned char* data, unsigned int length, const char* keyPath,
                          OpenSslBytes& signatureOut, unsigned long* signatureLength, bool verbose,
                          const char* passPhrase);
    // ECDSA signature of a digest, handed back raw (r || s). 1 when it
    // verifies, 0 when it does not, -1 on error.
    int sign(const unsigned char* digest, unsigned long length, OpenSslBytes& signatureOut,
             unsigned long* signatureLength, EVP_PKEY* key, bool verbose) override;
    // The 64-byte raw public key of an EC key on the object's curve.
    int GetPubKeyBin(EVP_PKEY* key, OpenSslBytes& out, unsigned long* length) override;
    // True when the key is an EC key on the curve of the raw forms, the
    // only one a device verifies; otherwise false after a level-5 message.
    bool keyMakesVerifiableSignature(EVP_PKEY* key) const;
    // Writes the raw public key alone as "PublicKey.bin" in the folder of
    // `keyPath`, read-only from its creation; never over the key file
    // itself. 1 written, 0 nothing written, -1 failure.
    int SavePubKeyBin(EVP_PKEY* key, const char* keyPath);
    // Keeps the raw public key and the path of "PublicKey.bin" beside
    // `keyPath` for createSignedImage. 1, or -1 after the message.
    int preparePubKeyBin(EVP_PKEY* key, const char* keyPath);
    // Writes the image, the signature and the footer to `path` and, after a
    // signature, "PublicKey.bin" beside the key, as one set: both files
    // appear only once complete, or neither changes; the image is read
    // back and compared with what was written before it takes its place,
    // so that a failed read-back keeps the earlier file. The image goes alone
    // only where "PublicKey.bin" cannot be replaced and the pair still
    // cannot mislead: the file there holds this key's public key already,
    // or the key's folder takes no file at all (a warning says so, and
    // whether a "PublicKey.bin" there belongs to another key). False after
    // a level-5 message, or without one when the user gave up the wait for
    // another run's folder (AtomicFileWriter::givenUpText), which is the
    // user's own choice for the front end to tell. `image` may view bytes held elsewhere
    // (QByteArray::fromRawData): it is written as it stands, never copied.
    bool createSignedImage(const QString& path, const QByteArray& image);

    // True unless `bytes` lie in a mapped file that another program cut
    // short while it was read (MappedBytes): the vanished pages read as
    // zeros, so neither a signature over them nor a copy of them may be
    // written. Otherwise false after a level-5 message naming the file.
    static bool imageReadWhole(const void* bytes);

    std::uint32_t imageVersion = 0;
    QByteArray footer;
    std::uint8_t footerType = kFooterType;
    FileData* image = nullptr;
    OpenSslBytes signature;
    std::uint8_t signatureSize = 0;
    // The raw public key of the last signature and the "PublicKey.bin" it
    // goes to, until createSignedImage wrote them.
    QByteArray publicKeyBin;
    QString publicKeyBinFile;
    // The file at which the last createSignedImage failed; empty after a
    // success.
    QString failedFile;
};

// The path of "PublicKey.bin" beside the key file `keyPath`: only the last
// path component is replaced.
QString publicKeyBinPath(const QString& keyPath);
