/*
 * Reads a 32-bit little-endian ELF file whole into `image`, decodes its header, section and
 * program tables by hand, and appends one new loadable section with its own program header. `load`
 * checks the file once. `addSection` parses the image again and keeps every byte that the header,
 * a section or a segment uses. It then writes the section-name table with the new name, the new
 * bytes, and fresh section and program-header tables at the end, and patches the header's offsets
 * and counts. `save` replaces the file through QSaveFile; `AddSegToElf` runs the three in that
 * order and stops at the first failure.
 */
#include "ElfSectionWriter.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include <QFile>
#include <QSaveFile>

#include <elf.h>

#include "DisplayMng.h"

namespace {

DisplayMng* const elfWriterDisplay = DisplayMng::getInstance();

// ELF32 sizes: the file header, one program-header entry and one section-header entry, in bytes.
constexpr std::uint64_t kHeaderSize = 52;
constexpr std::uint64_t kProgramEntrySize = 32;
constexpr std::uint64_t kSectionEntrySize = 40;
// A moved segment keeps its offset modulo its alignment up to this one.
constexpr std::uint64_t kMaxKeptAlignment = 0x10000;
// Floor for the kept alignment: a segment with align 4 or a non-power-of-two align still keeps its
// offset modulo 16 when moved.
constexpr std::uint64_t kMinKeptAlignment = 16;

// One ELF32 section header, fields in file order, ten 4-byte words (40 bytes).
struct Section {
    std::uint32_t name, type, flags, address, offset, size, link, info, addressAlign, entrySize;
};

// One ELF32 program header, fields in file order, eight 4-byte words (32 bytes).
struct Program {
    std::uint32_t type, offset, virtualAddress, physicalAddress, fileSize, memorySize, flags, align;
};

// `nameTable` is the header's section-name table index; parse guarantees it indexes `sections`.
struct ElfTables {
    std::uint16_t headerSize = 0;
    std::uint16_t nameTable = 0;
    std::vector<Section> sections;
    std::vector<Program> programs;
};

// `load` turns Class64 and BigEndian into their own messages; `addSection` treats all but Valid
// alike.
enum class Parsed { Valid, Invalid, Class64, BigEndian };

// [start, end) of the file.
struct Range {
    std::uint64_t start;
    std::uint64_t end;

