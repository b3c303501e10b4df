// FileManager::MultipleCRC: a table of CRC-32 values, one per flash slice,
// written into the end of the flash range of a firmware file.
#include <algorithm>
#include <new>
#include <vector>

#include <QFileInfo>
#include <QString>

#include "Crc32.h"
#include "DisplayMng.h"
#include "ElfSectionWriter.h"
#include "FileManager.h"

namespace {

DisplayMng* const crcDisplay = DisplayMng::getInstance();

// Each CRC takes one 4-byte word in the table, and segments are padded to whole words.
constexpr std::uint32_t kWordSize = 4;

// The CRCs of one segment, one little-endian word per slice, and where the
// first of them belongs in the table.
struct CRCArea {
    ByteBuffer crcBytes;
    std::uint32_t crcOffset = 0;
};

// Pads `segment` with zero bytes to a whole number of words.
void padToWords(SegmentData& segment)
{
    // The padding stays in the segment, so a saved raw, hex or S-record file gains it too. For
    // example, a 10-byte segment becomes 12 bytes.
    if (segment.size % kWordSize == 0)
        return;
    ByteBuffer bytes = segment.bytes();
    bytes.resize(bytes.size() + kWordSize - segment.size % kWordSize, 0);
    segment = SegmentData::fromBytes(segment.address, std::move(bytes));
}

CRCArea crcArea(const SegmentData& segment, std::uint32_t flashStart, std::uint32_t sliceSize,
                std::uint32_t tableStart)
{
    CRCArea area;
    // Example: flash from 0x08000000 to 0x08010000 with 0x1000 slices gives 16 slices and a table
    // at 0x0800FFC0. A segment at 0x08002000 starts at slice 2, so its CRCs begin at 0x0800FFC8.
    area.crcOffset = tableStart + (segment.address - flashStart) / sliceSize * kWordSize;
    const std::uint8_t* bytes = segment.data();
    for (std::uint64_t at = 0; at < segment.size; at += sliceSize) {
        // The last slice may be short. For example, a 0x1800-byte segment with 0x1000 slices gives
        // two CRCs, the second over 0x800 bytes.
        const std::uint32_t crc = CRC32(bytes + at, static_cast<std::size_t>(std::min<std::uint64_t>(sliceSize, segment.size - at)));
        for (std::uint32_t i = 0; i < kWordSize; ++i)
            area.crcBytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return area;
}

} // namespace

bool FileManager::MultipleCRC(const std::wstring& path, std::uint32_t flashStart, std::uint32_t flashEnd,
                              std::uint32_t sliceSize, std::uint8_t fill)
{
    crcDisplay->logMessage(Success, L"CRC Tool v1.0\n");
    if (flashEnd <= flashStart) {
        crcDisplay->logMessage(Error, L"The flash end address must lie above the flash start address");
        return false;
    }
    const std::uint32_t flashSize = flashEnd - flashStart;
    if (sliceSize != 0 && flashSize < sliceSize) {
        crcDisplay->logMessage(Error, L"The slice size is larger than the flash size");
        return false;
    }
    // A slice of fewer than 4 bytes would need a table larger than the flash.
    if (sliceSize < kWordSize || flashSize % sliceSize != 0) {
        // This is also reached for slice size 0. The first test short-circuits, so the modulo
        // never divides by zero. For example, 0x10000 bytes of flash with 0x3000 slices is
        // refused.
        crcDisplay->logMessage(Error, L"The slice size is invalid");
        return false;
    }

    std::unique_ptr<FileType> loaded;
    if (!Open(path, loaded, 0xFF, 0, 0))
        return false;
    // The file is rewritten in place, so it must be writable. This is tested only after Open has
    // succeeded.
    if (!QFileInfo(QString::fromStdWString(path)).isWritable()) {
        crcDisplay->logMessage(Error, L" File is Read Only");
        return false;
    }
    // The table fills the top of the flash range, one word per slice.
    const std::uint32_t tableStart = flashEnd - flashSize / sliceSize * kWordSize;

    const std::uint32_t kind = loaded->type;
    auto* firmware = dynamic_cast<FileData*>(loaded.get());
    if (!firmware
        || (kind != FileTypeRaw && kind != FileTypeIntelHex && kind != FileTypeSRecord && kind != FileTypeElf)) {
        crcDisplay->logMessage(Error, L"Wrong file format");
        return false;
    }
    if (firmware->segments.empty()) {
        crcDisplay->logMessage(Error, L"No segments in this file");
        return false;
    }
    // A raw binary carries no address, so its first segment is placed at flashStart.
    if (kind == FileTypeRaw)
        firmware->segments.front().address = flashStart;

    try {
        std::vector<CRCArea> areas;
        const int count = static_cast<int>(firmware->segments.size());
        for (int i = 0; i < count; ++i) {
            SegmentData& segment = firmware->segments[i];
            padToWords(segment);
            const std::uint64_t start = segment.address;
            const std::uint64_t end = start + segment.size;
            // The table would replace the firmware's own bytes.
            if (segment.size != 0 && start < flashEnd && end > tableStart) {
                crcDisplay->logMessage(Error, L"The segment %d of %d overlaps the CRC table", i + 1, count);
                return false;
            }
            // Segments starting below flashStart or reaching flashEnd get no CRCs and are kept
            // unchanged.
            if (start < flashStart || end >= flashEnd)
                continue;
            // crcArea finds the table slot by integer division by the slice size, so a segment
            // must begin on a slice boundary.
            if ((start - flashStart) % sliceSize != 0) {
                crcDisplay->logMessage(Error,
                                       L"The segment %d of %d does not start at the beginning of a flash slice",
                                       i + 1, count);
                return false;
            }
            areas.push_back(crcArea(segment, flashStart, sliceSize, tableStart));
        }
        // The file is left untouched, yet the call still reports failure.
        if (areas.empty()) {
            crcDisplay->logMessage(Warning,
                                   L"No segments located in the specified range, firmware file not modified");
            return false;
        }

        // Slots of slices that no segment covers keep the fill byte.
        ByteBuffer table(flashEnd - tableStart, fill);
        for (const CRCArea& area : areas)
            std::copy(area.crcBytes.begin(), area.crcBytes.end(), table.begin() + (area.crcOffset - tableStart));

        // For ELF, AddSegToElf adds the table as a segment named "CRCs area". The padded segments
        // are not saved on this path.
        if (kind == FileTypeElf) {
            if (!AddSegToElf(path, table, tableStart, "CRCs area", fill))
                return false;
            crcDisplay->logMessage(Warning, L"The ELF file will be overwritten");
            crcDisplay->logMessage(Success, L"CRCs area injected successfully");
            return true;
        }
        firmware->segments.push_back(SegmentData::fromBytes(tableStart, std::move(table)));
        // What the image gains between the firmware and the table is fill.
        fillByte = fill;
        // The table and the padded segments are saved over the same path. SaveFile signals failure
        // with a negative result, the other two savers with false.
        const bool saved = kind == FileTypeIntelHex ? SaveHexFile(*firmware, path)
                           : kind == FileTypeSRecord ? SaveSrecFile(*firmware, path)
                                                     : SaveFile(*firmware, path) >= 0;
        if (!saved)
            return false;
        crcDisplay->logMessage(Success, L"CRCs area injected successfully");
        return true;
    } catch (const std::bad_alloc&) {
        crcDisplay->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
}
