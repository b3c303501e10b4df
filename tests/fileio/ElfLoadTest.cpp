#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "ElfFixtures.h"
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

// Loading firmware needs neither symbols, relocations nor notes: they are
// decoded only when a caller asks, so that many table sections over the
// same bytes cost nothing at load.
TEST(ElfLoad, TablesAreNotDecodedForFirmware)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("firmware.elf"));
    ASSERT_TRUE(elf.ok);
    EXPECT_TRUE(elf.elf()->symbols.empty());
    EXPECT_TRUE(elf.elf()->relocations.empty());
    EXPECT_TRUE(elf.elf()->notes.empty());
    EXPECT_EQ(elf.elf()->sections.size(), 13u);
}

// An executable whose `count` loadable program headers all cover the same
// `size` bytes at 0x08000000.
QByteArray sameBytesManyTimes(int count, int size)
{
    QByteArray b;
    auto put = [&b](std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    b.append("\x7F" "ELF\x01\x01\x01", 7);
    b.append(QByteArray(9, '\0'));
    put(2, 2);  // e_type: executable
    put(40, 2); // e_machine
    put(1, 4);  // e_version
    put(0, 4);  // e_entry
    put(52, 4); // e_phoff
    put(0, 4);  // e_shoff
    put(0, 4);  // e_flags
    put(52, 2); // e_ehsize
    put(32, 2); // e_phentsize
    put(static_cast<std::uint32_t>(count), 2);
    put(40, 2); // e_shentsize
    put(0, 2);  // e_shnum
    put(0, 2);  // e_shstrndx
    const std::uint32_t data = 52 + 32 * static_cast<std::uint32_t>(count);
    for (int i = 0; i < count; ++i) {
        for (std::uint32_t v : {1u, data, 0x08000000u, 0x08000000u, std::uint32_t(size), std::uint32_t(size), 5u, 4u})
            put(v, 4);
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
