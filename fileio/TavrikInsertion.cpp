// FileManager::TavrikAddToUserAppli: the segments of a Tavrik boot image and
// a binary header added to a user application ELF file as sections of their
// own. All sections are added in memory and the file is written once, so a
// failure leaves it unchanged.
#include <QString>

#include "DisplayMng.h"
#include "ElfSectionWriter.h"
#include "FileManager.h"

namespace {

DisplayMng* const tavrikDisplay = DisplayMng::getInstance();

void reportPath(const wchar_t* format, const std::wstring& path)
{
    const QByteArray text = QString::fromStdWString(path).toUtf8();
    tavrikDisplay->logMessage(Error, format, text.constData());
}

// True when [e, e + bootSize) and [c, c + userSize) share an address.
bool clash(std::uint64_t e, std::uint64_t bootSize, std::uint64_t c, std::uint64_t userSize)
{
    return (e < c && c < e + bootSize) || (c <= e && e < c + userSize);
}

} // namespace

bool FileManager::TavrikAddToUserAppli(const std::wstring& userAppli, const std::wstring& bootElf,
                                       const std::wstring& headerBin)
{
    std::unique_ptr<FileType> userRecord;
    if (!Open(userAppli, userRecord, 0xFF, 0, 0))
        return false;
    auto* user = dynamic_cast<FileData*>(userRecord.get());
    if (userRecord->type != FileTypeElf || !user) {
        reportPath(L"%s is not an elf file", userAppli);
        return false;
    }
    if (user->segments.empty()) {
        reportPath(L"No LOAD segments found in %s", userAppli);
        return false;
    }

    std::unique_ptr<FileType> bootRecord;
    if (!Open(bootElf, bootRecord, 0xFF, 0, 0))
        return false;
    auto* boot = dynamic_cast<FileData*>(bootRecord.get());
    if (!boot || boot->segments.empty()) {
        reportPath(L"No segments found in %s", bootElf);
        return false;
    }

    std::unique_ptr<FileType> headerRecord;
    if (!Open(headerBin, headerRecord, 0xFF, 0, 0))
        return false;
    auto* header = dynamic_cast<FileData*>(headerRecord.get());
    if (headerRecord->type != FileTypeRaw || !header || header->segments.size() != 1) {
        reportPath(L"%s is not a bin file", headerBin);
        return false;
    }

    for (const SegmentData& e : boot->segments) {
        for (const SegmentData& c : user->segments) {
            if (clash(e.address, e.size, c.address, c.size)) {
                tavrikDisplay->logMessage(Error, L"Overlap between the two ELF files");
                return false;
            }
        }
    }

    // The header ends where the user application's second segment begins;
    // it needs that segment, room below it, and no other bytes there.
    const SegmentData& headerBytes = header->segments.front();
    const bool placed = user->segments.size() >= 2 && user->segments[1].address >= headerBytes.size;
    const std::uint32_t headerAddress = placed ? user->segments[1].address - headerBytes.size : 0;
    bool free = placed;
    for (const FileData* record : {static_cast<const FileData*>(user), static_cast<const FileData*>(boot)}) {
        for (const SegmentData& s : record->segments)
            free = free && !clash(headerAddress, headerBytes.size, s.address, s.size)
                   && !clash(s.address, s.size, headerAddress, headerBytes.size);
    }
    if (!free) {
        reportPath(L"The header cannot be placed below the second segment of %s", userAppli);
        return false;
    }

    ElfSectionWriter writer;
    if (!writer.load(QString::fromStdWString(userAppli)))
        return false;
    for (std::size_t i = 0; i < boot->segments.size(); ++i) {
        const SegmentData& s = boot->segments[i];
        if (!writer.addSection(s.bytes(), s.address, "Tavrik" + std::to_string(i), 0))
            return false;
    }
    if (!writer.addSection(headerBytes.bytes(), headerAddress, "Header", 0) || !writer.save())
        return false;
    tavrikDisplay->logMessage(Warning, L"The ELF file will be overwritten");
    tavrikDisplay->logMessage(Success, L"ELF file modified successfully");
    return true;
}
