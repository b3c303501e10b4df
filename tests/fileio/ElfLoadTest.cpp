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

TEST(ElfLoad, ObjectWithoutLoadableSegments)
{
    CapturedMessages messages;
    Loaded elf = open(elfFixture("object.o"));
    ASSERT_TRUE(elf.ok);
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_EQ(elf.elf()->segmentCount(), 0u);
    EXPECT_EQ(elf.elf()->sections.size(), 14u);
    EXPECT_EQ(elf.elf()->symbols.size(), 21u);
    EXPECT_EQ(elf.elf()->relocations.size(), 3u);
    EXPECT_EQ(elf.elf()->notes.size(), 2u);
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
