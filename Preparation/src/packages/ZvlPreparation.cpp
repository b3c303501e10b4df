// ZVL modules: one ELF section cut into chunks, each encrypted with
// AES-128-GCM into a module that the device installs into a protected code
// area of its flash.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <QFile>
#include <QString>

#include "AddressSpace.h"
#include "Encryption.h"
#include "FileRecords.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "Preparation.h"
#include "ZvlModuleFiles.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

// Section bytes per module: a full module with a 16-byte security version
// and no hash is then exactly 0x40000 bytes.
constexpr unsigned int kChunkSize = PackageFormat::kZvlChunkSize;
constexpr std::uint32_t kFlashWord = 32;
constexpr int kHashBytes = PackageFormat::kHashSize;
constexpr int kKeyBytes = PackageFormat::kKeySize;
constexpr int kIvBytes = PackageFormat::kNonceSize;
// A module's header: magic, load address, payload size, then the tag.
constexpr std::size_t kTagOffset = 16;
constexpr std::size_t kModuleHeaderBytes = kTagOffset + PackageFormat::kTagSize;

// True when a section of `elf` starts after `start` and before the end of
// the 32-byte flash word holding the byte before `end`. The sums are taken
// in 64 bits: the last word of the address space ends at 4 GiB, not at 0.
bool sectionStartsInLastWord(const FileELF& elf, std::uint64_t start, std::uint64_t end)
{
    const std::uint64_t wordEnd = (end & ~std::uint64_t(kFlashWord - 1)) + kFlashWord;
    const std::size_t count = std::min<std::size_t>(elf.sectionCount, elf.sections.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t address = elf.sections[i].address;
        if (start < address && address < wordEnd)
            return true;
    }
    return false;
}

// Every call starts from empty ZVL fields, so that a failed call leaves
// nothing of an earlier one to be written out.
void clearZvlFields(Preparation& engine)
{
    engine.protectedCode.clear();
    engine.clearElf.clear();
    engine.clearElfBytes.reset();
    engine.protectedCodeAddress = 0;
    engine.sectionStartUnaligned = 0;
    engine.sectionTooSmall = 0;
    engine.sectionEndUnaligned = 0;
    engine.nextSectionInLastWord = 0;
}

// The whole file at `path`, read straight into a buffer of its size; null
// when it cannot be read whole.
std::shared_ptr<ByteBuffer> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = file.size();
    if (size < 0 || size > std::numeric_limits<int>::max())
        return nullptr;
    auto bytes = std::make_shared<ByteBuffer>(static_cast<std::size_t>(size));
    if (size > 0 && file.read(reinterpret_cast<char*>(bytes->data()), size) != size)
        return nullptr;
    return bytes;
}

} // namespace

bool Preparation::locateProtectedCode(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                                      unsigned char* sectionBytes, unsigned int sectionSize,
                                      std::uint64_t& eraseOffset)
{
    clearZvlFields(*this);

    const section_header* section = elf ? elf->sectionNamed(sectionName) : nullptr;
    if (!section) {
        display->logMessage(Error, L"%s does not name a section in this file", sectionName.c_str());
        return false;
    }
    // The modules carry the section's address as their load address.
    if (!AddressSpace::check(section->address, sectionSize,
                             L"section " + QString::fromStdString(sectionName).toStdWString()))
        return false;

    // The erased range may run past the end of the file; the copy then
    // grows (with zero bytes up to the range), which a byte array can only
    // do up to its size limit.
    const std::uint64_t eraseEnd = section->offset + static_cast<std::uint64_t>(sectionSize);
    if (section->offset > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
        || eraseEnd > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }

    // The clear copy comes from the bytes the load read when the record
    // kept them: taken over when the record alone holds them and the range
    // lies inside (no copy at all), copied otherwise. Only a record without
    // them makes the file be read.
    std::shared_ptr<ByteBuffer> clear;
    try {
        if (elf->fileBytes && elf->fileBytes.use_count() == 1 && eraseEnd <= elf->fileBytes->size())
            clear = std::move(elf->fileBytes);
        else if (elf->fileBytes)
            clear = std::make_shared<ByteBuffer>(*elf->fileBytes);
        else
            clear = readWholeFile(QString::fromStdString(elfPath));
        if (!clear) {
            const std::wstring shownPath = QString::fromStdString(elfPath).toStdWString();
            display->logMessage(Error, L"Unable to open the file %ls", shownPath.c_str());
            return false;
        }
        if (sectionSize != 0 && eraseEnd > clear->size())
            clear->resize(static_cast<std::size_t>(eraseEnd), 0);
    } catch (const std::bad_alloc&) {
        display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }

    clearElfBytes = std::move(clear);
    clearElf = QByteArray::fromRawData(reinterpret_cast<const char*>(clearElfBytes->data()),
                                       static_cast<int>(clearElfBytes->size()));
    protectedCode = QByteArray::fromRawData(reinterpret_cast<const char*>(sectionBytes), static_cast<int>(sectionSize));
    protectedCodeAddress = static_cast<std::uint32_t>(section->address);
    eraseOffset = section->offset;

    const std::uint64_t start = protectedCodeAddress;
    const std::uint64_t end = start + sectionSize;
    sectionStartUnaligned = (start & (kFlashWord - 1)) != 0;
    sectionTooSmall = sectionSize < kFlashWord;
    sectionEndUnaligned = (end & (kFlashWord - 1)) != 0;
    nextSectionInLastWord = sectionEndUnaligned && sectionStartsInLastWord(*elf, start, end);
    return true;
}

