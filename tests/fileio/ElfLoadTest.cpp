#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "ElfFixtures.h"
#include "ExternalTool.h"
#include "FileManager.h"
#include "HeapPeak.h"
#include "SegmentBytes.h"

namespace {

using Message = CapturedMessages::Message;

struct Loaded {
    bool ok = false;
    std::unique_ptr<FileType> record;
    FileELF* elf() const { return dynamic_cast<FileELF*>(record.get()); }
};

Loaded open(const QString& path, std::uint8_t fill = 0xFF)
{
    Loaded l;
    FileManager loader;
    l.ok = loader.Open(path.toStdWString(), l.record, fill, 0, 0);
    EXPECT_EQ(l.ok, l.record != nullptr);
    return l;
}

// objcopy wrote firmware.hex from firmware.elf; both loaded through the
// loader give the same segments.
TEST(ElfLoad, SegmentsEqualThoseOfTheHexImageObjcopyMade)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("firmware.elf"));
    Loaded hex = open(elfFixture("firmware.hex"));
    ASSERT_TRUE(elf.ok);
    ASSERT_TRUE(hex.ok);
    EXPECT_TRUE(messages.messages().empty());
    ASSERT_NE(elf.elf(), nullptr);
    EXPECT_EQ(elf.record->type, FileTypeElf);
    const Segments runs = segmentsOf(*elf.elf());
    EXPECT_EQ(runs, segmentsOf(*dynamic_cast<FileData*>(hex.record.get())));

    // Sorted by physical address; .data sits at its load address in flash,
    // not at its RAM address; the two tables 8 bytes apart are one segment.
    const std::uint32_t addresses[] = {0x08000000, 0x08000400, 0x08004010, 0x08006000};
    const std::uint32_t sizes[] = {0x92, 0xC, 0x30, 0x30};
    ASSERT_EQ(runs.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(runs[i].address, addresses[i]);
        EXPECT_EQ(runs[i].bytes.size(), sizes[i]);
    }
    // The lists stay as read.
    EXPECT_EQ(elf.elf()->programHeaders.size(), 5u);
    EXPECT_EQ(elf.elf()->sections.size(), 13u);
}

TEST(ElfLoad, GapsAreFilledWithTheFillByte)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("firmware.elf"), 0x5A);
    ASSERT_TRUE(elf.ok);
    const SegmentData& tables = elf.elf()->segments.at(3);
    ASSERT_EQ(tables.address, 0x08006000u);
    ASSERT_EQ(tables.size, 0x30u);
    const std::uint8_t* p = tables.data();
    EXPECT_EQ(ByteBuffer(p + 0x14, p + 0x18), (ByteBuffer{0x06, 0x00, 0xAA, 0xAA}));
    EXPECT_EQ(ByteBuffer(p + 0x18, p + 0x20), ByteBuffer(8, 0x5A));
    EXPECT_EQ(ByteBuffer(p + 0x20, p + 0x24), (ByteBuffer{0x01, 0x00, 0xBB, 0xBB}));
}

TEST(ElfLoad, OverlappingSegmentsLoadWithAWarning)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("overlap.elf"));
    ASSERT_TRUE(elf.ok);
    EXPECT_EQ(messages.messages(),
              (std::vector<Message>{
                  {Warning, L"Warning: File corrupted. Two or more segments defines the same memory zone"}}));
    ByteBuffer expected(16, 0x11);
    expected.insert(expected.end(), 32, 0x22);
    EXPECT_EQ(segmentsOf(*elf.elf()), (Segments{{0x08000000, expected}}));
}

// An object loads without segments: the ZVL command takes its sections.
TEST(ElfLoad, ObjectWithoutLoadableSegments)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("object.o"));
    ASSERT_TRUE(elf.ok);
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_EQ(elf.elf()->segmentCount(), 0u);
    EXPECT_EQ(elf.elf()->sections.size(), 14u);
}

// What readelf lists of a file's symbol tables, relocation tables with
// addends and notes, in its own order, read back from its text.
struct ReadelfTables {
    std::vector<ElfSymbol> symbols;
    // The texts that the symbols' names view.
    std::deque<std::string> names;
    // The relocation sections with addends, each with its entries.
    std::vector<std::pair<std::string, std::vector<ElfRelocation>>> relocations;
    std::vector<ElfNote> notes;
};

