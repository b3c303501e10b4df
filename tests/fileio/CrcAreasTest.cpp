// CRC-32 and the CRC table written into a firmware file
// (FileManager::MultipleCRC): known answers, the table's place and words
// for each kind of file, and the refusals that leave the file as it was.
#include "LoaderTestSupport.h"

#include <cstring>

#include <unistd.h>

#include "Crc32.h"
#include "ElfFixtures.h"
#include "ExternalTool.h"
#include "IntelHexRecord.h"
#include "LittleEndianFields.h"
#include "SegmentBytes.h"
#include "TestFirmware.h"

namespace {

// The expected values are the standard CRC-32 check values, the same CRC that zlib computes. The
// empty string gives 0 because the initial value and the final inversion cancel when no byte is
// processed.
TEST(Crc32, KnownAnswers)
{
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"", 0},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(CRC32(reinterpret_cast<const std::uint8_t*>(c.first.data()), c.first.size()), c.second);
    }
    // Entry 0 is zero because a zero index brings in no polynomial bits. Entries 1 and 255 are
    // those of the standard reflected CRC-32 table, so a table built for another polynomial or bit
    // order fails here.
    EXPECT_EQ(poly8_lookup[0], 0u);
    EXPECT_EQ(poly8_lookup[1], 0x77073096u);
    EXPECT_EQ(poly8_lookup[255], 0x2D02EF8Du);
}

class CrcAreasTest : public LoaderTest {
protected:
    // zlib's CRC-32 of the file, from Debian's Python.
    std::uint32_t zlibCrc(const QString& name, int length)
    {
        // The reference CRC comes from a separate process rather than from CRC32, so the raw-image
        // test does not check the loader against itself. Python reads only the first `length`
        // bytes. If the run fails, the EXPECT records it and empty output parses to 0, so the test
        // goes on with a wrong CRC instead of stopping.
        const ToolRun run = runTool("/usr/bin/python3",
                                    {"-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read(int(sys.argv[2]))))",
                                     name, QString::number(length)},
                                    dir.path());
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        return static_cast<std::uint32_t>(run.output.trimmed().toULongLong());
    }

    // The operation's first message, then `then`.
    static std::vector<Message> started(const std::vector<Message>& then = {})
    {
        // In every test below the expected message list begins with this banner, whether the call
        // succeeds or is refused.
        std::vector<Message> all{{Success, L"CRC Tool v1.0\n"}};
        all.insert(all.end(), then.begin(), then.end());
        return all;
    }
};

// A flash of 0x10000 bytes cut into 0x4000-byte slices gives 4 slices, so a 16-byte table at
// offset 0x10000 - 16 = 0xFFF0. The raw file grows from 0x4000 bytes to the whole flash, and only
// slice 0 holds data.
TEST_F(CrcAreasTest, RawImageGetsItsTableAtTheEndOfTheFlash)
{
    const QByteArray image = firmware(0x4000, 11);
    write("fw.bin", image);
    const std::uint32_t crc = zlibCrc("fw.bin", 0x4000);
    // Cleared here so the comparison below starts from the messages of MultipleCRC alone.
    captured.clear();

    ASSERT_TRUE(loader.MultipleCRC(wpath("fw.bin"), 0x08000000, 0x08010000, 0x4000, 0xEE));
    EXPECT_EQ(captured.messages(),
              started({{Warning, L"Warning: The file fw.bin already exists, it will be overwritten"},
                       {Success, L"CRCs area injected successfully"}}));

    // Four slices: a table of four words in the last 16 bytes of the flash;
    // the first holds the file's CRC, the others and the gap hold the fill.
    const QByteArray written = readFile(path("fw.bin"));
    ASSERT_EQ(written.size(), 0x10000);
    EXPECT_EQ(written.left(0x4000), image);
    EXPECT_EQ(written.mid(0x4000, 0xC000 - 16), QByteArray(0xC000 - 16, '\xee'));
    EXPECT_EQ(le32(written, 0xFFF0), crc);
    EXPECT_EQ(written.mid(0xFFF4), QByteArray(12, '\xee'));
}

