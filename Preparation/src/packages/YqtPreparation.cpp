// YQT payloads: device secrets and RMA passwords encrypted with AES-128-GCM
// and bound to the owner's public key (or key-table digest); the RMA word;
// and the key and nonce text files of the package pages.
#include <cstdint>
#include <cstring>
#include <string>

#include <QFile>
#include <QString>

#include "Crypto.h"
#include "EC_Crypto.h"
#include "Encryption.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "Preparation.h"
#include "SecretFile.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

constexpr char kKeyAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kAlphabetSize = sizeof kKeyAlphabet - 1;
// The largest multiple of the alphabet's size that a byte can hold: bytes
// from here up are drawn again, so that every character is equally likely.
constexpr int kUniformByteLimit = 256 - 256 % kAlphabetSize;
constexpr std::uint32_t kRmaPasswordMask = 0x7FFF;
constexpr int kRmaRelockShift = 15;
// The curve of the owner's public key (protocol 1).
constexpr char kOwnerKeyCurve[] = "prime256v1";

// A hexadecimal RMA password, with or without "0x"; anything that is not a
// number counts as 0.
std::uint32_t rmaPassword(const QString& text)
{
    bool ok = false;
    const std::uint32_t value = text.trimmed().toUInt(&ok, 16);
    return ok ? value : 0;
}

// The owner's key bytes and their type: the raw public key of a PEM file,
// or the first 32 bytes of any other file.
bool readOwnerKey(const char* path, std::uint32_t& keyType, QByteArray& keyBytes)
{
    const QString name = QString::fromUtf8(path);
    if (name.endsWith(QLatin1String(".pem"), Qt::CaseInsensitive)) {
        // Each refusal says why: the reader names a file it cannot open or
        // read as a public key; a key on another curve (a brainpool key's
        // PEM file has the very size of a prime256v1 one) or without a
        // 64-byte point is named here.
        EC_Crypto reader;
        EvpPkeyPtr publicKey;
        if (reader.ReadPubKey(path, publicKey) != 1)
            return false;
        const std::string curve = EC_Crypto::groupName(publicKey.get());
        if (curve.empty()) {
            display->logMessage(Error, L"The OEM public key %s is not an elliptic-curve key on a named curve, a "
                                       L"prime256v1 key is needed", path);
            return false;
        }
        if (curve != kOwnerKeyCurve) {
            display->logMessage(Error, L"The OEM public key %s is on the %s curve, a prime256v1 key is needed", path,
                                curve.c_str());
            return false;
        }
        OpenSslBytes raw;
        unsigned long length = 0;
        if (reader.GetPubKeyBin(publicKey.get(), raw, &length) != 1 || !raw
            || length != PackageFormat::kYqtPemKeySize) {
            display->logMessage(Error, L"The OEM public key %s does not hold a %d-byte public point", path,
                                static_cast<int>(PackageFormat::kYqtPemKeySize));
            return false;
        }
        keyType = PackageFormat::kYqtKeyTypePem;
        keyBytes = QByteArray(reinterpret_cast<const char*>(raw.get()), static_cast<int>(length));
        return true;
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        display->logMessage(Error, L"Unable to open the file %s", path);
        return false;
    }
    const QByteArray head = file.read(PackageFormat::kYqtBinaryKeySize);
    if (head.size() != static_cast<int>(PackageFormat::kYqtBinaryKeySize)) {
        display->logMessage(Error, L"The key file %s must hold at least 32 bytes", path);
        return false;
    }
    keyType = PackageFormat::kYqtKeyTypeBinary;
    keyBytes = head;
    return true;
}

} // namespace

QByteArray Preparation::YQTPayloadPreparation(const QByteArray& secrets, const QByteArray& key,
                                              const QByteArray& nonce, unsigned char* keyFilePath,
                                              unsigned int payloadSize)
{
    using namespace PackageFormat;
    display->logMessage(Plain, L"Payload preparation started");
    // The cipher reads 16 key bytes and 12 IV bytes whatever it is given.
    if (key.size() != static_cast<int>(kKeySize) || nonce.size() < static_cast<int>(kNonceSize)) {
        display->logMessage(Error, L"The key must be 16 bytes and the nonce at least 12 bytes");
        return {};
    }
    if (!keyFilePath)
        return {};

    std::uint32_t keyType = 0;
    QByteArray ownerKey;
    if (!readOwnerKey(reinterpret_cast<const char*>(keyFilePath), keyType, ownerKey))
        return {};

    QByteArray payload(kYqtMagic, kYqtMagicSize);
    appendLe32(payload, keyType);
    payload.append(ownerKey);
    appendLe32(payload, payloadSize);

    QByteArray plaintext = secrets;
    QByteArray ciphertext(plaintext.size(), '\0');
    QByteArray keyBytes = key;
    QByteArray iv = nonce.left(kNonceSize);
    unsigned char tag[kTagSize];
    const int written = encrypt(reinterpret_cast<unsigned char*>(plaintext.data()), plaintext.size(),
                                reinterpret_cast<unsigned char*>(payload.data()), payload.size(),
                                reinterpret_cast<unsigned char*>(keyBytes.data()),
                                reinterpret_cast<unsigned char*>(iv.data()),
                                reinterpret_cast<unsigned char*>(ciphertext.data()), tag);
    if (written != plaintext.size()) {
        display->logMessage(Error, L"Encryption failed");
        return {};
    }
    payload.append(reinterpret_cast<const char*>(tag), kTagSize);
    payload.append(ciphertext);
    display->logMessage(Plain, L"Payload preparation finished");
    return payload;
}

void Preparation::rmaPasswordAdjustment(QString unlock, QString relock, unsigned int* word)
{
    if (!word)
        return;
    // Each password has 15 bits; bits 30 and 31 of the word stay clear.
    const std::uint32_t unlockBits = rmaPassword(unlock) & kRmaPasswordMask;
    const std::uint32_t relockBits = rmaPassword(relock) & kRmaPasswordMask;
    *word = (relockBits << kRmaRelockShift) | unlockBits;
}

bool Preparation::AesKeyNonceGeneration(QString& path, int count)
{
    if (count < 0)
        return false;
    QByteArray text;
    while (text.size() < count) {
        const int value = randomByte();
        if (value < 0) {
            display->logMessage(Error, L"The secure random source failed");
            return false;
        }
        if (value < kUniformByteLimit)
            text.append(kKeyAlphabet[value % kAlphabetSize]);
    }
    text.append('\n');
    const AtomicFileWriter::Result result = writeSecretFile(path, text);
    if (result == AtomicFileWriter::Result::Written)
        return true;
    // The file and the system's reason, before the page's own words.
    reportSecretWriteFailure(display, path, result);
    return false;
}