std::uint8_t symbolTypeNumber(const QString& name)
{
    const QStringList names = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
    const int index = names.indexOf(name);
    EXPECT_GE(index, 0) << name.toStdString();
    return static_cast<std::uint8_t>(index);
}

std::uint8_t bindNumber(const QString& name)
{
    const QStringList names = {"LOCAL", "GLOBAL", "WEAK"};
    const int index = names.indexOf(name);
    EXPECT_GE(index, 0) << name.toStdString();
    return static_cast<std::uint8_t>(index);
}

std::uint8_t visibilityNumber(const QString& name)
{
    const QStringList names = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
    const int index = names.indexOf(name);
    EXPECT_GE(index, 0) << name.toStdString();
    return static_cast<std::uint8_t>(index);
}

std::uint16_t sectionIndexNumber(const QString& text)
{
    if (text == QLatin1String("UND"))
        return 0;
    if (text == QLatin1String("ABS"))
        return 0xFFF1;
    if (text == QLatin1String("COM"))
        return 0xFFF2;
    bool ok = false;
    const std::uint16_t index = static_cast<std::uint16_t>(text.toUInt(&ok, 10));
    EXPECT_TRUE(ok) << text.toStdString();
    return index;
}

std::uint64_t hexNumber(const QString& text)
{
    bool ok = false;
    const std::uint64_t value = text.toULongLong(&ok, 16);
    EXPECT_TRUE(ok) << text.toStdString();
    return value;
}

ReadelfTables readelfTables(const QString& path)
{
    ReadelfTables tables;
    const ToolRun run = runTool(QStringLiteral("readelf"), {"-W", "-s", "-r", "-n", path}, QDir::tempPath());
    EXPECT_TRUE(run.finished);
    enum class Part { None, Symbols, Relocations, Notes } part = Part::None;
    for (const QString& line : QString::fromUtf8(run.output).split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (line.startsWith(QLatin1String("Symbol table '"))) {
            // Dynamic symbol tables are not read.
            part = line.contains(QLatin1String("'.symtab'")) ? Part::Symbols : Part::None;
        } else if (line.startsWith(QLatin1String("Relocation section '"))) {
            part = Part::Relocations;
            tables.relocations.push_back({line.section(QLatin1Char('\''), 1, 1).toStdString(), {}});
        } else if (line.contains(QLatin1String("Symbol's Name")) && !line.contains(QLatin1String("Addend"))) {
            // A table without addends is not read.
            tables.relocations.pop_back();
            part = Part::None;
        } else if (line.startsWith(QLatin1String("Displaying notes found in:"))) {
            part = Part::Notes;
        } else if (part == Part::Symbols && words.size() >= 7 && words[0].endsWith(QLatin1Char(':'))
                   && words[0] != QLatin1String("Num:")) {
            ElfSymbol s;
            s.value = hexNumber(words[1]);
            bool ok = false;
            s.size = words[2].toULongLong(&ok, 0);
            EXPECT_TRUE(ok);
            s.symbolType = symbolTypeNumber(words[3]);
            s.bind = bindNumber(words[4]);
            s.other = visibilityNumber(words[5]);
            s.sectionIndex = sectionIndexNumber(words[6]);
            s.name = tables.names.emplace_back(words.size() > 7 ? words[7].toStdString() : std::string());
            tables.symbols.push_back(s);
        } else if (part == Part::Relocations && words.size() >= 4 && words[0].size() == 8 && words[1].size() == 8) {
            ElfRelocation r;
            r.offset = hexNumber(words[0]);
            const std::uint64_t info = hexNumber(words[1]);
            r.symbol = static_cast<std::uint32_t>(info >> 8);
            r.relocationType = static_cast<std::uint8_t>(info & 0xFF);
            const int sign = words.indexOf(QLatin1String("+")) >= 0 ? words.indexOf(QLatin1String("+"))
                                                                     : words.indexOf(QLatin1String("-"));
            if (sign >= 0 && sign + 1 < words.size()) {
                const auto magnitude = static_cast<std::int64_t>(hexNumber(words[sign + 1]));
                r.addend = words[sign] == QLatin1String("-") ? -magnitude : magnitude;
            } else if (r.symbol == 0 && words.size() == 4) {
                // Without a symbol readelf shows the addend alone, after
                // the type, a negative one with its "-" in front.
                QString addend = words[3];
                const bool negative = addend.startsWith(QLatin1Char('-'));
                const auto magnitude = static_cast<std::int64_t>(hexNumber(negative ? addend.mid(1) : addend));
                r.addend = negative ? -magnitude : magnitude;
            } else {
                ADD_FAILURE() << "relocation line without an addend: " << line.toStdString();
            }
            tables.relocations.back().second.push_back(r);
        } else if (part == Part::Notes && words.size() >= 3 && words[1].startsWith(QLatin1String("0x"))) {
            // "Owner  Data size  Description", then the descriptor bytes.
            ElfNote n;
            n.name = words[0].toStdString();
            n.descriptorSize = static_cast<std::uint32_t>(hexNumber(words[1].mid(2)));
            // A note of an owner readelf knows shows its type by name and
            // its descriptor in words of its own.
            QString data;
            if (line.contains(QLatin1String("NT_GNU_BUILD_ID"))) {
                n.noteType = 3;
                const QString id = line.section(QLatin1String("Build ID:"), 1).trimmed();
                for (int i = 0; i + 1 < id.size(); i += 2)
                    data += id.mid(i, 2) + QLatin1Char(' ');
            } else {
                const QString type =
                    line.section(QLatin1String("Unknown note type: ("), 1).section(QLatin1Char(')'), 0, 0);
                EXPECT_TRUE(type.startsWith(QLatin1String("0x"))) << line.toStdString();
                n.noteType = static_cast<std::uint32_t>(hexNumber(type.mid(2)));
                data = line.section(QLatin1String("description data:"), 1);
            }
            for (const QString& byte : data.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                n.descriptor.push_back(static_cast<std::uint8_t>(hexNumber(byte)));
            tables.notes.push_back(n);
        }
    }
    return tables;
}

// A 32-bit object that the test assembles: symbols with sizes, every
// binding and visibility, a common symbol, a long name and a note.
const char kObjectSource[] = R"(
    .text
    .globl start
    .type start, @function
start:
    call helper
    movl $data_word, %eax
    ret
    .size start, .-start
    .weak soft
    .type soft, @function
    .hidden soft
soft:
    ret
    .size soft, 1
    .globl a_symbol_name_longer_than_any_short_text
    .internal a_symbol_name_longer_than_any_short_text
a_symbol_name_longer_than_any_short_text:
    nop
    .data
    .globl data_word
    .type data_word, @object
    .protected data_word
data_word:
    .long 0x12345678
    .size data_word, 4
    .comm shared_buffer, 64, 4
    .section .note.test, "a", @note
    .balign 4
    .long 5, 3, 0x1234
    .asciz "Test"
    .balign 4
    .byte 1, 2, 3
    .balign 4
)";

