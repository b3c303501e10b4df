// In-memory firmware records shared by the file loader, the front ends and
// the package builders.
//
// Segment bytes live in reference-counted buffers: a segment may view a
// buffer that other segments (a split, a merged record) view too, and the
// buffer is released exactly once, when its last viewer goes away. Nothing
// frees records by type code; their destructors do the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MappedBytes.h"

using ByteBuffer = std::vector<std::uint8_t>;

// The type code of every loaded-file record.
enum FileTypeCode : std::uint32_t {
    FileTypeRaw = 0,
    FileTypeIntelHex = 2,
    FileTypeSRecord = 3,
    FileTypeElf = 4,
    FileTypeTsv = 5,
    FileTypeCsv = 6,
    FileTypeKpv = 7,
    FileTypeZvl = 8,
    FileTypeUlk = 9,
    FileTypeGdx = 10,
};

// One contiguous run of bytes at a device address. `data()` points at
// `size` bytes starting `offset` bytes into the shared buffer, or, for a
// segment with no buffer that views a mapped file, into the mapping.
struct SegmentData {
    // `sourceFile` of a segment that no merge of several files produced.
    static constexpr std::uint32_t kUnknownSource = 0xFFFFFFFF;

    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::shared_ptr<ByteBuffer> buffer;
    std::size_t offset = 0;
    // The position, in the list given to FileManager::MergeFiles, of the
    // file the segment came from, so that per-file information (the block of
    // an external firmware file) still finds its segments after the merge.
    // Pieces and copies of the segment keep it.
    std::uint32_t sourceFile = kUnknownSource;
    // The mapped file the segment views when `buffer` is null. A mapping
    // never grows: a segment over one is never its storage's sole owner, so
    // whoever must grow or rewrite its bytes copies them first.
    std::shared_ptr<MappedBytes> mapping;

    // A segment that owns a buffer of its own holding `bytes`.
    static SegmentData fromBytes(std::uint32_t address, ByteBuffer bytes)
    {
        SegmentData s;
        s.address = address;
        s.size = static_cast<std::uint32_t>(bytes.size());
        s.buffer = std::make_shared<ByteBuffer>(std::move(bytes));
        return s;
    }

    std::uint8_t* data() { return storage() ? storage() + offset : nullptr; }
    const std::uint8_t* data() const { return storage() ? storage() + offset : nullptr; }

    // True when the viewed range lies inside the buffer or the mapping (an
    // empty segment needs neither).
    bool isValid() const
    {
        if (size == 0)
            return true;
        const std::size_t stored = buffer ? buffer->size() : mapping ? mapping->size() : 0;
        return storage() && offset <= stored && stored - offset >= size;
    }

    // True when no other segment or record shares this segment's buffer.
    bool ownsBufferAlone() const { return buffer && buffer.use_count() == 1 && offset == 0; }

    // A copy of the viewed bytes in a buffer of its own, so the copy can be
    // grown or rewritten without touching whoever else views the original.
    SegmentData detachedCopy() const
    {
        const std::uint8_t* p = data();
        SegmentData copy = fromBytes(address, p ? ByteBuffer(p, p + size) : ByteBuffer());
        copy.sourceFile = sourceFile;
        return copy;
    }

    ByteBuffer bytes() const
    {
        const std::uint8_t* p = data();
        return p ? ByteBuffer(p, p + size) : ByteBuffer();
    }

private:
    std::uint8_t* storage() const
    {
        return buffer ? buffer->data() : mapping ? mapping->data() : nullptr;
    }
};

// The head of every loaded-file record; the type code tells which record
// a holder has.
struct FileType {
    std::uint32_t type = FileTypeRaw;

    explicit FileType(std::uint32_t typeCode = FileTypeRaw) : type(typeCode) {}
    virtual ~FileType() = default;
    FileType(const FileType&) = default;
    FileType& operator=(const FileType&) = default;
};

// One firmware image: address-ordered segments.
struct FileData : FileType {
    std::vector<SegmentData> segments;

    explicit FileData(std::uint32_t typeCode = FileTypeRaw) : FileType(typeCode) {}

    // The number of pieces the record holds; records that keep their pieces
    // elsewhere (a read-back package's areas) count those.
    virtual std::uint32_t segmentCount() const { return static_cast<std::uint32_t>(segments.size()); }

    // True when at least one segment holds a byte: a firmware file whose
    // segments are all empty describes nothing to program.
    bool holdsData() const
    {
        for (const SegmentData& s : segments) {
            if (s.size != 0)
                return true;
        }
        return false;
    }

