// ORX update images: one firmware segment encrypted with AES-128-GCM and a
// separate 64-byte header that carries what the device needs to
// authenticate and decrypt it.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "Encryption.h"
#include "HugePages.h"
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

    // The result is sized once, header and image together; the segment is
    // encrypted where it lies, straight into its place behind the header.
    if (segment.size > static_cast<std::uint32_t>(std::numeric_limits<int>::max() - kOrxHeaderSize)) {
        display->logMessage(Error, L"Memory allocation failed");
        return {};
    }
    const int imageSize = static_cast<int>(segment.size);
    QByteArray result;
    try {
        result = QByteArray(static_cast<int>(kOrxHeaderSize) + imageSize, Qt::Uninitialized);
    } catch (const std::bad_alloc&) {
        display->logMessage(Error, L"Memory allocation failed");
        return {};
    }
    adviseHugePages(result.data(), static_cast<std::size_t>(result.size()));
    auto* out = reinterpret_cast<unsigned char*>(result.data());
    GcmEncryptor cipher(reinterpret_cast<const unsigned char*>(key.constData()));
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    unsigned char imageTag[kTagSize];
    const int written = cipher.isValid() ? cipher.encrypt(segment.data(), imageSize, nullptr, 0, iv,
                                                          out + kOrxHeaderSize, imageTag)
                                         : -1;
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
    if (cipher.encrypt(nullptr, 0, reinterpret_cast<const unsigned char*>(header.constData()), header.size(), iv,
                       nullptr, headerTag)
        != 0) {
        display->logMessage(Error, L"Encryption failed");
        return {};
    }
    header.append(reinterpret_cast<const char*>(headerTag), kTagSize);
    std::memcpy(out, header.constData(), kOrxHeaderSize);
    display->logMessage(Verbose3, L"ORX header prepared");

    display->logMessage(Verbose3, L"ORX preparation finished");
    return result;
}