// A 32-bit shared library (x32) that the test links: its dynamic
// relocations name no symbol, and the linker adds a build-id note.
const char kLibrarySource[] = R"(
    .text
    .globl get
    .type get, @function
get:
    ret
    .size get, .-get
    .data
    .globl table
    .type table, @object
table:
    .long 1, 2
    .size table, 8
pointers:
    .long local_word
    .long local_word + 4
    .long table
local_word:
    .long 7
)";

// The loader fills the symbol, relocation (with addends) and note lists
// exactly as readelf lists them, for firmware (among it firmware whose
// local symbols share one name), objects of both byte orders, an object
// assembled here and a shared library linked here.
TEST(ElfLoad, TablesEqualWhatReadelfLists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& source : {std::make_pair("object32.s", kObjectSource), std::make_pair("library.s", kLibrarySource)}) {
        QFile file(dir.filePath(QString::fromLatin1(source.first)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(source.second);
    }
    expectToolSucceeds(QStringLiteral("as"), {"--32", "-o", "object32.o", "object32.s"}, dir.path());
    expectToolSucceeds(QStringLiteral("as"), {"--x32", "-o", "library.o", "library.s"}, dir.path());
    expectToolSucceeds(QStringLiteral("ld"),
                       {"-m", "elf32_x86_64", "-shared", "--build-id=sha1", "-o", "library.so", "library.o"},
                       dir.path());

    const QString files[] = {elfFixture("firmware.elf"),      elfFixture("object.o"),
                             elfFixture("object-be.o"),       dir.filePath("object32.o"),
                             dir.filePath("library.so"),      elfFixture("shared-name.elf"),
                             elfFixture("shared-helper.elf")};
    bool sawRelocationWithoutSymbol = false;
    bool sawBuildId = false;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        CapturedMessages messages;
        Loaded elf = open(path);
        ASSERT_TRUE(elf.ok);
        EXPECT_TRUE(messages.messages().empty());
        const FileELF& record = *elf.elf();
        const ReadelfTables expected = readelfTables(path);
        ASSERT_FALSE(expected.symbols.empty());

        ASSERT_EQ(record.symbols.size(), expected.symbols.size());
        for (std::size_t i = 0; i < expected.symbols.size(); ++i) {
            SCOPED_TRACE(i);
            const ElfSymbol& got = record.symbols[i];
            const ElfSymbol& want = expected.symbols[i];
            // readelf shows a section symbol without a name of its own
            // under its section's name.
            if (want.symbolType == 3 && got.name.empty() && want.sectionIndex < record.sections.size())
                EXPECT_EQ(record.sections[want.sectionIndex].name, want.name);
            else
                EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(got.size, want.size);
            EXPECT_EQ(got.symbolType, want.symbolType);
            EXPECT_EQ(got.bind, want.bind);
            EXPECT_EQ(got.other, want.other);
            EXPECT_EQ(got.sectionIndex, want.sectionIndex);
        }

        // A table whose entry size is 0 is not read (readelf guesses one).
        std::vector<ElfRelocation> relocations;
        for (const auto& table : expected.relocations) {
            const section_header* section = record.sectionNamed(table.first);
            ASSERT_NE(section, nullptr);
            if (section->entrySize != 0)
                relocations.insert(relocations.end(), table.second.begin(), table.second.end());
        }
        ASSERT_EQ(record.relocations.size(), relocations.size());
        for (std::size_t i = 0; i < relocations.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(record.relocations[i].offset, relocations[i].offset);
            EXPECT_EQ(record.relocations[i].symbol, relocations[i].symbol);
            EXPECT_EQ(record.relocations[i].relocationType, relocations[i].relocationType);
            EXPECT_EQ(record.relocations[i].addend, relocations[i].addend);
        }

        ASSERT_EQ(record.notes.size(), expected.notes.size());
        for (std::size_t i = 0; i < expected.notes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(record.notes[i].name, expected.notes[i].name);
            EXPECT_EQ(record.notes[i].noteType, expected.notes[i].noteType);
            EXPECT_EQ(record.notes[i].descriptorSize, expected.notes[i].descriptorSize);
            EXPECT_EQ(record.notes[i].descriptor, expected.notes[i].descriptor);
        }
        for (const ElfRelocation& r : record.relocations)
            sawRelocationWithoutSymbol = sawRelocationWithoutSymbol || r.symbol == 0;
        for (const ElfNote& n : record.notes)
            sawBuildId = sawBuildId || (n.name == "GNU" && n.noteType == 3 && n.descriptorSize == 20);
    }
    // The files above hold both kinds that readelf shows in words of its
    // own.
    EXPECT_TRUE(sawRelocationWithoutSymbol);
    EXPECT_TRUE(sawBuildId);
}