    // Replaces every segment by a copy in a buffer of its own.
    void detachBuffers()
    {
        for (SegmentData& s : segments)
            s = s.detachedCopy();
    }
};

struct section_header {
    std::uint16_t index = 0;
    std::string name;
    std::uint64_t offset = 0;
    std::uint32_t sectionType = 0;
    std::uint64_t flags = 0;
    std::uint32_t info = 0;
    std::uint32_t link = 0;
    std::uint64_t addrAlign = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint32_t nameOffset = 0;
};

struct program_header {
    std::uint32_t segmentType = 0;
    std::uint32_t flags = 0;
    std::uint64_t align = 0;
    std::uint64_t virtualAddress = 0;
    std::uint64_t physicalAddress = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t memorySize = 0;
};

// `name` views the record's `symbolNames`: a linker writes a name that many
// symbols share once, so does the record.
struct ElfSymbol {
    std::string_view name;
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint8_t bind = 0;
    std::uint8_t symbolType = 0;
    std::uint16_t sectionIndex = 0;
    std::uint8_t other = 0;
};

struct ElfRelocation {
    std::uint64_t offset = 0;
    std::uint32_t symbol = 0;
    std::uint8_t relocationType = 0;
    std::int64_t addend = 0;
};

struct ElfNote {
    std::uint32_t noteType = 0;
    std::string name;
    ByteBuffer descriptor;
    std::uint32_t descriptorSize = 0;
};

// An ELF32 file: segments from its loadable program headers, plus what the
// ELF information tables show.
struct FileELF : FileData {
    FileELF() : FileData(FileTypeElf) {}

    std::uint8_t elfClass = 0;
    std::uint8_t elfVersion = 0;
    std::uint8_t encoding = 0;
    std::uint32_t version = 0;
    std::uint16_t headerSize = 0;
    std::uint16_t sectionEntrySize = 0;
    std::uint16_t sectionCount = 0;
    std::uint16_t programEntrySize = 0;
    std::uint16_t programHeaderCount = 0;
    std::uint8_t osAbi = 0;
    std::uint8_t abiVersion = 0;
    std::uint16_t fileType = 0;
    std::uint16_t machine = 0;
    std::uint32_t flags = 0;
    std::uint64_t entry = 0;
    std::uint64_t sectionsOffset = 0;
    std::uint64_t programHeadersOffset = 0;
    std::uint16_t sectionNameIndex = 0;

    std::vector<section_header> sections;
    std::vector<program_header> programHeaders;
    std::vector<ElfSymbol> symbols;
    // The string tables that the symbol tables link to, each copied once;
    // the symbols' names view it, so copies of the record share it.
    std::shared_ptr<const std::string> symbolNames;
    std::vector<ElfRelocation> relocations;
    std::vector<ElfNote> notes;

    // The whole file as it was read, for a caller that needs more of it
    // than the segments (a section's bytes, a copy of the file); the
    // segments view the same buffer. Null unless the loader was asked to
    // keep it.
    std::shared_ptr<ByteBuffer> fileBytes;

    // The first of the record's sections (as many as `sectionCount`) whose
    // name is `name`, compared exactly; null when there is none. An empty
    // name names no section: the unnamed entries of a file (its first one
    // above all) are nothing a user can choose.
    const section_header* sectionNamed(const std::string& name) const
    {
        if (name.empty())
            return nullptr;
        const std::size_t count = sectionCount < sections.size() ? sectionCount : sections.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (sections[i].name == name)
                return &sections[i];
        }
        return nullptr;
    }
};

// A ULK key file: the three header words and the payload as one segment at
// address 0. `trustZoneState` is written by the KPV builder only.
struct FileULK : FileData {
    FileULK() : FileData(FileTypeUlk) {}

    std::uint32_t destinationAddress = 0;
    std::uint32_t payloadSize = 0;
    std::uint32_t encryptionFlag = 0;
    std::uint32_t trustZoneState = 0;
};

// Takes the loaded record as the record type the caller checked its type
// code for; null (and the record kept) when it is not of that type. The one
// cast from a loaded record to its own type, for every front end.
template <class Record>
std::unique_ptr<Record> takeRecord(std::unique_ptr<FileType>& loaded)
{
    Record* record = dynamic_cast<Record*>(loaded.get());
    if (!record)
        return nullptr;
    loaded.release();
    return std::unique_ptr<Record>(record);
}

// One external-flash firmware of a KPVx package, as the user described it.
struct ExtBinInfo {
    std::uint32_t startAddress = 0;
    std::uint32_t regionNumber = 0;
    std::uint32_t regionMode = 0;
    std::uint32_t keyAddress = 0;
};