    // Half-open, so ranges that only touch do not intersect: [0,4) and [4,8) give false.
    bool intersects(const Range& o) const { return start < o.end && o.start < end; }
};

// Little-endian read; the caller must have checked that the bytes lie inside `b`.
std::uint16_t get16(const ByteBuffer& b, std::uint64_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t get32(const ByteBuffer& b, std::uint64_t at)
{
    return static_cast<std::uint32_t>(get16(b, at)) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}

void put16(ByteBuffer& b, std::uint64_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(ByteBuffer& b, std::uint64_t at, std::uint32_t v)
{
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Grows `b` by four bytes and writes `v` there little-endian; the resize may throw std::bad_alloc.
void append32(ByteBuffer& b, std::uint32_t v)
{
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

// Written so that offset + length is never computed: size 100, offset 98, length 4 gives 98 <= 96,
// false.
bool fits(const ByteBuffer& b, std::uint64_t offset, std::uint64_t length)
{
    return length <= b.size() && offset <= b.size() - length;
}

// True only for a section that occupies bytes in the file.
bool hasBytes(const Section& s)
{
    return s.type != SHT_NOBITS && s.type != SHT_NULL && s.size != 0;
}

// Reads the fixed ELF32 header fields at their standard offsets: 28 and 32 for the table offsets,
// 40 to 50 for sizes, counts and the name-table index.
Parsed parse(const ByteBuffer& b, ElfTables& elf)
{
    if (b.size() < kHeaderSize || b[EI_MAG0] != ELFMAG0 || b[EI_MAG1] != ELFMAG1 || b[EI_MAG2] != ELFMAG2
        || b[EI_MAG3] != ELFMAG3)
        return Parsed::Invalid;
    if (b[EI_CLASS] == ELFCLASS64)
        return Parsed::Class64;
    if (b[EI_CLASS] != ELFCLASS32)
        return Parsed::Invalid;
    if (b[EI_DATA] == ELFDATA2MSB)
        return Parsed::BigEndian;
    if (b[EI_DATA] != ELFDATA2LSB || b.size() > std::numeric_limits<std::uint32_t>::max())
        return Parsed::Invalid;

    elf.headerSize = get16(b, 40);
    const std::uint32_t programsAt = get32(b, 28);
    const std::uint32_t sectionsAt = get32(b, 32);
    const std::uint16_t programEntry = get16(b, 42);
    const std::uint16_t programCount = get16(b, 44);
    const std::uint16_t sectionEntry = get16(b, 46);
    const std::uint16_t sectionCount = get16(b, 48);
    elf.nameTable = get16(b, 50);
    // The counts must leave room for one more entry without the extended
    // numbering forms, and the section names must have their table.
    if (elf.headerSize < kHeaderSize || elf.headerSize > b.size() || programCount >= PN_XNUM - 1
        || (programCount != 0 && programEntry != kProgramEntrySize) || sectionCount == 0
        || sectionCount >= SHN_LORESERVE - 1 || sectionEntry != kSectionEntrySize || elf.nameTable == SHN_UNDEF
        || elf.nameTable >= sectionCount || !fits(b, programsAt, programCount * kProgramEntrySize)
        || !fits(b, sectionsAt, sectionCount * kSectionEntrySize))
        return Parsed::Invalid;

    // A section's range is checked only if it has bytes, since addSection copies those bytes.
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = sectionsAt + i * kSectionEntrySize;
        Section s{get32(b, at),      get32(b, at + 4),  get32(b, at + 8),  get32(b, at + 12), get32(b, at + 16),
                  get32(b, at + 20), get32(b, at + 24), get32(b, at + 28), get32(b, at + 32), get32(b, at + 36)};
        if (hasBytes(s) && !fits(b, s.offset, s.size))
            return Parsed::Invalid;
        elf.sections.push_back(s);
    }
    // Safe to index: the checks above keep nameTable nonzero and below sectionCount.
    if (elf.sections[elf.nameTable].type != SHT_STRTAB)
        return Parsed::Invalid;
    for (std::uint64_t i = 0; i < programCount; ++i) {
        const std::uint64_t at = programsAt + i * kProgramEntrySize;
        Program p{get32(b, at),      get32(b, at + 4),  get32(b, at + 8),  get32(b, at + 12),
                  get32(b, at + 16), get32(b, at + 20), get32(b, at + 24), get32(b, at + 28)};
        // A program header with file bytes must lie inside the file; one with fileSize 0 is taken
        // as it is.
        if (p.fileSize != 0 && !fits(b, p.offset, p.fileSize))
            return Parsed::Invalid;
        elf.programs.push_back(p);
    }
    return Parsed::Valid;
}

// Rounds up to a multiple: alignUp(13, 4) is 16, alignUp(16, 4) stays 16.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// The first offset at or after `from` that equals `model` modulo
// `alignment` (a power of two).
std::uint64_t congruentOffset(std::uint64_t from, std::uint64_t model, std::uint64_t alignment)
{
    // Unsigned wraparound makes this work when model < from: from 100, model 0x1008, alignment 16
    // gives 100 + 4 = 104, and both 104 and 0x1008 are 8 modulo 16.
    const std::uint64_t mask = alignment - 1;
    return from + ((model - from) & mask);
}

// Pads the first loadable segment whose file size is not a multiple of 4
// with `fill`: in place when no other part of the file uses the bytes after
// it, otherwise as a copy at the end of `b`. Its last section grows with it.
void padFirstOddSegment(ByteBuffer& b, ElfTables& elf, const std::vector<Range>& used, std::uint8_t fill)
{
    // Only the first such PT_LOAD segment is padded; later odd ones keep their size.
    auto odd = std::find_if(elf.programs.begin(), elf.programs.end(),
                            [](const Program& p) { return p.type == PT_LOAD && p.fileSize % 4 != 0; });
    if (odd == elf.programs.end())
        return;
    Program& segment = *odd;
    // 1 to 3 bytes: a fileSize of 10 grows by 2 to 12.
    const std::uint32_t grow = 4 - segment.fileSize % 4;
    const Range old{segment.offset, std::uint64_t(segment.offset) + segment.fileSize};
    const Range after{old.end, old.end + grow};

    // The section ending exactly where the segment ends takes the growth; of several, the one with
    // the highest index wins.
    Section* last = nullptr;
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        Section& s = elf.sections[i];
        if (i != elf.nameTable && hasBytes(s) && s.offset >= old.start && std::uint64_t(s.offset) + s.size == old.end)
            last = &s;
    }

    // The padding stays in place unless a range other than the segment's own exact range covers
    // those bytes.
    bool inPlace = true;
    for (const Range& r : used) {
        if (!(r.start == old.start && r.end == old.end) && r.intersects(after))
            inPlace = false;
    }
    if (inPlace) {
        // `b` was cut to the end of the kept data, so the padding may lie past it.
        if (b.size() < after.end)
            b.resize(after.end);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(after.start), b.begin() + static_cast<std::ptrdiff_t>(after.end),
                  fill);
    } else {
        // A power-of-two align up to 0x10000 is kept, but never below 16; anything else falls back
        // to 16.
        const bool powerOfTwo = segment.align != 0 && (segment.align & (segment.align - 1)) == 0;
        const std::uint64_t keep = powerOfTwo && segment.align <= kMaxKeptAlignment
                                       ? std::max<std::uint64_t>(segment.align, kMinKeptAlignment)
                                       : kMinKeptAlignment;
        const std::uint64_t moved = congruentOffset(b.size(), old.start, keep);
        // The content is copied out first, because resizing `b` may reallocate it and invalidate
        // iterators into its own bytes.
        const ByteBuffer content(b.begin() + static_cast<std::ptrdiff_t>(old.start),
                                 b.begin() + static_cast<std::ptrdiff_t>(old.end));
        b.resize(moved);
        b.insert(b.end(), content.begin(), content.end());
        b.insert(b.end(), grow, fill);
        // Only sections wholly inside the old range move, by the same distance; the old bytes are
        // left where they were.
        for (std::size_t i = 0; i < elf.sections.size(); ++i) {
            Section& s = elf.sections[i];
            if (i != elf.nameTable && hasBytes(s) && s.offset >= old.start && std::uint64_t(s.offset) + s.size <= old.end)
                s.offset = static_cast<std::uint32_t>(s.offset - old.start + moved);
        }
        segment.offset = static_cast<std::uint32_t>(moved);
    }
    if (last)
        last->size += grow;
    segment.fileSize += grow;
    // The memory size must still cover the grown file bytes.
    segment.memorySize = std::max(segment.memorySize, segment.fileSize);
}

} // namespace

// `path` is kept even when loading fails; `image` is cleared then, so a later addSection refuses
// to run.
bool ElfSectionWriter::load(const QString& elfPath)
{
    path = elfPath;
    image.clear();
    QFile file(elfPath);
    if (!file.open(QIODevice::ReadOnly)) {
        elfWriterDisplay->logMessage(Error, L"Unable to open the file");
        return false;
    }
    try {
        const QByteArray bytes = file.readAll();
        // A short read leaves fewer bytes than the file's size, and is reported like a failed
        // open.
        if (bytes.size() != file.size()) {
            elfWriterDisplay->logMessage(Error, L"Unable to open the file");
            return false;
        }
        image.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        elfWriterDisplay->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    ElfTables elf;
    const Parsed parsed = parse(image, elf);
    if (parsed == Parsed::Valid)
        return true;
    if (parsed == Parsed::Class64) {
        elfWriterDisplay->logMessage(Error, L"64-bit ELF files are not supported");
    } else if (parsed == Parsed::BigEndian) {
        elfWriterDisplay->logMessage(Error, L"Big-endian ELF files are not supported");
    } else {
        const std::wstring shown = path.toStdWString();
        elfWriterDisplay->logMessage(Error, L"%ls is an invalid ELF file", shown.c_str());
    }
    image.clear();
    return false;
}

// Parses `image` again, so repeated calls each build on the previous result; all work is done on
// the copy `b`, and `image` changes only at the very end.
bool ElfSectionWriter::addSection(const ByteBuffer& bytes, std::uint32_t address, const std::string& name,
                                  std::uint8_t fill)
{
    const std::wstring shown = path.toStdWString();
    ElfTables elf;
    if (image.empty() || parse(image, elf) != Parsed::Valid) {
        elfWriterDisplay->logMessage(Error, L"%ls is an invalid ELF file", shown.c_str());
        return false;
    }
    try {
        ByteBuffer b = image;
        Section& names = elf.sections[elf.nameTable];
        ByteBuffer nameTable;
        // The name table is copied before `b` is cut, because it may lie past the kept end.
        if (hasBytes(names))
            nameTable.assign(b.begin() + names.offset, b.begin() + names.offset + names.size);

        // What keeps its place: the ELF header, every section but the name
        // table, every segment. Whatever lies beyond all of it (the old name
        // table and header tables at the end) is dropped and written anew.
        std::vector<Range> used{{0, elf.headerSize}};
        for (std::size_t i = 0; i < elf.sections.size(); ++i) {
            const Section& s = elf.sections[i];
            if (i != elf.nameTable && hasBytes(s))
                used.push_back({s.offset, std::uint64_t(s.offset) + s.size});
        }
        for (const Program& p : elf.programs) {
            if (p.fileSize != 0)
                used.push_back({p.offset, std::uint64_t(p.offset) + p.fileSize});
        }
        // The file is cut after the last kept byte, dropping the old name table and header tables
        // if they lie beyond it.
        std::uint64_t keptEnd = 0;
        for (const Range& r : used)
            keptEnd = std::max(keptEnd, r.end);
        b.resize(keptEnd);

        // Padding comes first, because it may append a moved copy of the segment to the end of
        // `b`.
        padFirstOddSegment(b, elf, used, fill);

        // The new name starts where the old table ended, so existing name offsets stay valid.
        const auto nameOffset = static_cast<std::uint32_t>(nameTable.size());
        nameTable.insert(nameTable.end(), name.begin(), name.end());
        nameTable.push_back(0);
        // 1 to 4 bytes of padding, zero so that the table still ends with a
        // terminator: BFD-based tools (objcopy, objdump, gdb) refuse a file
        // whose section-name table does not.
        nameTable.insert(nameTable.end(), 4 - nameTable.size() % 4, 0);
        b.resize(alignUp(b.size(), 4));
        names.offset = static_cast<std::uint32_t>(b.size());
        names.size = static_cast<std::uint32_t>(nameTable.size());
        b.insert(b.end(), nameTable.begin(), nameTable.end());

        // The bytes lie at an offset equal to the address modulo the
        // segment's alignment of 4.
        const std::uint64_t dataOffset = congruentOffset(b.size(), address, 4);
        b.resize(dataOffset);
        b.insert(b.end(), bytes.begin(), bytes.end());
        const auto size = static_cast<std::uint32_t>(bytes.size());
        const auto at = static_cast<std::uint32_t>(dataOffset);
        // The new section is writable and allocated, at `address`, aligned to 4, with no link,
        // info or entry size.
        elf.sections.push_back({nameOffset, SHT_PROGBITS, SHF_WRITE | SHF_ALLOC, address, at, size, 0, 0, 4, 0});
        // Its segment loads at the same virtual and physical address, read-only, with memory size
        // equal to file size.
        elf.programs.push_back({PT_LOAD, at, address, address, size, size, PF_R, 4});

        b.resize(alignUp(b.size(), 4));
        // The section table follows the 4-aligned end; 40-byte entries keep the program table
        // after it 4-aligned too.
        const std::uint64_t sectionsAt = b.size();
        for (const Section& s : elf.sections) {
            for (std::uint32_t v : {s.name, s.type, s.flags, s.address, s.offset, s.size, s.link, s.info,
                                    s.addressAlign, s.entrySize})
                append32(b, v);
        }
        const std::uint64_t programsAt = b.size();
        for (const Program& p : elf.programs) {
            for (std::uint32_t v : {p.type, p.offset, p.virtualAddress, p.physicalAddress, p.fileSize, p.memorySize,
                                    p.flags, p.align})
                append32(b, v);
        }
        // Every offset in an ELF32 file is 32 bits, so a larger image cannot be described.
        if (b.size() > std::numeric_limits<std::uint32_t>::max() || bytes.size() > b.size()) {
            elfWriterDisplay->logMessage(Error, L"%ls would grow beyond 4 GiB", shown.c_str());
            return false;
        }
        // The counts fit 16 bits because parse kept them below the extended-numbering limits; the
        // name-table index is unchanged, as the table keeps its section slot.
        put32(b, 28, static_cast<std::uint32_t>(programsAt));
        put32(b, 32, static_cast<std::uint32_t>(sectionsAt));
        put16(b, 42, static_cast<std::uint16_t>(kProgramEntrySize));
        put16(b, 44, static_cast<std::uint16_t>(elf.programs.size()));
        put16(b, 46, static_cast<std::uint16_t>(kSectionEntrySize));
        put16(b, 48, static_cast<std::uint16_t>(elf.sections.size()));
        image = std::move(b);
    } catch (const std::bad_alloc&) {
        elfWriterDisplay->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    return true;
}

bool ElfSectionWriter::save()
{
    // QSaveFile writes to a temporary file and replaces `path` only on commit; cancelWriting
    // discards it, so a failed save leaves the file as it was.
    QSaveFile file(path);
    if (!image.empty() && file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()))
               == static_cast<qint64>(image.size())
        && file.commit())
        return true;
    if (file.isOpen())
        file.cancelWriting();
    elfWriterDisplay->logMessage(Error, L"Unable to overwrite the file");
    return false;
}

bool AddSegToElf(const std::wstring& path, const ByteBuffer& bytes, std::uint32_t address, const std::string& name,
                 std::uint8_t fill)
{
    // A fresh writer per call: nothing carries over between files.
    ElfSectionWriter writer;
    return writer.load(QString::fromStdWString(path)) && writer.addSection(bytes, address, name, fill)
           && writer.save();
}