// Firmware from gcc and ld whose many local symbols share one name, which
// the linker writes once in the string table: it loads, every symbol has
// its name, and the names cost no more than the string table.
TEST(ElfLoad, LocalSymbolsSharingOneNameLoad)
{
    const struct {
        const char* fixture;
        std::size_t nameLength;
        std::size_t copies;
    } cases[] = {{"shared-name.elf", 193, 400}, {"shared-helper.elf", 120, 1500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const QString path = elfFixture(c.fixture);
        const std::uint64_t fileSize = static_cast<std::uint64_t>(QFileInfo(path).size());
        CapturedMessages messages;
        std::uint64_t peak = 0;
        {
            HeapPeak heap;
            Loaded elf = open(path);
            ASSERT_TRUE(elf.ok);
            EXPECT_TRUE(messages.messages().empty());
            std::map<std::string_view, std::size_t> named;
            for (const ElfSymbol& s : elf.elf()->symbols)
                ++named[s.name];
            const auto longest = std::max_element(named.begin(), named.end(), [](const auto& a, const auto& b) {
                return a.first.size() < b.first.size();
            });
            ASSERT_NE(longest, named.end());
            EXPECT_EQ(longest->first.size(), c.nameLength);
            EXPECT_EQ(longest->second, c.copies);
            // Their names alone, copied for each symbol, would pass the
            // file's size.
            EXPECT_GT(c.nameLength * c.copies, fileSize);
            ASSERT_TRUE(elf.elf()->symbolNames);
            EXPECT_LE(elf.elf()->symbolNames->size(), fileSize);
            peak = heap.peak();
        }
        if (HeapPeak::available()) {
            EXPECT_LE(peak, 8 * fileSize);
        }
    }
}

// Tables laid over the same bytes would ask for memory beyond the file's
// size, far beyond when laid many times: such a file is refused as damaged,
// from the second table over the same bytes on.
TEST(ElfLoad, TablesOverTheSameBytesAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray object = readFile(elfFixture("object.o"));
    const auto le32 = [&](const QByteArray& b, int at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at]))
               | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8
               | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16
               | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
    };
    const auto put32 = [](QByteArray& b, int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const int shoff = static_cast<int>(le32(object, 0x20));
    constexpr int kShdr = 40;
    constexpr int kSymtab = 11;
    constexpr int kNotes = 9;

    // Every other section a copy of the symbol table's header.
    QByteArray manyTables = object;
    for (int i = 1; i < 14; ++i) {
        if (i != kSymtab && i != 12 && i != 13)
            manyTables.replace(shoff + i * kShdr, kShdr, object.mid(shoff + kSymtab * kShdr, kShdr));
    }
    // One other section a copy of the symbol table's header: the two
    // tables together still hold less than the file.
    QByteArray twoTables = object;
    twoTables.replace(shoff + 1 * kShdr, kShdr, object.mid(shoff + kSymtab * kShdr, kShdr));
    ASSERT_LT(2 * le32(object, shoff + kSymtab * kShdr + 20), static_cast<std::uint32_t>(object.size()));
    // The note section made as long as the whole file from its start.
    QByteArray longNotes = object;
    const std::uint32_t notesAt = le32(object, shoff + kNotes * kShdr + 16);
    put32(longNotes, shoff + kNotes * kShdr + 20, static_cast<std::uint32_t>(object.size()) - notesAt);
    put32(longNotes, shoff + kSymtab * kShdr + 16, notesAt);

    for (const auto& c : {std::make_pair("many.o", manyTables), std::make_pair("two.o", twoTables),
                          std::make_pair("notes.o", longNotes)}) {
        SCOPED_TRACE(c.first);
        const QString path = dir.filePath(QString::fromLatin1(c.first));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.second);
        file.close();
        CapturedMessages messages;
        EXPECT_FALSE(open(path).ok);
        EXPECT_EQ(messages.messages(),
                  (std::vector<Message>{{Error, L"Error: " + path.toStdWString() + L" is an invalid ELF file"}}));
    }
}

