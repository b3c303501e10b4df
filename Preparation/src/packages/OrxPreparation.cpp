// ORX update images: one firmware segment encrypted with AES-128-GCM and a
// separate 64-byte header that carries what the device needs to
// authenticate and decrypt it.
#include <cstdint>

#include "Encryption.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "Preparation.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

} // namespace

QByteArray Preparation::ORXPreparation(FileData* firmware, const QByteArray& key, const QByteArray& nonce,
                                       unsigned short firmwareVersion)
{
    using namespace PackageFormat;
    // The header has room for exactly one 12-byte nonce, and the cipher reads
    // 16 key bytes whatever it is given: anything else would give an image
    // the device cannot open, so it is refused before any work.
    if (!firmware || firmware->segments.empty() || !firmware->segments.front().isValid()) {
        display->logMessage(Error, L"The firmware holds no segment to encrypt");
        return {};
    }
    if (key.size() != static_cast<int>(kKeySize) || nonce.size() != static_cast<int>(kNonceSize)) {
        display->logMessage(Error, L"The key must be 16 bytes and the nonce 12 bytes");
        return {};
    }
    const SegmentData& segment = firmware->segments.front();
    display->logMessage(Verbose3, L"ORX preparation started");

    const int imageSize = static_cast<int>(segment.size);
    QByteArray plaintext(reinterpret_cast<const char*>(segment.data()), imageSize);
    QByteArray ciphertext(imageSize, '\0');
    QByteArray keyBytes = key;
    QByteArray iv = nonce;
    unsigned char imageTag[kTagSize];
    const int written = encrypt(reinterpret_cast<unsigned char*>(plaintext.data()), imageSize, nullptr, 0,
                                reinterpret_cast<unsigned char*>(keyBytes.data()),
                                reinterpret_cast<unsigned char*>(iv.data()),
                                reinterpret_cast<unsigned char*>(ciphertext.data()), imageTag);
    if (written != imageSize) {
        display->logMessage(Error, L"Encryption failed");
        return {};
    }
    display->logMessage(Verbose3, L"Encrypted image prepared with size %d ", written);

    QByteArray header(kOrxMagic, kOrxMagicSize);
    appendLe16(header, kOrxFormatVersion);
    header.append(nonce);
    appendLe16(header, firmwareVersion);
    appendLe32(header, segment.size);
    header.append(reinterpret_cast<const char*>(imageTag), kTagSize);
    header.append(QByteArray(kOrxReservedSize, '\0'));

    // The header tag authenticates the 48 bytes above under the same key
    // and IV as the image: the device derives both tags so.
    unsigned char headerTag[kTagSize];
    if (encrypt(nullptr, 0, reinterpret_cast<unsigned char*>(header.data()), header.size(),
                reinterpret_cast<unsigned char*>(keyBytes.data()), reinterpret_cast<unsigned char*>(iv.data()),
                nullptr, headerTag)
        != 0) {
        display->logMessage(Error, L"Encryption failed");
        return {};
    }
    header.append(reinterpret_cast<const char*>(headerTag), kTagSize);
    display->logMessage(Verbose3, L"ORX header prepared");

    header.append(ciphertext);
    display->logMessage(Verbose3, L"ORX preparation finished");
    return header;
}
