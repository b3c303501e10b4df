// ZVL modules: one ELF section cut into chunks, each encrypted with
// AES-128-GCM into a module that the device installs into a protected code
// area of its flash.
#include <algorithm>
#include <cstring>
#include <limits>

#include <QFile>
#include <QString>

#include "Encryption.h"
#include "FileRecords.h"
#include "LittleEndian.h"
#include "PackageFormat.h"
#include "Preparation.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

// Section bytes per module: a full module with a 16-byte security version
// and no hash is then exactly 0x40000 bytes.
constexpr unsigned int kChunkSize = 0x3FFD0;
constexpr std::uint32_t kFlashWord = 32;
constexpr int kHashBytes = PackageFormat::kHashSize;
constexpr int kTagBytes = PackageFormat::kTagSize;
constexpr int kKeyBytes = PackageFormat::kKeySize;
constexpr int kIvBytes = PackageFormat::kNonceSize;

const section_header* findSection(const FileELF* elf, const std::string& name)
{
    if (!elf)
        return nullptr;
    const std::size_t count = std::min<std::size_t>(elf->sectionCount, elf->sections.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (elf->sections[i].name == name)
            return &elf->sections[i];
    }
    return nullptr;
}

// True when a section of `elf` starts after `start` and before the end of
// the 32-byte flash word holding the byte before `end` (32-bit sums).
bool sectionStartsInLastWord(const FileELF& elf, std::uint32_t start, std::uint32_t end)
{
    const std::uint32_t wordEnd = (end & ~(kFlashWord - 1)) + kFlashWord;
    const std::size_t count = std::min<std::size_t>(elf.sectionCount, elf.sections.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto address = static_cast<std::uint32_t>(elf.sections[i].address);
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
    engine.protectedCodeAddress = 0;
    engine.sectionStartUnaligned = 0;
    engine.sectionTooSmall = 0;
    engine.sectionEndUnaligned = 0;
    engine.nextSectionInLastWord = 0;
}

} // namespace

bool Preparation::ProtectedCodeExtractor(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                                         unsigned char* sectionBytes, unsigned int sectionSize)
{
    clearZvlFields(*this);

    const section_header* section = findSection(elf, sectionName);
    if (!section) {
        display->logMessage(Error, L"%s does not name a section in this file", sectionName.c_str());
        return false;
    }

    const QString path = QString::fromStdString(elfPath);
    QFile file(path);
    QByteArray clear;
    if (file.open(QIODevice::ReadOnly))
        clear = file.readAll();
    if (!file.isOpen() || clear.size() != file.size()) {
        const std::wstring shownPath = path.toStdWString();
        display->logMessage(Error, L"Unable to open the file %ls", shownPath.c_str());
        return false;
    }
    // The erased range may run past the end of the file; the copy then
    // grows (with zero bytes up to the range), which a byte array can only
    // do up to its size limit.
    const std::uint64_t eraseEnd = section->offset + static_cast<std::uint64_t>(sectionSize);
    if (section->offset > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
        || eraseEnd > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    if (sectionSize != 0) {
        if (eraseEnd > static_cast<std::uint64_t>(clear.size()))
            clear.append(QByteArray(static_cast<int>(eraseEnd) - clear.size(), '\0'));
        std::memset(clear.data() + section->offset, 0xFF, sectionSize);
    }

    clearElf = clear;
    protectedCode = QByteArray(reinterpret_cast<const char*>(sectionBytes), static_cast<int>(sectionSize));
    protectedCodeAddress = static_cast<std::uint32_t>(section->address);

    const std::uint32_t start = protectedCodeAddress;
    const std::uint32_t end = start + sectionSize;
    sectionStartUnaligned = (start & (kFlashWord - 1)) != 0;
    sectionTooSmall = sectionSize < kFlashWord;
    sectionEndUnaligned = (end & (kFlashWord - 1)) != 0;
    nextSectionInLastWord = sectionEndUnaligned && sectionStartsInLastWord(*elf, start, end);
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
    if (!ProtectedCodeExtractor(elfPath, elf, sectionName, sectionBytes, sectionSize))
        return {};
    display->logMessage(Verbose3, L"ZVL preparation started");

    const unsigned int total = static_cast<unsigned int>(protectedCode.size());
    const unsigned int count = total <= kChunkSize ? 1 : (total + kChunkSize - 1) / kChunkSize;
    const bool chunked = count > 1;
    if (chunked)
        display->logMessage(Verbose3, L"%d ZVL to prepare", static_cast<int>(count));
    else
        display->logMessage(Verbose3, L"1 ZVL to prepare");

    QByteArray keyBytes = key;
    QByteArray iv = nonce.left(kIvBytes);
    QList<QByteArray> modules;
    for (unsigned int k = 0; k < count; ++k) {
        const unsigned int chunkStart = k * kChunkSize;
        const int chunkLength = static_cast<int>(std::min(total - chunkStart, kChunkSize));
        QByteArray chunk = protectedCode.mid(static_cast<int>(chunkStart), chunkLength);

        QByteArray body = securityVersion;
        if (withHash) {
            unsigned char digest[32];
            if (!HashFunction(reinterpret_cast<const unsigned char*>(chunk.constData()),
                              static_cast<unsigned int>(chunkLength), digest)) {
                display->logMessage(Error, L"Hash computation failed");
                return {};
            }
            body.append(reinterpret_cast<const char*>(digest), kHashBytes);
        }

        QByteArray ciphertext(chunkLength, '\0');
        unsigned char tag[kTagBytes];
        const int written = encrypt(reinterpret_cast<unsigned char*>(chunk.data()), chunkLength,
                                    reinterpret_cast<unsigned char*>(body.data()), body.size(),
                                    reinterpret_cast<unsigned char*>(keyBytes.data()),
                                    reinterpret_cast<unsigned char*>(iv.data()),
                                    reinterpret_cast<unsigned char*>(ciphertext.data()), tag);
        if (written != chunkLength) {
            display->logMessage(Error, L"Encryption failed");
            return {};
        }
        body.append(ciphertext);

        QByteArray module(PackageFormat::kZvlMagic, PackageFormat::kMagicSize);
        appendLe32(module, protectedCodeAddress + chunkStart);
        appendLe32(module, static_cast<std::uint32_t>(chunkLength));
        module.append(reinterpret_cast<const char*>(tag), kTagBytes);
        if (chunked)
            display->logMessage(Verbose3, L"ZVL %d data prepared with size %d", static_cast<int>(k + 1), chunkLength);
        else
            display->logMessage(Verbose3, L"ZVL data prepared with size %d", chunkLength);
        module.append(body);
        if (chunked)
            display->logMessage(Verbose3, L"ZVL %d header prepared", static_cast<int>(k + 1));
        else
            display->logMessage(Verbose3, L"ZVL header prepared");
        modules.append(module);
    }
    display->logMessage(Verbose3, L"ZVL preparation finished");
    return modules;
}