// An executable whose `count` loadable program headers all cover the same
// `size` bytes at 0x08000000.
QByteArray sameBytesManyTimes(int count, int size)
{
    QByteArray b = elf32Header(static_cast<std::uint16_t>(count));
    const std::uint32_t data = 52 + 32 * static_cast<std::uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        for (std::uint32_t v : {1u, data, 0x08000000u, 0x08000000u, std::uint32_t(size), std::uint32_t(size), 5u, 4u})
            putLittleEndian(b, v, 4);
    }
    for (int i = 0; i < size; ++i)
        b.append(static_cast<char>(i * 7));
    return b;
}

// Loadable segments view the file's bytes: many program headers over the
// same bytes keep the heap in use within a small multiple of the file.
TEST(ElfLoad, ManyHeadersOverTheSameBytesCostASmallMultipleOfTheFile)
{
    if (!HeapPeak::available())
        GTEST_SKIP() << "needs the sanitizer allocator";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("same.elf");
    const QByteArray bytes = sameBytesManyTimes(2000, 0x4000);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    CapturedMessages messages;
    std::uint64_t peak = 0;
    {
        HeapPeak heap;
        Loaded elf = open(path);
        ASSERT_TRUE(elf.ok);
        const Segments runs = segmentsOf(*elf.elf());
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].address, 0x08000000u);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        EXPECT_EQ(runs[0].bytes, ByteBuffer(data + bytes.size() - 0x4000, data + bytes.size()));
        peak = heap.peak();
    }
    EXPECT_LE(peak, 8u * static_cast<std::uint64_t>(bytes.size()));
}