TEST_F(CrcAreasTest, HexAndSrecordFilesGetTheTableAsASegment)
{
    // Two segments: one over a slice and a little (padded with zeros to a
    // whole word), one at the start of slice 2.
    const QByteArray first = firmware(0x4002, 21);
    const QByteArray second = firmware(100, 22);
    write("parts.bin", first + QByteArray(2, '\0'));
    // The first 0x4000 bytes are slice 0. The 2 bytes past them fall into slice 1, where with
    // their 2 zero bytes they make the 4-byte input of crc1.
    const std::uint32_t crc0 = zlibCrc("parts.bin", 0x4000);
    write("tail.bin", first.mid(0x4000) + QByteArray(2, '\0'));
    const std::uint32_t crc1 = zlibCrc("tail.bin", 4);
    write("second.bin", second);
    // Segment 2 starts 0x8000 past the flash start, which is 2 * 0x4000, so its 100 bytes (already
    // whole words) give word 2. Slice 3 holds nothing, and its word keeps the fill 0x5A.
    const std::uint32_t crc2 = zlibCrc("second.bin", 100);

    // The words are laid out lowest byte first, at 0x0800FFF0, the flash end minus 4 words.
    ByteBuffer table(16, 0x5A);
    for (int i = 0; i < 4; ++i) {
        table[i] = static_cast<std::uint8_t>(crc0 >> (8 * i));
        table[4 + i] = static_cast<std::uint8_t>(crc1 >> (8 * i));
        table[8 + i] = static_cast<std::uint8_t>(crc2 >> (8 * i));
    }
    // The reloaded first segment is 0x4004 bytes, so the zero padding stays in the rewritten file
    // as well as in the CRC input.
    const Segments expected = {{0x08000000u, toBuffer(first + QByteArray(2, '\0'))},
                               {0x08008000u, toBuffer(second)},
                               {0x0800FFF0u, table}};

    // The same two-segment record is saved once as Intel HEX and once as S-record, so table
    // insertion is checked for both text formats.
    for (const char* name : {"fw.hex", "fw.srec"}) {
        SCOPED_TRACE(name);
        FileData record(FileTypeIntelHex);
        record.segments.push_back(segmentOf(0x08000000, toBuffer(first)));
        record.segments.push_back(segmentOf(0x08008000, toBuffer(second)));
        ASSERT_TRUE(QString(name).endsWith(".hex") ? loader.SaveHexFile(record, wpath(name))
                                                   : loader.SaveSrecFile(record, wpath(name)));
        captured.clear();
        ASSERT_TRUE(loader.MultipleCRC(wpath(name), 0x08000000, 0x08010000, 0x4000, 0x5A));
        EXPECT_EQ(captured.messages().back(), (Message{Success, L"CRCs area injected successfully"}));
        auto reloaded = open(name);
        ASSERT_TRUE(loaded);
        // Comparing whole segment lists also checks that the table is a third segment of its own,
        // neither merged with the data nor padded out to the flash end as in the raw case.
        EXPECT_EQ(segmentsOf(*asData(reloaded)), expected);
        // objcopy reads the rewritten file too.
        expectToolSucceeds("objcopy", {"-I", QString(name).endsWith(".hex") ? "ihex" : "srec", "-O", "binary", name,
                                       "check.bin"},
                           dir.path());
    }
}

