/*
 * Checks that ElfReader::read turns 32-bit ELF files into a FileELF record, that
 * ElfReader::sectionBytes copies single sections, and that the ElfTexts lookups name ELF header
 * and section numbers. Most tests start from the firmware.elf bytes, overwrite one header or table
 * field with putLe32 or putLe16, write the result to a QTemporaryDir with writeFile, and read that
 * path back. A CapturedMessages object is created before each read or copy, and the test then
 * compares what it holds, either nothing or exactly one Error message. The same relocatable object
 * in both byte orders runs through one parameterized test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "ElfFixtures.h"
#include "LittleEndianFields.h"
#include "ElfReader.h"
#include "ElfTexts.h"

namespace {

using Message = CapturedMessages::Message;

// Copies size bytes from offset in a file image, so a segment or section can be compared with the
// file directly; slice(file, 0x210, 0x28) gives the 40 bytes of .protected.
ByteBuffer slice(const QByteArray& bytes, int offset, int size)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + offset;
    return ByteBuffer(p, p + size);
}

// Writes the low width bytes of v, least significant first; v = 0x08000041 with width 4 stores 41
// 00 00 08, and with width 2 only 41 00.
void putLe(QByteArray& bytes, int offset, std::uint32_t v, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putLe32(QByteArray& bytes, int offset, std::uint32_t v)
{
    putLe(bytes, offset, v, 4);
}

void putLe16(QByteArray& bytes, int offset, std::uint16_t v)
{
    putLe(bytes, offset, v, 2);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; on failure
// the path is still returned and the later read fails instead.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// Offsets inside the 32-bit little-endian ELF header and its tables.
constexpr int kPhoff = 0x1C;
// e_shoff in the 32-bit header; kPhnum is e_phnum, and the two sizes are one program header and
// one section header entry, matching programEntrySize and sectionEntrySize checked below.
constexpr int kShoff = 0x20;
constexpr int kPhnum = 0x2C;
constexpr int kPhdrSize = 32;
constexpr int kShdrSize = 40;

TEST(ElfReader, ReadsTheHeaderAndTablesOfAnExecutable)
{
    CapturedMessages messages;
    FileELF elf;
    // ASSERT so that no field of an unfilled record is compared.
    ASSERT_TRUE(ElfReader::read(elfFixture("firmware.elf"), elf));
    EXPECT_TRUE(messages.messages().empty());

    EXPECT_EQ(elf.type, FileTypeElf);
    EXPECT_EQ(elf.elfClass, 1);
    EXPECT_EQ(elf.encoding, 1);
    EXPECT_EQ(elf.elfVersion, 1);
    EXPECT_EQ(elf.version, 1u);
    EXPECT_EQ(elf.osAbi, 0);
    EXPECT_EQ(elf.abiVersion, 0);
    EXPECT_EQ(elf.fileType, 2);
    EXPECT_EQ(elf.machine, 40);
    EXPECT_EQ(elf.flags, 0x5000200u);
    EXPECT_EQ(elf.entry, 0x08000041u);
    EXPECT_EQ(elf.headerSize, 52);
    EXPECT_EQ(elf.programEntrySize, 32);
    EXPECT_EQ(elf.sectionEntrySize, 40);
    EXPECT_EQ(elf.programHeadersOffset, 52u);
    EXPECT_EQ(elf.programHeaderCount, 5);
    EXPECT_EQ(elf.sectionCount, 13);
    EXPECT_EQ(elf.sectionNameIndex, 12);
    const QByteArray file = readFile(elfFixture("firmware.elf"));
    // Compared with the word stored in the file rather than a fixed number, so rebuilding the
    // fixture with another layout still passes.
    EXPECT_EQ(elf.sectionsOffset, le32(file, kShoff));

    // Sections in index order, as readelf lists them.
    struct Expected {
        const char* name;
        std::uint32_t type;
        std::uint64_t flags, address, offset, size;
    };
    // Lists indices 0 to 9 only; the last three of the thirteen sections are checked one by one
    // after the loop.
    const Expected sections[] = {
        {"", 0, 0, 0, 0, 0},
        {".isr_vector", 1, 2, 0x08000000, 0x100, 0x40},
        {".text", 1, 6, 0x08000040, 0x140, 0x52},
        {".data", 1, 3, 0x20000000, 0x200, 0xC},
        {".bss", 8, 3, 0x2000000C, 0x20C, 0x40},
        {".protected", 1, 6, 0x08004010, 0x210, 0x28},
        {".after", 1, 2, 0x08004038, 0x238, 0x8},
        {".table_a", 1, 2, 0x08006000, 0x300, 0x18},
        {".table_b", 1, 2, 0x08006020, 0x320, 0x10},
        {".ARM.attributes", 0x70000003, 0, 0, 0x330, 0x21},
    };
    // Asserted first because the loop and the checks after it index up to 12.
    ASSERT_EQ(elf.sections.size(), 13u);
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        SCOPED_TRACE(i);
        const section_header& s = elf.sections[i];
        EXPECT_EQ(s.index, i);
        EXPECT_EQ(s.name, sections[i].name);
        EXPECT_EQ(s.sectionType, sections[i].type);
        EXPECT_EQ(s.flags, sections[i].flags);
        EXPECT_EQ(s.address, sections[i].address);
        EXPECT_EQ(s.offset, sections[i].offset);
        EXPECT_EQ(s.size, sections[i].size);
    }
    EXPECT_EQ(elf.sections[10].name, ".symtab");
    EXPECT_EQ(elf.sections[10].link, 11u);
    EXPECT_EQ(elf.sections[10].entrySize, 16u);
    EXPECT_EQ(elf.sections[2].addrAlign, 4u);
    EXPECT_EQ(elf.sections[12].name, ".shstrtab");
    EXPECT_NE(elf.sections[12].nameOffset, 0u);

    // Program headers in table order, which is not address order.
    ASSERT_EQ(elf.programHeaders.size(), 5u);
    // The .data segment: the virtual address is in RAM, the physical address is where its bytes
    // are stored, and memorySize 0x4C is fileSize 0xC plus the 0x40 of .bss.
    const program_header& data = elf.programHeaders[2];
    EXPECT_EQ(data.segmentType, 1u);
    EXPECT_EQ(data.flags, 6u);
    EXPECT_EQ(data.align, 0x100u);
    EXPECT_EQ(data.virtualAddress, 0x20000000u);
    EXPECT_EQ(data.physicalAddress, 0x08000400u);
    EXPECT_EQ(data.fileSize, 0xCu);
    EXPECT_EQ(data.memorySize, 0x4Cu);

    // One segment per loadable header, at the physical address, holding the
    // file bytes only (no zero-filled tail).
    const std::uint32_t addresses[] = {0x08006020, 0x08000000, 0x08000400, 0x08004010, 0x08006000};
    const int offsets[] = {0x320, 0x100, 0x200, 0x210, 0x300};
    const int sizes[] = {0x10, 0x92, 0xC, 0x30, 0x18};
    ASSERT_EQ(elf.segmentCount(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(elf.segments[i].address, addresses[i]);
        EXPECT_EQ(elf.segments[i].size, static_cast<std::uint32_t>(sizes[i]));
        EXPECT_EQ(elf.segments[i].bytes(), slice(file, offsets[i], sizes[i]));
    }

    // Symbols of the one symbol table, the null symbol first.
    ASSERT_EQ(elf.symbols.size(), 0x230u / 16);
    EXPECT_EQ(elf.symbols[0].name, "");
    bool sawMain = false;
    for (const ElfSymbol& s : elf.symbols) {
        if (s.name == "main") {
            sawMain = true;
            EXPECT_EQ(s.bind, 1);       // global
            EXPECT_EQ(s.symbolType, 2); // function
            EXPECT_EQ(s.sectionIndex, 2);
            // The low bit of an ARM function address marks Thumb code.
            EXPECT_EQ(s.value & 1u, 1u); // Thumb
        }
    }
    EXPECT_TRUE(sawMain);
    EXPECT_TRUE(elf.relocations.empty());
    EXPECT_TRUE(elf.notes.empty());
}

TEST(ElfReader, LoadableHeaderWithoutFileBytesGivesAnEmptySegment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray firmware = readFile(elfFixture("firmware.elf"));
    // The first program header (.table_b) keeps its memory size only.
    putLe32(firmware, static_cast<int>(le32(firmware, kPhoff)) + 16, 0);
    CapturedMessages messages;
    FileELF elf;
    ASSERT_TRUE(ElfReader::read(writeFile(dir, "nofile.elf", firmware), elf));
    EXPECT_TRUE(messages.messages().empty());
    ASSERT_EQ(elf.segmentCount(), 5u);
    EXPECT_EQ(elf.segments[0].address, 0x08006020u);
    // The segment is still made, at its address, with no bytes.
    EXPECT_EQ(elf.segments[0].size, 0u);
    EXPECT_EQ(elf.programHeaders[0].memorySize, 0x10u);
}

// The same relocatable object in both byte orders gives the same lists.
class ElfObject : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(ElfObject, ReadsSymbolsRelocationsWithAddendsAndNotes)
{
    CapturedMessages messages;
    FileELF elf;
    ASSERT_TRUE(ElfReader::read(elfFixture(GetParam().first), elf));
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_EQ(elf.encoding, GetParam().second);
    EXPECT_EQ(elf.fileType, 1);
    EXPECT_EQ(elf.machine, 40);

    // No program headers: no segments, but every list is there.
    EXPECT_EQ(elf.programHeaderCount, 0);
    EXPECT_TRUE(elf.programHeaders.empty());
    // With programHeaderCount 0 the read still succeeds, unlike the executable case below, where
    // e_phnum 0 is refused.
    EXPECT_EQ(elf.segmentCount(), 0u);
    EXPECT_EQ(elf.sectionCount, 14);
    ASSERT_EQ(elf.sections.size(), 14u);
    EXPECT_EQ(elf.sections[7].name, ".rela.data");
    EXPECT_EQ(elf.sections[7].sectionType, 4u);
    EXPECT_EQ(elf.sections[7].entrySize, 12u);
    // Header and section words in the file's byte order.
    EXPECT_EQ(elf.flags, 0x5000000u);
    // 708 is 0x2C4; getting the same number from both files shows the header words are read in
    // each file's own byte order.
    EXPECT_EQ(elf.sectionsOffset, 708u);
    EXPECT_EQ(elf.sectionNameIndex, 13);
    EXPECT_EQ(elf.sections[7].offset, 0x5Cu);
    EXPECT_EQ(elf.sections[7].size, 0x24u);
    EXPECT_EQ(elf.sections[7].flags, 0x40u);
    EXPECT_EQ(elf.sections[7].link, 11u);
    EXPECT_EQ(elf.sections[7].info, 3u);
    EXPECT_EQ(elf.sections[7].addrAlign, 4u);
    EXPECT_EQ(elf.sections[11].offset, 0xDCu);

    ASSERT_EQ(elf.symbols.size(), 21u);
    const ElfSymbol& entry = elf.symbols[17];
    EXPECT_EQ(entry.name, "entry");
    EXPECT_EQ(entry.value, 1u);
    EXPECT_EQ(entry.bind, 1);
    EXPECT_EQ(entry.symbolType, 2);
    EXPECT_EQ(entry.sectionIndex, 1);
    EXPECT_EQ(elf.symbols[18].name, "helper");
    // Index 0 is the undefined section, so helper is only referenced here.
    EXPECT_EQ(elf.symbols[18].sectionIndex, 0);
    EXPECT_EQ(elf.symbols[3].symbolType, 3); // section symbol
    EXPECT_EQ(elf.symbols[3].bind, 0);

    // Only the table with an entry size: .rela.text has entry size 0 and
    // the tables without addends are not read.
    struct Reloc {
        std::uint64_t offset;
        std::uint32_t symbol;
        std::uint8_t type;
        std::int64_t addend;
    };
    // The addend -4 shows that a 32-bit r_addend is sign-extended into the 64-bit field, and
    // 0x7FFFFFFF is the largest positive value it can hold.
    const Reloc relocs[] = {{0, 17, 2, 0x10}, {4, 18, 3, -4}, {8, 19, 2, 0x7FFFFFFF}};
    ASSERT_EQ(elf.relocations.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(elf.relocations[i].offset, relocs[i].offset);
        EXPECT_EQ(elf.relocations[i].symbol, relocs[i].symbol);
        EXPECT_EQ(elf.relocations[i].relocationType, relocs[i].type);
        EXPECT_EQ(elf.relocations[i].addend, relocs[i].addend);
    }

    // The second note has a zero-length descriptor, so an empty descriptor must still give a note.
    ASSERT_EQ(elf.notes.size(), 2u);
    EXPECT_EQ(elf.notes[0].noteType, 0x51u);
    EXPECT_EQ(elf.notes[0].name, "Quillon");
    EXPECT_EQ(elf.notes[0].descriptorSize, 6u);
    EXPECT_EQ(elf.notes[0].descriptor, (ByteBuffer{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}));
    EXPECT_EQ(elf.notes[1].noteType, 0x52u);
    EXPECT_EQ(elf.notes[1].name, "Nvm");
    EXPECT_EQ(elf.notes[1].descriptorSize, 0u);
    EXPECT_TRUE(elf.notes[1].descriptor.empty());
}

// The second value of each pair is what elf.encoding must equal.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ElfObject,
                         ::testing::Values(std::make_pair("object.o", 1), std::make_pair("object-be.o", 2)));

// Every case must give false and exactly one Error message; invalid files name their path, while
// the 64-bit file gets a fixed text without it.
TEST(ElfReader, RefusesWhatItCannotReadWithOneMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray firmware = readFile(elfFixture("firmware.elf"));
    const int phoff = static_cast<int>(le32(firmware, kPhoff));
    const int shoff = static_cast<int>(le32(firmware, kShoff));

    QByteArray segmentPastEnd = firmware; // the .protected segment
    // Field 4 of a program header is p_offset; the fourth header (.protected) then starts 0x20
    // before the end, but its 0x30 bytes need 0x10 more.
    putLe32(segmentPastEnd, phoff + 3 * kPhdrSize + 4, static_cast<std::uint32_t>(firmware.size() - 0x20));
    QByteArray segmentSizePastEnd = firmware;
    // 0x100 + 0xFFFFFFF0 is 0x1000000F0; summed in 32 bits this would wrap to 0xF0 and seem to
    // fit.
    putLe32(segmentSizePastEnd, phoff + 1 * kPhdrSize + 16, 0xFFFFFFF0);
    // The symbol table is read into the record, so its range must hold.
    QByteArray symbolsPastEnd = firmware;
    // Moves .symtab (section 10) to 4 bytes before the end, leaving 4 of its 0x230 bytes inside
    // the file.
    putLe32(symbolsPastEnd, shoff + 10 * kShdrSize + 16, static_cast<std::uint32_t>(firmware.size() - 4));

    // A program-header table that libelf cannot read whole leaves it with
    // no program header at all: the file is damaged, not empty.
    QByteArray noTableOffset = firmware;
    putLe32(noTableOffset, kPhoff, 0);
    QByteArray extendedCount = firmware; // e_phnum 0xFFFF, section 0 says 0
    // 0xFFFF in e_phnum means the real count is in section 0's sh_info, which is 0 in this file.
    putLe16(extendedCount, kPhnum, 0xFFFF);
    QByteArray tableAtTheEnd = firmware;
    // Eight bytes are too few for the five 32-byte headers.
    putLe32(tableAtTheEnd, kPhoff, static_cast<std::uint32_t>(firmware.size() - 8));
    QByteArray noTable = firmware; // an executable must have one
    putLe16(noTable, kPhnum, 0);

    const std::wstring sixtyFour = L"Error: 64-bit ELF files are not supported";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool invalid; // else the 64-bit message
    };
    const Case cases[] = {
        {"text.elf", QByteArray("not an ELF file at all\n"), true},
        {"headonly.elf", firmware.left(40), true},
        {"cut.elf", firmware.left(0x300), true},
        {"cut60.elf", firmware.left(60), true},
        {"phoff0.elf", noTableOffset, true},
        {"phnumxnum.elf", extendedCount, true},
        {"phoffend.elf", tableAtTheEnd, true},
        {"nophdr.elf", noTable, true},
        {"segment.elf", segmentPastEnd, true},
        {"segsize.elf", segmentSizePastEnd, true},
        {"symtab.elf", symbolsPastEnd, true},
        {"tiny64.o", readFile(elfFixture("tiny64.o")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, c.name, c.bytes);
        CapturedMessages messages;
        FileELF elf;
        EXPECT_FALSE(ElfReader::read(path, elf));
        const std::wstring expected =
            c.invalid ? L"Error: " + path.toStdWString() + L" is an invalid ELF file" : sixtyFour;
        EXPECT_EQ(messages.messages(), (std::vector<Message>{{Error, expected}}));
    }
}

// A section header whose range runs out of the file spoils only that
// section: the loadable segments come from the program headers, and the
// range is refused when the section itself is copied.
TEST(ElfReader, SectionOutsideTheFileIsRefusedOnlyWhenUsed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray firmware = readFile(elfFixture("firmware.elf"));
    const int shoff = static_cast<int>(le32(firmware, kShoff));
    FileELF reference;
    ASSERT_TRUE(ElfReader::read(elfFixture("firmware.elf"), reference));

    struct Case {
        const char* name;
        int section;
        int field; // offset 16 or size 20 of the section header
        std::uint32_t value;
        const char* sectionName;
    };
    // Field 16 is sh_offset and field 20 is sh_size; section 6 is .after inside a loadable segment
    // and section 9 is the non-loadable .ARM.attributes.
    const Case cases[] = {
        {"after-offset.elf", 6, 16, static_cast<std::uint32_t>(firmware.size() - 4), ".after"},
        {"after-size.elf", 6, 20, 0xFFFFFFFF, ".after"},
        {"attributes.elf", 9, 16, static_cast<std::uint32_t>(firmware.size() + 0x1000), ".ARM.attributes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = firmware;
        putLe32(bytes, shoff + c.section * kShdrSize + c.field, c.value);
        const QString path = writeFile(dir, c.name, bytes);

        CapturedMessages messages;
        FileELF elf;
        ASSERT_TRUE(ElfReader::read(path, elf));
        EXPECT_TRUE(messages.messages().empty());
        ASSERT_EQ(elf.segmentCount(), reference.segmentCount());
        for (std::size_t i = 0; i < elf.segments.size(); ++i) {
            EXPECT_EQ(elf.segments[i].address, reference.segments[i].address);
            EXPECT_EQ(elf.segments[i].bytes(), reference.segments[i].bytes());
        }
        EXPECT_EQ(elf.symbols.size(), reference.symbols.size());

        ByteBuffer copied;
        // An untouched section of the same damaged file still copies, returning its byte count
        // 0x28, so only the bad section is refused.
        EXPECT_EQ(ElfReader::sectionBytes(path.toStdString(), ".protected", copied), 0x28);
        EXPECT_EQ(ElfReader::sectionBytes(path.toStdString(), c.sectionName, copied), -1);
        ASSERT_FALSE(messages.messages().empty());
        // sectionBytes words this as "not a valid ELF file", while read uses "an invalid ELF
        // file".
        EXPECT_EQ(messages.messages().back(),
                  (Message{Error, L"Error: " + path.toStdWString() + L" is not a valid ELF file"}));
    }
}

TEST(ElfReader, CopiesTheFirstSectionOfAName)
{
    CapturedMessages messages;
    const QByteArray firmware = readFile(elfFixture("firmware.elf"));
    ByteBuffer bytes;
    EXPECT_EQ(ElfReader::sectionBytes(elfFixture("firmware.elf").toStdString(), ".protected", bytes), 0x28);
    EXPECT_EQ(bytes, slice(firmware, 0x210, 0x28));

    // object.o has more than one section called .dup; the bytes 1 2 3 4 are those of the first.
    EXPECT_EQ(ElfReader::sectionBytes(elfFixture("object.o").toStdString(), ".dup", bytes), 4);
    EXPECT_EQ(bytes, (ByteBuffer{1, 2, 3, 4}));

    // 64-bit files give their sections too.
    EXPECT_EQ(ElfReader::sectionBytes(elfFixture("tiny64.o").toStdString(), ".payload", bytes), 3);
    EXPECT_EQ(bytes, (ByteBuffer{0xC0, 0xFF, 0xEE}));
    EXPECT_TRUE(messages.messages().empty());
}

TEST(ElfReader, RefusesSectionCopiesItCannotMake)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray firmware = readFile(elfFixture("firmware.elf"));
    QByteArray sectionPastEnd = firmware;
    // Moves .protected (section 5) to 8 bytes before the end, while its size stays 0x28.
    putLe32(sectionPastEnd, static_cast<int>(le32(firmware, kShoff)) + 5 * kShdrSize + 16,
            static_cast<std::uint32_t>(firmware.size() - 8));
    const std::string pastEnd = writeFile(dir, "past.elf", sectionPastEnd).toStdString();
    // An inactive (NULL-type) section keeps its name; its range is still
    // checked before anything is copied.
    QByteArray nullPastEnd = firmware;
    const int afterHeader = static_cast<int>(le32(firmware, kShoff)) + 6 * kShdrSize;
    // Sets sh_type of .after to 0 (NULL) and then moves its offset past the end of the file.
    putLe32(nullPastEnd, afterHeader + 4, 0);
    putLe32(nullPastEnd, afterHeader + 16, static_cast<std::uint32_t>(firmware.size() + 0x1000));
    const std::string nullSection = writeFile(dir, "null.elf", nullPastEnd).toStdString();
    // The string literal converts to a QByteArray, so the file holds just "hello".
    const std::string text = writeFile(dir, "text.elf", "hello").toStdString();
    const std::string missing = dir.filePath("missing.elf").toStdString();
    const std::string object = elfFixture("object.o").toStdString();

    struct Case {
        std::string path;
        const char* section;
        std::wstring message;
    };
    const auto wide = [](const std::string& s) { return QString::fromStdString(s).toStdWString(); };
    // The .DUP case shows that names are matched case-sensitively, and .bss is a NOBITS section
    // with no file bytes to copy.
    const Case cases[] = {
        {object, ".nowhere", L"Error: .nowhere does not name a section in this file"},
        {object, ".DUP", L"Error: .DUP does not name a section in this file"},
        {object, ".bss", L"Error: The section .bss has no content in this file"},
        {text, ".text", L"Error: " + wide(text) + L" is not a valid ELF file"},
        {missing, ".text", L"Error: " + wide(missing) + L" is not a valid ELF file"},
        {pastEnd, ".protected", L"Error: " + wide(pastEnd) + L" is not a valid ELF file"},
        {nullSection, ".after", L"Error: " + wide(nullSection) + L" is not a valid ELF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        CapturedMessages messages;
        // The 0x42 sentinel checks that a refused copy leaves the output buffer as it was.
        ByteBuffer bytes{0x42};
        EXPECT_EQ(ElfReader::sectionBytes(c.path, c.section, bytes), -1);
        EXPECT_EQ(bytes, ByteBuffer{0x42});
        EXPECT_EQ(messages.messages(), (std::vector<Message>{{Error, c.message}}));
    }
}

TEST(ElfTexts, NameTheNumbersOfTheTables)
{
    // Values other than 0 to 4 fall back to "Not specified", both 5 and the processor range
    // 0xFE00.
    const std::pair<std::uint16_t, const char*> types[] = {
        {0, "Not specified"}, {1, "Relocatable"}, {2, "Executable"}, {3, "Shared object"},
        {4, "Core"},          {5, "Not specified"}, {0xFE00, "Not specified"}};
    for (const auto& [value, text] : types)
        EXPECT_EQ(ELFtype(value), QString::fromLatin1(text)) << value;

    // Machines outside the listed numbers, 243 among them, give the same text as 0.
    const std::pair<std::uint16_t, const char*> machines[] = {
        {2, "SPARC"},  {3, "x86"},   {8, "MIPS"},          {20, "PowerPC"},
        {40, "ARM"},   {42, "SuperH"}, {50, "IA-64"},      {62, "x86-64 (x64)"},
        {183, "AArch64"}, {0, "No specific instruction set"}, {243, "No specific instruction set"}};
    for (const auto& [value, text] : machines)
        EXPECT_EQ(ELFmachine(value), QString::fromLatin1(text)) << value;

    // Each array index is the section type value; the nullptr entries (12, 13 and 19) have no name
    // and expect the fallback text.
    const char* const sectionTypes[] = {"NULL",    "PROGBITS", "SYMTAB",     "STRTAB",        "RELA",
                                        "HASH",    "DYNAMIC",  "NOTE",       "NOBITS",        "REL",
                                        "SHLIB",   "DYNSYM",   nullptr,      nullptr,         "INIT_ARRAY",
                                        "FINI_ARRAY", "PREINIT_ARRAY", "GROUP", "SYMTAB_SHNDX", nullptr};
    for (std::uint32_t value = 0; value < std::size(sectionTypes); ++value) {
        const char* text = sectionTypes[value] ? sectionTypes[value] : "No specific information";
        EXPECT_EQ(secType(value), QString::fromLatin1(text)) << value;
    }
    EXPECT_EQ(secType(0x70000003), QStringLiteral("No specific information"));
    EXPECT_EQ(secType(0xFFFFFFFF), QStringLiteral("No specific information"));

    // Only 0 and the combinations WRITE, ALLOC, WRITE + ALLOC, EXEC and EXEC + ALLOC are named. 5
    // (WRITE with EXEC), 7, 8, 0x32 and a value with bit 32 set all give "Processor specific".
    const std::pair<std::uint64_t, const char*> flags[] = {
        {0, "none"}, {1, "WRITE"}, {2, "ALLOC"}, {3, "WRITE + ALLOC"}, {4, "EXEC"}, {5, "Processor specific"},
        {6, "EXEC + ALLOC"}, {7, "Processor specific"}, {8, "Processor specific"}, {0x32, "Processor specific"},
        {0x100000002ull, "Processor specific"}};
    for (const auto& [value, text] : flags)
        EXPECT_EQ(secFlag(value), QString::fromLatin1(text)) << value;
}

} // namespace