// Every ELF suffix goes to the ELF reader, whatever its case; ".so" does
// too (".o" matches it first, with the same reader).
TEST(ElfLoad, SuffixesChooseTheElfReader)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* name : {"app.elf", "APP.ELF", "app.axf", "main.o", "lib.so", "a.out"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(elfFixture("firmware.elf"), path));
        CapturedMessages messages;
        Loaded elf = open(path);
        ASSERT_TRUE(elf.ok);
        ASSERT_NE(elf.elf(), nullptr);
        EXPECT_EQ(elf.elf()->segmentCount(), 4u);
        EXPECT_TRUE(messages.messages().empty());
    }
}

TEST(ElfLoad, RefusedFilesHandOutNoRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = dir.filePath("notes.elf");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an ELF file\n");
    file.close();

    CapturedMessages messages;
    EXPECT_FALSE(open(text).ok);
    EXPECT_FALSE(open(elfFixture("tiny64.o")).ok);
    EXPECT_EQ(messages.messages(),
              (std::vector<Message>{{Error, L"Error: " + text.toStdWString() + L" is an invalid ELF file"},
                                    {Error, L"Error: 64-bit ELF files are not supported"}}));
}

// A loadable segment occupies its memory size from its load address, its
// file bytes first: up to 0xFFFFFFFF it loads, one byte further it would
// wrap to address 0 and is refused with one line that names it.
TEST(ElfLoad, LoadSegmentsEndWithinTheAddressSpace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray sixteen = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
    const struct {
        const char* label;
        std::uint32_t paddr;
        QByteArray bytes;
        std::uint32_t memsz;
        std::wstring refusal; // empty: the segment loads at paddr
    } cases[] = {
        {"last 16 bytes", 0xFFFFFFF0, sixteen, 16, L""},
        {"last byte", 0xFFFFFFFF, sixteen.left(1), 1, L""},
        {"two bytes from the last address", 0xFFFFFFFF, sixteen.left(2), 2,
         L"load segment of top.elf at 0xFFFFFFFF with 2 bytes runs past address 0xFFFFFFFF"},
        {"file bytes past the end", 0xFFFFFFF8, sixteen, 16,
         L"load segment of top.elf at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"},
        {"memory size past the end", 0xFFFFFFF0, sixteen, 0x20,
         L"load segment of top.elf at 0xFFFFFFF0 with 32 bytes runs past address 0xFFFFFFFF"},
        {"memory size of 4 GiB less one", 0x08000000, sixteen, 0xFFFFFFFF,
         L"load segment of top.elf at 0x8000000 with 4294967295 bytes runs past address 0xFFFFFFFF"},
    };
    const QString path = dir.filePath("top.elf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(oneSegmentElf(c.paddr, c.bytes, c.memsz));
        file.close();
        CapturedMessages messages;
        Loaded elf = open(path);
        if (c.refusal.empty()) {
            ASSERT_TRUE(elf.ok);
            EXPECT_EQ(segmentsOf(*elf.elf()),
                      (Segments{{c.paddr, ByteBuffer(c.bytes.begin(), c.bytes.end())}}));
            EXPECT_TRUE(messages.messages().empty());
        } else {
            EXPECT_FALSE(elf.ok);
            EXPECT_EQ(messages.messages(), (std::vector<Message>{{Error, L"Error: " + c.refusal}}));
        }
    }
}

TEST(ElfLoad, SectionBytesThroughTheLoader)
{
    CapturedMessages messages;
    ByteBuffer bytes;
    EXPECT_EQ(FileManager::GetDataFromSection(elfFixture("object.o").toStdString(), ".dup", bytes), 4);
    EXPECT_EQ(bytes, (ByteBuffer{1, 2, 3, 4}));
    EXPECT_EQ(FileManager::GetDataFromSection(elfFixture("object.o").toStdString(), ".none", bytes), -1);
    EXPECT_EQ(messages.messages(),
              (std::vector<Message>{{Error, L"Error: .none does not name a section in this file"}}));
}

} // namespace