void Preparation::eraseProtectedCode(std::uint64_t eraseOffset, unsigned int sectionSize)
{
    if (sectionSize == 0 || !clearElfBytes)
        return;
    std::uint8_t* const erased = clearElfBytes->data() + eraseOffset;
    // Section bytes that lie in the clear copy are about to read 0xFF: the
    // view of them goes first.
    const auto* section = reinterpret_cast<const std::uint8_t*>(protectedCode.constData());
    if (section && section < clearElfBytes->data() + clearElfBytes->size() && section + sectionSize > clearElfBytes->data())
        protectedCode.clear();
    std::memset(erased, 0xFF, sectionSize);
}

bool Preparation::ProtectedCodeExtractor(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                                         unsigned char* sectionBytes, unsigned int sectionSize)
{
    std::uint64_t eraseOffset = 0;
    if (!locateProtectedCode(elfPath, elf, sectionName, sectionBytes, sectionSize, eraseOffset))
        return false;
    eraseProtectedCode(eraseOffset, sectionSize);
    return true;
}

QList<QByteArray> Preparation::ZVLPreparation(const std::string& elfPath, FileELF* elf, unsigned char* sectionBytes,
                                              bool withHash, unsigned int sectionSize,
                                              const std::string& sectionName, const QByteArray& key,
                                              const QByteArray& nonce, const QByteArray& securityVersion)
{
    // The cipher reads 16 key bytes and 12 IV bytes whatever it is given.
    if (key.size() != kKeyBytes || nonce.size() < kIvBytes) {
        clearZvlFields(*this);
        display->logMessage(Error, L"The key must be 16 bytes and the nonce at least 12 bytes");
        return {};
    }
    std::uint64_t eraseOffset = 0;
    if (!locateProtectedCode(elfPath, elf, sectionName, sectionBytes, sectionSize, eraseOffset))
        return {};
    display->logMessage(Verbose3, L"ZVL preparation started");

    const unsigned int total = sectionSize;
    const unsigned int count = static_cast<unsigned int>(ZvlModuleFiles::count(total));
    const bool chunked = count > 1;
    if (chunked)
        display->logMessage(Verbose3, L"%d ZVL to prepare", static_cast<int>(count));
    else
        display->logMessage(Verbose3, L"1 ZVL to prepare");

    // Each module is one buffer sized once: header, security version, hash,
    // then the chunk encrypted straight into its place. The security
    // version and the hash already in place are the additional data.
    const auto* section = reinterpret_cast<const unsigned char*>(protectedCode.constData());
    const int versionBytes = securityVersion.size();
    const int aadBytes = versionBytes + (withHash ? kHashBytes : 0);
    const int bodyOffset = static_cast<int>(kModuleHeaderBytes) + aadBytes;
    GcmEncryptor cipher(reinterpret_cast<const unsigned char*>(key.constData()));
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    QList<QByteArray> modules;
    for (unsigned int k = 0; k < count; ++k) {
        const unsigned int chunkStart = k * kChunkSize;
        const int chunkLength = static_cast<int>(std::min(total - chunkStart, kChunkSize));
        const unsigned char* chunk = section + chunkStart;

        QByteArray module(bodyOffset + chunkLength, Qt::Uninitialized);
        auto* out = reinterpret_cast<std::uint8_t*>(module.data());
        std::memcpy(out, PackageFormat::kZvlMagic, PackageFormat::kMagicSize);
        storeLe32(out + PackageFormat::kZvlAddressOffset, protectedCodeAddress + chunkStart);
        storeLe32(out + PackageFormat::kZvlSizeOffset, static_cast<std::uint32_t>(chunkLength));
        std::uint8_t* const tag = out + kTagOffset;
        std::uint8_t* const aad = out + kModuleHeaderBytes;
        if (versionBytes > 0)
            std::memcpy(aad, securityVersion.constData(), static_cast<std::size_t>(versionBytes));
        if (withHash) {
            unsigned char digest[32];
            if (!HashFunction(chunk, static_cast<unsigned int>(chunkLength), digest)) {
                display->logMessage(Error, L"Hash computation failed");
                eraseProtectedCode(eraseOffset, sectionSize);
                return {};
            }
            std::memcpy(aad + versionBytes, digest, kHashBytes);
        }

        const int written = cipher.isValid()
            ? cipher.encrypt(chunk, chunkLength, aad, aadBytes, iv, out + bodyOffset, tag)
            : -1;
        if (written != chunkLength) {
            display->logMessage(Error, L"Encryption failed");
            eraseProtectedCode(eraseOffset, sectionSize);
            return {};
        }
        if (chunked)
            display->logMessage(Verbose3, L"ZVL %d data prepared with size %d", static_cast<int>(k + 1), chunkLength);
        else
            display->logMessage(Verbose3, L"ZVL data prepared with size %d", chunkLength);
        if (chunked)
            display->logMessage(Verbose3, L"ZVL %d header prepared", static_cast<int>(k + 1));
        else
            display->logMessage(Verbose3, L"ZVL header prepared");
        modules.append(module);
    }
    eraseProtectedCode(eraseOffset, sectionSize);
    display->logMessage(Verbose3, L"ZVL preparation finished");
    return modules;
}