TEST_F(CrcAreasTest, ElfFileGetsATableSection)
{
    write("fw.elf", readFile(elfFixture("firmware.elf")));
    auto before = open("fw.elf");
    ASSERT_TRUE(loaded);
    captured.clear();

    // 16-byte slices over 64 KiB: 4096 words from 0x0800C000.
    ASSERT_TRUE(loader.MultipleCRC(wpath("fw.elf"), 0x08000000, 0x08010000, 16, 0xFF));
    EXPECT_EQ(captured.messages(), started({{Warning, L"Warning: The ELF file will be overwritten"},
                                            {Success, L"CRCs area injected successfully"}}));

    // readelf reads every header of the rewritten file. It must print nothing on stderr and no
    // warning, so the offsets and sizes written for the new section have to stay consistent.
    const ToolRun readelf = runTool("readelf", {"-a", "-W", "fw.elf"}, dir.path());
    EXPECT_EQ(readelf.errors.toStdString(), "");
    EXPECT_FALSE(readelf.output.contains("Warning"));

    auto after = open("fw.elf");
    ASSERT_TRUE(loaded);
    const auto* elf = dynamic_cast<const FileELF*>(after.get());
    ASSERT_TRUE(elf);
    // The table is appended as the last section and as the last segment, placed at the flash end
    // minus its 0x4000 bytes.
    EXPECT_EQ(elf->sections.back().name, "CRCs area");
    const SegmentData& table = asData(after)->segments.back();
    ASSERT_EQ(table.address, 0x0800C000u);
    ASSERT_EQ(table.size, 0x4000u);

    // The words of each in-range segment (padded with zeros to whole words)
    // at (address - flash start) / 16 * 4; every other byte is the fill.
    ByteBuffer want(0x4000, 0xFF);
    for (const SegmentData& s : asData(before)->segments) {
        ByteBuffer bytes = s.bytes();
        bytes.resize((bytes.size() + 3) / 4 * 4, 0);
        std::size_t slot = (s.address - 0x08000000u) / 16 * 4;
        for (std::size_t at = 0; at < bytes.size(); at += 16, slot += 4) {
            // The last chunk of a segment can be shorter than 16 bytes. A 0x92-byte segment pads
            // to 0x94, which gives nine full slices and a last CRC over 4 bytes only, not over 16
            // bytes with fill.
            const std::uint32_t crc = CRC32(bytes.data() + at, std::min<std::size_t>(16, bytes.size() - at));
            for (int i = 0; i < 4; ++i)
                want[slot + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        }
    }
    EXPECT_EQ(table.bytes(), want);
}

TEST_F(CrcAreasTest, RefusalsLeaveTheFileAsItWas)
{
    const QByteArray word = QByteArray::fromHex("01020304");
    // start.hex holds one word at 0x08000100, which is 0x100 into the flash and so not on a 0x4000
    // slice start. high.hex holds its word at 0x20000000, outside the range, which gives a warning
    // instead of an error. flash.bin fills all 0x10000 bytes, including the last 16 where the
    // table would go.
    const QByteArray hex = hexRecord(4, 0, QByteArray::fromHex("0800")) + hexRecord(0, 0x0100, word) + ":00000001FF\n";
    const QByteArray highHex = hexRecord(4, 0, QByteArray::fromHex("2000")) + hexRecord(0, 0, word) + ":00000001FF\n";
    write("flash.bin", firmware(0x10000, 3));
    write("start.hex", hex);
    write("high.hex", highHex);
    write("layout.tsv", "a\t1\tb\tc\td\t2\te\n");
    write("object.o", readFile(elfFixture("object.o")));
    struct Case {
        const char* what;
        QString name;
        std::uint32_t start, end, slice;
        std::vector<Message> messages;
    };
    const auto refused = [](const std::wstring& text) { return started({error(text)}); };
    const std::vector<Message> nothingInRange =
        started({{Warning, L"Warning: No segments located in the specified range, firmware file not modified"}});
    // In the fourth case 0x1000 is not a multiple of 0x2000 either, yet the expected message is
    // the size one. 0x3000 is refused because 0x10000 is not a whole number of 0x3000 slices.
    const std::vector<Case> cases = {
        {"slice size 0", "start.hex", 0x08000000, 0x08010000, 0, refused(L"The slice size is invalid")},
        {"slice of 2 bytes", "start.hex", 0x08000000, 0x08010000, 2, refused(L"The slice size is invalid")},
        {"flash not a multiple of the slice", "start.hex", 0x08000000, 0x08010000, 0x3000,
         refused(L"The slice size is invalid")},
        {"slice larger than the flash", "start.hex", 0x08000000, 0x08001000, 0x2000,
         refused(L"The slice size is larger than the flash size")},
        {"empty flash range", "start.hex", 0x08001000, 0x08001000, 0x100,
         refused(L"The flash end address must lie above the flash start address")},
        {"reversed flash range", "start.hex", 0x08010000, 0x08000000, 0x100,
         refused(L"The flash end address must lie above the flash start address")},
        {"segment not on a slice start", "start.hex", 0x08000000, 0x08010000, 0x4000,
         refused(L"The segment 1 of 1 does not start at the beginning of a flash slice")},
        {"image reaching into the table", "flash.bin", 0x08000000, 0x08010000, 0x4000,
         refused(L"The segment 1 of 1 overlaps the CRC table")},
        {"not a firmware file", "layout.tsv", 0x08000000, 0x08010000, 0x4000, refused(L"Wrong file format")},
        {"ELF file without segments", "object.o", 0x08000000, 0x08010000, 0x4000,
         refused(L"No segments in this file")},
        {"missing file", "missing.hex", 0x08000000, 0x08010000, 0x4000,
         refused(L"The file missing.hex does not exist, please check the file's path")},
        {"nothing in the range", "high.hex", 0x08000000, 0x08010000, 0x4000, nothingInRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        // A missing file has no bytes to compare. For each existing file, the bytes read before
        // the call must be identical after it.
        const QByteArray before = QFile::exists(path(c.name)) ? readFile(path(c.name)) : QByteArray();
        EXPECT_FALSE(loader.MultipleCRC(wpath(c.name), c.start, c.end, c.slice, 0xFF));
        EXPECT_EQ(captured.messages(), c.messages);
        if (!before.isEmpty()) {
            EXPECT_EQ(readFile(path(c.name)), before);
        }
    }
}

// The slices count from the flash start, not from address 0.
TEST_F(CrcAreasTest, SlicesCountFromTheFlashStart)
{
    // 0x08003000 is 0x2000 past the flash start of 0x08001000, exactly one 0x2000 slice, so it
    // lands in word 1. Counted from address 0, it would sit at 1.5 slices and be refused as not on
    // a slice start.
    write("fw.hex", hexRecord(4, 0, QByteArray::fromHex("0800")) + hexRecord(0, 0x3000, QByteArray::fromHex("01020304")) + ":00000001FF\n");
    // A flash of 0x6000 bytes in 0x2000 slices gives 3 words, a 12-byte table at 0x08007000 - 12 =
    // 0x08006FF4. Words 0 and 2 keep the fill 0xFF.
    ASSERT_TRUE(loader.MultipleCRC(wpath("fw.hex"), 0x08001000, 0x08007000, 0x2000, 0xFF));
    auto reloaded = open("fw.hex");
    ASSERT_TRUE(loaded);
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    const std::uint32_t crc = CRC32(bytes, 4);
    ByteBuffer table(12, 0xFF);
    for (int i = 0; i < 4; ++i)
        table[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    EXPECT_EQ(segmentsOf(*asData(reloaded)),
              (Segments{{0x08003000u, {1, 2, 3, 4}}, {0x08006FF4u, table}}));
}

// A file that cannot be written: without write permission, or, for root,
// with the immutable attribute.
TEST_F(CrcAreasTest, ReadOnlyFileIsRefusedWithoutEndingTheProcess)
{
    const QByteArray hex = hexRecord(4, 0, QByteArray::fromHex("0800")) + hexRecord(0, 0, QByteArray::fromHex("01020304"))
                           + ":00000001FF\n";
    write("fw.hex", hex);
    struct Unlock {
        QString file;
        // Clears the immutable attribute when the test ends, also after a failed assertion, since
        // an immutable file cannot be deleted with the temporary directory.
        ~Unlock() { runTool("chattr", {"-i", file}, "."); }
    };
    std::unique_ptr<Unlock> unlock;
    // Root ignores permission bits, so only the immutable attribute stops the write there. If
    // chattr fails, for example on a file system without that attribute, the test is skipped.
    if (::geteuid() == 0) {
        if (runTool("chattr", {"+i", path("fw.hex")}, dir.path()).exitCode != 0)
            GTEST_SKIP() << "no way to make a file read-only for root here";
        unlock.reset(new Unlock{path("fw.hex")});
    } else {
        // Owner read only, with no write bit, for a normal user.
        ASSERT_TRUE(QFile::setPermissions(path("fw.hex"), QFile::ReadOwner));
    }
    EXPECT_FALSE(loader.MultipleCRC(wpath("fw.hex"), 0x08000000, 0x08010000, 0x4000, 0xFF));
    // The leading space is part of the expected text, and the error follows the banner directly.
    EXPECT_EQ(captured.messages(), started({error(L" File is Read Only")}));
    EXPECT_EQ(readFile(path("fw.hex")), hex);
}

} // namespace
