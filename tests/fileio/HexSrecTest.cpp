// Intel HEX and S-record files: files written by objcopy and srec_cat, the
// line reader's runs and errors, and the records that Open builds.
#include "LoaderTestSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include <QList>
#include <QStandardPaths>
#include <QStringList>

#include "ExternalTool.h"
#include "HeapPeak.h"
#include "HexSrecParser.h"
#include "IntelHexRecord.h"
#include "SRecordText.h"
#include "SegmentBytes.h"
#include "TestFirmware.h"

namespace {

QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

QByteArray bytesFrom(int first, int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char(first + i));
    return b;
}

std::vector<Message> syntaxError(const char* name, int line, const std::wstring& text)
{
    return {error(L"\nParsing fail"),
            error(L"In line " + std::to_wstring(line) + L" of " + QString(name).toStdWString() + L" :"), error(text)};
}

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

Message warning(const std::wstring& text)
{
    return {Warning, L"Warning: " + text};
}

// Whether every tool named is on the PATH; the tests that write their
// files with them skip without.
bool toolsFound(const QStringList& tools, QString& missing)
{
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            missing = tool;
            return false;
        }
    }
    return true;
}

class HexSrecTest : public LoaderTest {
protected:
    void run(const QString& program, const QStringList& arguments)
    {
        expectToolSucceeds(program, arguments, dir.path());
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    // Loads `name` and returns its segments as (address, bytes) pairs.
    Segments segmentsOf(const QString& name, std::uint8_t fill = 0xFF)
    {
        Segments out;
        auto record = open(name, fill);
        EXPECT_TRUE(loaded) << name.toStdString();
        if (!record)
            return out;
        for (const SegmentData& s : asData(record)->segments) {
            EXPECT_TRUE(s.isValid());
            out.push_back({s.address, s.bytes()});
        }
        return out;
    }

    // Each case written and loaded: exactly its segments, not a word said.
    void expectEachLoadsSilently(const std::vector<struct LoadCase>& cases);
};

TEST_F(HexSrecTest, FilesWrittenByObjcopyAndSrecCatLoadToTheBinary)
{
    // 74 KiB from 0x0800F000: the data crosses two 64 KiB boundaries.
    const QByteArray image = firmware(0x12345, 7);
    write("fw.bin", image);
    run("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x0800F000", "fw.bin", "objcopy.hex"});
    run("objcopy", {"-I", "binary", "-O", "srec", "--change-addresses", "0x0800F000", "fw.bin", "objcopy.srec"});
    run("objcopy", {"-I", "binary", "-O", "srec", "--srec-len=64", "--change-addresses", "0x0800F000", "fw.bin",
                    "objcopy64.s19"});
    run("srec_cat", {"fw.bin", "-binary", "-offset", "0x0800F000", "-o", "srec_cat.hex", "-intel"});
    run("srec_cat", {"fw.bin", "-binary", "-offset", "0x0800F000", "-o", "srec_cat.srec", "-motorola"});
    run("srec_cat",
        {"fw.bin", "-binary", "-offset", "0x0800F000", "-o", "srec_cat64.hex", "-intel", "-obs=64"});
    // Windows line ends, a header and the start address records.
    run("srec_cat", {"fw.bin", "-binary", "-offset", "0x0800F000", "-o", "crlf.hex", "-intel", "-CRLF",
                     "-execution-start-address", "0x0800F101"});
    run("srec_cat", {"fw.bin", "-binary", "-offset", "0x0800F000", "-o", "crlf.srec", "-motorola", "-CRLF",
                     "-header", "fw", "-execution-start-address", "0x0800F101"});
    run("objcopy", {"-I", "binary", "-O", "srec", "--srec-forceS3", "--change-addresses", "0x0800F000",
                    "--set-start", "0x0800F101", "fw.bin", "forceS3.srec"});

    const Segments expected = {{0x0800F000u, toBuffer(image)}};
    for (const char* name : {"objcopy.hex", "objcopy.srec", "objcopy64.s19", "srec_cat.hex", "srec_cat.srec",
                             "srec_cat64.hex", "crlf.hex", "crlf.srec", "forceS3.srec"}) {
        SCOPED_TRACE(name);
        // The same file saved by an editor that adds a byte order mark, and
        // one whose last line lost its line end.
        const QByteArray text = read(name);
        const QString suffix = QString(name).section('.', -1);
        write("bom." + suffix, kByteOrderMark + text);
        write("cut." + suffix, text.left(text.size() - (text.endsWith("\r\n") ? 2 : 1)));
        for (const QString& variant : {QString(name), "bom." + suffix, "cut." + suffix}) {
            SCOPED_TRACE(variant.toStdString());
            captured.clear();
            EXPECT_EQ(segmentsOf(variant), expected);
            EXPECT_TRUE(captured.messages().empty());
        }
    }
}

// Segment (02) records, the S5 count of srec_cat, and S1, S2 and S3 records
// in one file where the data crosses 64 KiB and 16 MiB.
TEST_F(HexSrecTest, SegmentRecordsAndMixedAddressLengthsFromTheTools)
{
    const QByteArray low = firmware(0x12345, 8);
    const QByteArray a = firmware(0x100, 9), b = firmware(0x100, 10);
    write("low.bin", low);
    write("a.bin", a);
    write("b.bin", b);
    run("srec_cat", {"low.bin", "-binary", "-offset", "0x1F000", "-o", "segment.hex", "-intel", "-address-length=3",
                     "-execution-start-address", "0x1F101"});
    run("srec_cat", {"a.bin", "-binary", "-offset", "0xFF80", "b.bin", "-binary", "-offset", "0xFFFF80", "-o",
                     "mixed.srec", "-motorola", "-execution-start-address", "0x08000101"});
    run("objcopy", {"-I", "srec", "-O", "srec", "mixed.srec", "mixed.s19"});
    ASSERT_TRUE(read("segment.hex").contains("\n:02000002"));
    const QByteArray mixed = read("mixed.srec");
    ASSERT_TRUE(mixed.contains("\nS1") && mixed.contains("\nS2") && mixed.contains("\nS3") && mixed.contains("\nS5"));
    const Segments twoRegions = {{0xFF80u, toBuffer(a)}, {0xFFFF80u, toBuffer(b)}};
    const std::vector<std::pair<const char*, Segments>> cases = {
        {"segment.hex", {{0x1F000u, toBuffer(low)}}}, {"mixed.srec", twoRegions}, {"mixed.s19", twoRegions}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        captured.clear();
        EXPECT_EQ(segmentsOf(c.first), c.second);
        EXPECT_TRUE(captured.messages().empty());
    }
}

TEST_F(HexSrecTest, S1AndS2AddressesFromSrecCat)
{
    const QByteArray small = firmware(0x300, 3);
    const QByteArray large = firmware(0x14000, 4);
    write("small.bin", small);
    write("large.bin", large);
    run("srec_cat", {"small.bin", "-binary", "-offset", "0x1200", "-o", "small.s19", "-motorola"});
    run("srec_cat", {"large.bin", "-binary", "-offset", "0x20000", "-o", "large.srec", "-motorola"});
    EXPECT_EQ(segmentsOf("small.s19"), (Segments{{0x1200u, toBuffer(small)}}));
    EXPECT_EQ(segmentsOf("large.srec"), (Segments{{0x20000u, toBuffer(large)}}));
}

struct Region {
    std::uint32_t address;
    QByteArray bytes;
};

struct SeamCase {
    const char* label;
    std::vector<Region> regions;
    // The record types that meet at the seam in srec_cat's file.
    char before, after;
};

// 16 bytes that, read after an S1 record's 2-byte address as the rest of a
// 4-byte one, give 0x0100 and 14 bytes of data.
QByteArray startingWith0100()
{
    return QByteArray::fromHex("0100") + firmware(14, 21);
}

// srec_cat gives each record the shortest address field that holds it, so
// a file with data below and above 64 KiB or 16 MiB changes its record type
// at the seam. Where a run ends at an address equal to the upper bytes of
// the next region's start (or a record's bytes read with the longer field
// run up to the next region), a record read with its neighbour's field
// length continues the data as well: the file, as written, must load all
// the same, as must objcopy's copies of it (one type throughout). Beside
// each, the same file with the type digit of a record amid the second
// region damaged into the first region's: it breaks the run that the
// neighbours' reading continues and is refused.
TEST_F(HexSrecTest, MixedAddressLengthsLoadAtEverySeam)
{
    QString missing;
    if (!toolsFound({"srec_cat", "objcopy"}, missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed";
    const std::vector<SeamCase> cases = {
        {"16 bytes at 0x07F0, then data at 0x08000000", {{0x07F0, firmware(16, 1)}, {0x08000000, firmware(0x100, 2)}},
         '1', '3'},
        {"4 KiB at 0x1000, then data in RAM at 0x20000100",
         {{0x1000, firmware(0x1000, 3)}, {0x20000100, firmware(0x80, 4)}}, '1', '3'},
        {"an S2 run ending at 0x080000, then data at 0x08000040",
         {{0x07FFF0, firmware(16, 5)}, {0x08000040, firmware(0x60, 6)}}, '2', '3'},
        {"an S1 run ending at 0x0800, then S2 data at 0x080020",
         {{0x07E0, firmware(0x20, 7)}, {0x080020, firmware(0x60, 8)}}, '1', '2'},
        {"an S1 record whose bytes read as S3 run up to the next region",
         {{0x2000, startingWith0100()}, {0x2000010E, firmware(0x40, 9)}}, '1', '3'},
        {"S2 data at 0x010000, after an S1 run ending at 0x0100",
         {{0x00E0, firmware(0x20, 10)}, {0x010000, firmware(0x60, 11)}}, '1', '2'},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.label);
        QStringList inputs;
        Segments expected;
        for (std::size_t i = 0; i < c.regions.size(); ++i) {
            const QString name = QString("region%1.bin").arg(i);
            write(name, c.regions[i].bytes);
            inputs << name << "-binary" << "-offset" << QString::number(c.regions[i].address);
            expected.push_back({c.regions[i].address, toBuffer(c.regions[i].bytes)});
        }
        run("srec_cat", inputs + QStringList{"-o", "srec_cat.srec", "-motorola"});
        run("srec_cat", inputs
                            + QStringList{"-o", "srec_cat16.s19", "-motorola", "-obs=16", "-header", "fw",
                                          "-execution-start-address", QString::number(c.regions[0].address)});
        run("objcopy", {"-I", "srec", "-O", "srec", "srec_cat.srec", "objcopy.srec"});
        run("objcopy", {"-I", "srec", "-O", "srec", "--srec-len=32", "srec_cat16.s19", "objcopy32.s19"});
        const QByteArray text = read("srec_cat.srec");
        const QByteArray seam = QByteArray("\nS") + c.after;
        ASSERT_TRUE(text.contains(QByteArray("\nS") + c.before) && text.contains(seam)) << text.toStdString();
        for (const char* name : {"srec_cat.srec", "srec_cat16.s19", "objcopy.srec", "objcopy32.s19"}) {
            SCOPED_TRACE(name);
            captured.clear();
            EXPECT_EQ(segmentsOf(name), expected);
            EXPECT_TRUE(captured.messages().empty());
        }

        // The second record of the second region, its digit damaged into
        // the first region's.
        QList<QByteArray> lines = text.split('\n');
        int damagedLine = 0;
        for (int i = 0, seen = 0; i < lines.size() && !damagedLine; ++i) {
            if (lines[i].startsWith(QByteArray("S") + c.after) && ++seen == 2)
                damagedLine = i + 1;
        }
        ASSERT_NE(damagedLine, 0);
        lines[damagedLine - 1][1] = c.before;
        write("damaged.srec", lines.join('\n'));
        captured.clear();
        std::unique_ptr<FileType> record;
        EXPECT_FALSE(loader.Open(wpath("damaged.srec"), record, 0xFF, 0, 0));
        EXPECT_EQ(captured.messages(),
                  syntaxError("damaged.srec", damagedLine,
                              QString("read as S%1, the record continues the data of line %2: its type digit is "
                                      "damaged")
                                  .arg(c.after)
                                  .arg(damagedLine - 1)
                                  .toStdWString()));
    }
}

// Files joined one after the other: each part after an end record loads at
// the addresses its own records give, whatever bases the part before set
// (objcopy writes no 04 record for data below 64 KiB), and the join is told.
TEST_F(HexSrecTest, JoinedIntelHexPartsStartWithoutTheBasesBefore)
{
    QString missing;
    if (!toolsFound({"srec_cat", "objcopy"}, missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed";
    const QByteArray high = firmware(0x100, 31), low = firmware(16, 32), segmented = firmware(0x80, 33);
    write("high.bin", high);
    write("low.bin", low);
    write("segmented.bin", segmented);
    run("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000", "high.bin", "high.hex"});
    run("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x0100", "low.bin", "low.hex"});
    run("srec_cat", {"segmented.bin", "-binary", "-offset", "0x1F000", "-o", "segmented.hex", "-intel",
                     "-address-length=3"});
    ASSERT_TRUE(read("high.hex").contains(":02000004"));
    ASSERT_FALSE(read("low.hex").contains(":02000004") || read("low.hex").contains(":02000002"));
    ASSERT_TRUE(read("segmented.hex").contains(":02000002"));
    const std::vector<std::pair<QStringList, Segments>> cases = {
        {{"high.hex", "low.hex"}, {{0x0100u, toBuffer(low)}, {0x08000000u, toBuffer(high)}}},
        {{"segmented.hex", "low.hex"}, {{0x0100u, toBuffer(low)}, {0x1F000u, toBuffer(segmented)}}},
        {{"low.hex", "high.hex"}, {{0x0100u, toBuffer(low)}, {0x08000000u, toBuffer(high)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.join(" + ").toStdString());
        const QByteArray first = read(c.first[0]);
        write("joined.hex", first + read(c.first[1]));
        const int endLine = first.count('\n');
        captured.clear();
        EXPECT_EQ(segmentsOf("joined.hex"), c.second);
        EXPECT_EQ(captured.messages(),
                  std::vector<Message>{warning(QString("joined.hex: line %1 is a record after the end record of line %2; "
                                                       "it was read")
                                                   .arg(endLine + 1)
                                                   .arg(endLine)
                                                   .toStdWString())});
    }
}

// S-record files of the tools joined one after the other: each part's S5
// record counts the data records of its own part, whether a header, a
// count or an end record stands between the parts, and whether the part
// before has a count (srec_cat writes none with -disable=data-count) or
// the part after a header (none with -disable=header). A part after an
// end record is told, as in Intel HEX.
TEST_F(HexSrecTest, JoinedSRecordFilesEachCountTheirOwnRecords)
{
    QString missing;
    if (!toolsFound({"srec_cat", "objcopy"}, missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed";
    const QByteArray low = firmware(0x100, 51), below = firmware(0x100, 52), above = firmware(0x100, 53);
    const QByteArray ram = firmware(0x90, 54), flash = firmware(0x70, 55);
    write("low.bin", low);
    write("below.bin", below);
    write("above.bin", above);
    write("ram.bin", ram);
    write("flash.bin", flash);
    // S1, S2 and S3 records with their count, as srec_cat writes data on
    // both sides of 64 KiB and 16 MiB.
    run("srec_cat", {"below.bin", "-binary", "-offset", "0xFF80", "above.bin", "-binary", "-offset", "0xFFFF80", "-o",
                     "mixed.srec", "-motorola"});
    run("srec_cat",
        {"low.bin", "-binary", "-offset", "0x1000", "-o", "nocount.srec", "-motorola", "-disable=data-count"});
    run("srec_cat",
        {"ram.bin", "-binary", "-offset", "0x20000000", "-o", "noheader.srec", "-motorola", "-disable=header"});
    run("objcopy", {"-I", "binary", "-O", "srec", "--change-addresses", "0x08000000", "flash.bin", "objcopy.srec"});
    const QByteArray mixed = read("mixed.srec");
    ASSERT_TRUE(mixed.startsWith("S0") && mixed.contains("\nS1") && mixed.contains("\nS2") && mixed.contains("\nS3")
                && mixed.contains("\nS5"));
    ASSERT_TRUE(read("nocount.srec").startsWith("S0") && !read("nocount.srec").contains("\nS5")
                && !read("nocount.srec").contains("\nS9"));
    ASSERT_TRUE(read("noheader.srec").startsWith("S3") && read("noheader.srec").contains("\nS5"));
    ASSERT_TRUE(read("objcopy.srec").contains("\nS7"));
    const Segments mixedSegments = {{0xFF80u, toBuffer(below)}, {0xFFFF80u, toBuffer(above)}};
    const Segments nocount = {{0x1000u, toBuffer(low)}};
    const Segments noheader = {{0x20000000u, toBuffer(ram)}};
    const Segments objcopy = {{0x08000000u, toBuffer(flash)}};
    const auto joined = [](std::initializer_list<Segments> parts) {
        Segments all;
        for (const Segments& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
        return all;
    };
    const struct {
        QStringList parts;
        Segments segments;
    } cases[] = {
        {{"mixed.srec", "noheader.srec"}, joined({mixedSegments, noheader})},
        {{"nocount.srec", "mixed.srec"}, joined({nocount, mixedSegments})},
        {{"nocount.srec", "mixed.srec", "noheader.srec"}, joined({nocount, mixedSegments, noheader})},
        {{"noheader.srec", "nocount.srec", "mixed.srec"}, joined({noheader, nocount, mixedSegments})},
        {{"objcopy.srec", "mixed.srec"}, joined({objcopy, mixedSegments})},
        {{"mixed.srec", "objcopy.srec"}, joined({mixedSegments, objcopy})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.join(" + ").toStdString());
        QByteArray text;
        std::vector<Message> told;
        for (const QString& part : c.parts) {
            if (text.endsWith(read("objcopy.srec"))) {
                const int endLine = text.count('\n');
                told.push_back(warning(QString("joined.srec: line %1 is a record after the end record of line %2; "
                                               "it was read")
                                           .arg(endLine + 1)
                                           .arg(endLine)
                                           .toStdWString()));
            }
            text += read(part);
        }
        write("joined.srec", text);
        captured.clear();
        EXPECT_EQ(segmentsOf("joined.srec"), c.segments);
        EXPECT_EQ(captured.messages(), told);
    }
}

// An S-record file cut at a line end reads as a whole one: without the
// count record that srec_cat writes, or the end record that objcopy writes,
// it is told as possibly cut, as an Intel HEX file without its end record.
TEST_F(HexSrecTest, SRecordFileWithoutItsLastRecordsMayBeCut)
{
    QString missing;
    if (!toolsFound({"srec_cat", "objcopy"}, missing))
        GTEST_SKIP() << missing.toStdString() << " is not installed";
    const QByteArray image = firmware(0x90, 41);
    write("fw.bin", image);
    run("objcopy", {"-I", "binary", "-O", "srec", "--change-addresses", "0x08000000", "fw.bin", "objcopy.srec"});
    run("srec_cat", {"fw.bin", "-binary", "-offset", "0x08000000", "-o", "srec_cat.srec", "-motorola"});
    run("objcopy", {"-I", "binary", "-O", "ihex", "--change-addresses", "0x08000000", "fw.bin", "objcopy.hex"});
    const Segments whole = {{0x08000000u, toBuffer(image)}};
    struct CutCase {
        const char* label;
        const char* name;
        const char* suffix;
        int lines;
        Segments segments;
        std::wstring warning;
    };
    const std::wstring mayBeCutS = L"a.srec: the file ends without its count or end record; it may be cut";
    const std::vector<CutCase> cases = {
        {"objcopy without its S7", "objcopy.srec", "srec", 1, whole, mayBeCutS},
        {"srec_cat without its S5", "srec_cat.srec", "srec", 1, whole, mayBeCutS},
        {"objcopy cut amid the data", "objcopy.srec", "srec", 3, {{0x08000000u, toBuffer(image.left(0x70))}},
         mayBeCutS},
        {"Intel HEX without its end record", "objcopy.hex", "hex", 1, whole,
         L"a.hex: the file ends without its end record; it may be cut"},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.label);
        QList<QByteArray> lines = read(c.name).split('\n');
        lines.removeLast(); // what follows the last line end
        QByteArray text;
        for (int i = 0; i < lines.size() - c.lines; ++i)
            text += lines[i] + "\n";
        const QString name = QString("a.") + c.suffix;
        write(name, text);
        captured.clear();
        EXPECT_EQ(segmentsOf(name), c.segments);
        EXPECT_EQ(captured.messages(), std::vector<Message>{warning(c.warning)});
    }
}

TEST_F(HexSrecTest, SeveralRegionsAcrossTools)
{
    const QByteArray a = firmware(0x1010, 11);
    const QByteArray b = firmware(0x777, 12);
    const QByteArray c = firmware(0x40, 13);
    write("a.bin", a);
    write("b.bin", b);
    write("c.bin", c);
    // b starts 0x1000 bytes after a ends, c 16 bytes after b: a and b stay
    // apart, b and c are joined with 16 fill bytes.
    const QStringList inputs = {"a.bin", "-binary", "-offset", "0x08000000", "b.bin", "-binary", "-offset",
                                "0x08002010", "c.bin", "-binary", "-offset", "0x08002797"};
    run("srec_cat", inputs + QStringList{"-o", "regions.hex", "-intel"});
    run("srec_cat", inputs + QStringList{"-o", "regions.srec", "-motorola"});
    run("objcopy", {"-I", "ihex", "-O", "srec", "regions.hex", "regions.s19"});

    const Segments expected = {{0x08000000u, toBuffer(a)},
                               {0x08002010u, toBuffer(b + QByteArray(16, '\x00') + c)}};
    for (const char* name : {"regions.hex", "regions.srec", "regions.s19"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(segmentsOf(name, 0x00), expected);
    }
}

// Records in any order: the segments come out sorted by address.
TEST_F(HexSrecTest, SegmentsAreSortedByAddress)
{
    write("order.hex", hexRecord(0, 0x3000, bytesFrom(0x30, 4)) + hexRecord(0, 0x1000, bytesFrom(0x10, 4))
                           + hexRecord(0, 0x2000, bytesFrom(0x20, 4)) + hexRecord(1, 0, {}));
    EXPECT_EQ(segmentsOf("order.hex"),
              (Segments{{0x1000u, toBuffer(bytesFrom(0x10, 4))},
                        {0x2000u, toBuffer(bytesFrom(0x20, 4))},
                        {0x3000u, toBuffer(bytesFrom(0x30, 4))}}));
}

struct LoadCase {
    const char* label;
    const char* name;
    QByteArray text;
    Segments segments;
};

void HexSrecTest::expectEachLoadsSilently(const std::vector<LoadCase>& cases)
{
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        captured.clear();
        write(c.name, c.text);
        EXPECT_EQ(segmentsOf(c.name), c.segments);
        EXPECT_TRUE(captured.messages().empty());
    }
}

TEST_F(HexSrecTest, AddressRecordsAndRuns)
{
    const QByteArray d16a = bytesFrom(0x00, 16), d16b = bytesFrom(0x40, 16);
    const std::vector<LoadCase> cases = {
        {"04 record starts a new linear base", "a.hex",
         hexRecord(0, 0, d16a) + hexRecord(4, 0, QByteArray::fromHex("0800")) + hexRecord(0, 0, d16b)
             + hexRecord(1, 0, {}),
         {{0x00000000u, toBuffer(d16a)}, {0x08000000u, toBuffer(d16b)}}},
        {"02 record moves data by 16 times its value", "a.hex",
         hexRecord(2, 0, QByteArray::fromHex("1000")) + hexRecord(0, 0x20, d16a) + hexRecord(1, 0, {}),
         {{0x00010020u, toBuffer(d16a)}}},
        {"02 and 04 records add up", "a.hex",
         hexRecord(4, 0, QByteArray::fromHex("0800")) + hexRecord(2, 0, QByteArray::fromHex("1000"))
             + hexRecord(0, 0x20, d16a) + hexRecord(1, 0, {}),
         {{0x08010020u, toBuffer(d16a)}}},
        {"contiguous records form one segment", "a.hex",
         hexRecord(0, 0x100, d16a) + hexRecord(0, 0x110, d16b) + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(d16a + d16b)}}},
        {"16-byte gap is filled", "a.hex", hexRecord(0, 0x100, d16a) + hexRecord(0, 0x120, d16b) + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(d16a + QByteArray(16, '\xFF') + d16b)}}},
        {"32-byte gap stays", "a.hex", hexRecord(0, 0x100, d16a) + hexRecord(0, 0x130, d16b) + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(d16a)}, {0x130u, toBuffer(d16b)}}},
        {"03 and 05 records carry no data", "a.hex",
         hexRecord(3, 0, QByteArray::fromHex("12345678")) + hexRecord(5, 0, QByteArray::fromHex("08000101"))
             + hexRecord(0, 0x10, d16a) + hexRecord(1, 0, {}),
         {{0x10u, toBuffer(d16a)}}},
        {"lower-case digits, CRLF line ends, comments before the first record and blank lines skipped", "a.hex",
         "; made by hand\r\nfirmware 1.2\r\n" + crlf(hexRecord(0, 0x100, d16a).toLower()) + "\r\n \t\r\n\n"
             + crlf(hexRecord(0, 0x110, d16b) + hexRecord(1, 0, {})) + "\r\n",
         {{0x100u, toBuffer(d16a + d16b)}}},
        {"blanks and tabs after the checksum", "a.hex",
         hexRecord(0, 0x100, d16a).replace("\n", " \t \r\n") + hexRecord(0, 0x110, d16b).replace("\n", "\t\n")
             + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(d16a + d16b)}}},
        {"S-records with blanks after the checksum", "a.srec",
         "comment\n" + srecRecord('1', 2, 0x100, d16a).replace("\n", "  \r\n") + srecRecord('9', 2, 0, {}),
         {{0x100u, toBuffer(d16a)}}},
        {"srec_cat files joined one after the other, each with its S5 count", "a.srec",
         srecRecord('0', 2, 0, "a") + srecRecord('1', 2, 0x100, d16a) + srecRecord('5', 2, 1, {})
             + srecRecord('0', 2, 0, "b") + srecRecord('1', 2, 0x200, d16a) + srecRecord('1', 2, 0x210, d16b)
             + srecRecord('5', 2, 2, {}),
         {{0x100u, toBuffer(d16a)}, {0x200u, toBuffer(d16a + d16b)}}},
        {"S5 record with the count of the data records", "a.srec",
         srecRecord('1', 2, 0x100, d16a) + srecRecord('1', 2, 0x110, d16b) + srecRecord('5', 2, 2, {})
             + srecRecord('9', 2, 0, {}),
         {{0x100u, toBuffer(d16a + d16b)}}},
        {"record of 194 data bytes fills the line buffer exactly", "a.hex",
         hexRecord(0, 0x100, firmware(194, 5)) + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(firmware(194, 5))}}},
        {"S-records of all three address lengths", "a.srec",
         "comment before the first record\n" + srecRecord('0', 2, 0, "hdr") + srecRecord('1', 2, 0x100, d16a)
             + srecRecord('2', 3, 0x110, d16b) + srecRecord('3', 4, 0x08000000, d16a)
             + srecRecord('5', 2, 3, {}) + srecRecord('7', 4, 0x08000000, {}),
         {{0x100u, toBuffer(d16a + d16b)}, {0x08000000u, toBuffer(d16a)}}},
        {"S-records with CRLF line ends", "a.s19",
         crlf(srecRecord('1', 2, 0x100, d16a) + srecRecord('9', 2, 0, {})),
         {{0x100u, toBuffer(d16a)}}},
        {"data up to the last address", "a.hex",
         hexRecord(4, 0, QByteArray("\xFF\xFF", 2)) + hexRecord(0, 0xFFF0, d16a) + hexRecord(1, 0, {}),
         {{0xFFFFFFF0u, toBuffer(d16a)}}},
        {"S-record data up to the last address", "a.srec",
         srecRecord('3', 4, 0xFFFFFFF0, d16a) + srecRecord('7', 4, 0, {}),
         {{0xFFFFFFF0u, toBuffer(d16a)}}},
        {"an empty record beside data", "a.srec",
         srecRecord('1', 2, 0x100, {}) + srecRecord('1', 2, 0x200, d16a) + srecRecord('9', 2, 0, {}),
         {{0x100u, {}}, {0x200u, toBuffer(d16a)}}},
        {"byte order mark before a comment at the file's start", "a.hex",
         kByteOrderMark + "; firmware\n" + hexRecord(0, 0x100, d16a) + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(d16a)}}},
        {"byte order mark before the first record", "a.srec",
         kByteOrderMark + srecRecord('1', 2, 0x100, d16a) + srecRecord('9', 2, 0, {}), {{0x100u, toBuffer(d16a)}}},
        // The reader takes 399 characters of a line: a record of 398 or 399
        // characters fits, whatever line end or blanks follow it.
        {"398-character S-record with a CRLF line end", "a.srec",
         crlf(srecRecord('1', 2, 0x100, firmware(194, 2)) + srecRecord('9', 2, 0, {})),
         {{0x100u, toBuffer(firmware(194, 2))}}},
        {"399-character record with blanks after it", "a.hex",
         hexRecord(0, 0x100, firmware(194, 5)).replace("\n", "  \t\r\n") + hexRecord(1, 0, {}),
         {{0x100u, toBuffer(firmware(194, 5))}}},
        {"text of any length before the first record", "a.hex",
         QByteArray(1000, '#') + "\n" + hexRecord(0, 0x100, d16a) + hexRecord(1, 0, {}), {{0x100u, toBuffer(d16a)}}},
    };
    expectEachLoadsSilently(cases);
}

struct DamageCase {
    const char* label;
    const char* name;
    QByteArray text;
    Segments segments;
    std::vector<std::wstring> warnings;
};

// Damage that loses no byte: the file loads with every record, and each
// damaged line is told with its number before anything is built from the
// file.
TEST_F(HexSrecTest, DamageThatLosesNoByteIsToldWithItsLine)
{
    const QByteArray a = bytesFrom(0x00, 16), b = bytesFrom(0x40, 16);
    const QByteArray end = hexRecord(1, 0, {});
    const std::vector<DamageCase> cases = {
        {"text after the first record", "a.hex", hexRecord(0, 0x100, a) + "garbage\n" + hexRecord(0, 0x110, b) + end,
         {{0x100u, toBuffer(a + b)}}, {L"a.hex: line 2 is not a record; it was skipped"}},
        {"text after the end record", "a.hex", hexRecord(0, 0x100, a) + end + "end\r\n",
         {{0x100u, toBuffer(a)}}, {L"a.hex: line 3 is not a record; it was skipped"}},
        {"text after a record's checksum", "a.hex", hexRecord(0, 0x100, a).replace("\n", " ; boot\n") + end,
         {{0x100u, toBuffer(a)}},
         {L"a.hex: line 1 has characters after the record's checksum; they were ignored"}},
        {"records after the end record", "a.hex", hexRecord(0, 0x100, a) + end + hexRecord(0, 0x200, b) + end,
         {{0x100u, toBuffer(a)}, {0x200u, toBuffer(b)}},
         {L"a.hex: line 3 is a record after the end record of line 2; it was read"}},
        {"S-records after the end record", "a.srec",
         srecRecord('1', 2, 0x100, a) + srecRecord('9', 2, 0, {}) + srecRecord('0', 2, 0, "b")
             + srecRecord('1', 2, 0x200, b) + srecRecord('9', 2, 0, {}),
         {{0x100u, toBuffer(a)}, {0x200u, toBuffer(b)}},
         {L"a.srec: line 3 is a record after the end record of line 2; it was read"}},
        // A file cut at a line end reads as a whole one but for its end.
        {"Intel HEX file without its end record", "a.hex", hexRecord(0, 0x100, a),
         {{0x100u, toBuffer(a)}}, {L"a.hex: the file ends without its end record; it may be cut"}},
        {"S5 record without a count", "a.srec",
         srecRecord('1', 2, 0x100, a) + srecRecord('5', 0, 0, {}) + srecRecord('9', 2, 0, {}),
         {{0x100u, toBuffer(a)}}, {L"a.srec: line 2 is an S5 record without its record count"}},
        {"warnings past the first three are counted", "a.hex",
         hexRecord(0, 0x100, a) + "one\ntwo\n" + hexRecord(5, 0, QByteArray::fromHex("08000101")).replace("\n", " ;\n")
             + "three\nfour\n",
         {{0x100u, toBuffer(a)}},
         {L"a.hex: line 2 is not a record; it was skipped", L"a.hex: line 3 is not a record; it was skipped",
          L"a.hex: line 4 has characters after the record's checksum; they were ignored",
          L"a.hex: 6 warnings in all, the first 3 listed"}},
        // Text, not a record that runs on: hex digits apart from the
        // checksum, and a long line that holds a ':' but no record.
        {"hex digits after a blank after the checksum", "a.hex",
         hexRecord(0, 0x100, a).replace("\n", " 1F\n") + end, {{0x100u, toBuffer(a)}},
         {L"a.hex: line 1 has characters after the record's checksum; they were ignored"}},
        {"long text line with a ':' after the first record", "a.hex",
         hexRecord(0, 0x100, a) + "note: " + QByteArray(500, '-') + ":10\n" + end, {{0x100u, toBuffer(a)}},
         {L"a.hex: line 2 is not a record; it was skipped"}},
        {"S-record file without count or end record", "a.srec",
         srecRecord('0', 2, 0, "fw") + srecRecord('1', 2, 0x100, a) + srecRecord('1', 2, 0x110, b),
         {{0x100u, toBuffer(a + b)}}, {L"a.srec: the file ends without its count or end record; it may be cut"}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.label);
        captured.clear();
        write(c.name, c.text);
        EXPECT_EQ(segmentsOf(c.name), c.segments);
        std::vector<Message> expected;
        for (const std::wstring& text : c.warnings)
            expected.push_back(warning(text));
        EXPECT_EQ(captured.messages(), expected);
    }
}

struct DamagedLine {
    const char* label;
    QByteArray text;
    int line;
    std::wstring message;
};

// Sets `lines` (each with its line end) back into one text.
QByteArray joined(const QList<QByteArray>& lines)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line;
    return text;
}

using Change = std::function<QByteArray(QByteArray)>;

// The text of `lines` with line `line` (from 1) changed.
QByteArray withLine(QList<QByteArray> lines, int line, const Change& change)
{
    lines[line - 1] = change(lines[line - 1]);
    return joined(lines);
}

// The Intel HEX record `line` with one hex digit inserted into its address
// or data, the first such text whose bytes, read from the start as far as
// the count goes, still sum to zero: the record then reads with shifted
// bytes and one digit left over after its checksum.
QByteArray insertedDigit(const QByteArray& line)
{
    const int count = QByteArray::fromHex(line.mid(1, 2)).at(0) & 0xFF;
    for (int at = 3; at < line.size() - 3; ++at) {
        for (char digit : QByteArray("0123456789ABCDEF")) {
            QByteArray text = line;
            text.insert(at, digit);
            unsigned sum = 0;
            for (char byte : QByteArray::fromHex(text.mid(1, 2 * (count + 5))))
                sum += static_cast<unsigned char>(byte);
            if ((sum & 0xFF) == 0)
                return text;
        }
    }
    ADD_FAILURE() << "no inserted digit keeps the checksum of " << line.toStdString();
    return line;
}

// One damaged line of a sound file, of each kind that would lose bytes or
// move them: the load fails naming the file and the line, and nothing is
// built.
class DamagedLines : public HexSrecTest {
protected:
    void expectRefused(const char* name, const std::vector<DamagedLine>& cases)
    {
        for (const DamagedLine& c : cases) {
            SCOPED_TRACE(c.label);
            captured.clear();
            write(name, c.text);
            std::unique_ptr<FileType> record;
            EXPECT_FALSE(loader.Open(wpath(name), record, 0xFF, 0, 0));
            EXPECT_EQ(record, nullptr);
            EXPECT_EQ(captured.messages(), syntaxError(name, c.line, c.message));
        }
    }
};

TEST_F(DamagedLines, IntelHex)
{
    // An extended linear address record, two data records, the start
    // address and the end record, as objcopy writes them.
    const QList<QByteArray> sound = {hexRecord(4, 0, QByteArray::fromHex("0800")), hexRecord(0, 0, bytesFrom(0, 16)),
                                     hexRecord(0, 0x10, bytesFrom(0x10, 16)),
                                     hexRecord(5, 0, QByteArray::fromHex("08000101")), hexRecord(1, 0, {})};
    const auto damaged = [&](int line, const Change& change) { return withLine(sound, line, change); };
    const auto before = [&](int line, const QByteArray& prefix) {
        return damaged(line, [&](QByteArray l) { return prefix + l; });
    };
    const auto first = [&](int line, const QByteArray& mark) {
        return damaged(line, [&](QByteArray l) { return l.replace(0, 1, mark); });
    };
    const std::wstring oneBefore = L"the record does not start the line: 1 other characters stand before its ':'";
    const std::vector<DamagedLine> cases = {
        {"byte order mark before a later line", before(2, kByteOrderMark), 2,
         L"the record does not start the line: 3 other characters stand before its ':'"},
        {"byte order mark and a blank at the file's start", kByteOrderMark + " " + joined(sound), 1, oneBefore},
        {"blank before the first record", before(1, " "), 1, oneBefore},
        {"tab before the first record", before(1, "\t"), 1, oneBefore},
        {"zero byte before the first record", before(1, QByteArray(1, '\0')), 1, oneBefore},
        {"one character before a later record", before(3, "x"), 3, oneBefore},
        {"text before the first record on its line", before(1, "start: "), 1,
         L"the record does not start the line: 7 other characters stand before its ':'"},
        {"':' of the first record damaged", first(1, ";"), 1, L"the line is a record whose first character is damaged"},
        {"':' of the first record lost", first(1, ""), 1, L"the line is a record whose first character is damaged"},
        {"':' of a later record damaged into 'S'", first(3, "S"), 3,
         L"the line is a record whose first character is damaged"},
        {"two records on one line", damaged(2, [](QByteArray l) { return l.left(l.size() - 1); }), 2,
         L"another record follows the record's checksum on the same line"},
        {"line end damaged into another byte", damaged(2, [](QByteArray l) { return l.replace("\n", "x"); }), 2,
         L"another record follows the record's checksum on the same line"},
        {"end record that carries data", damaged(5, [](QByteArray) { return hexRecord(1, 0, bytesFrom(0x20, 4)); }), 5,
         L"the end record carries 4 data bytes"},
        {"line longer than the reader takes", damaged(3, [](QByteArray) { return hexRecord(0, 0x10, firmware(200, 1)); }),
         3, L"the line is longer than the 399 characters that the reader takes"},
        {"line numbers count a long line once",
         QByteArray(900, ';') + "\n" + damaged(3, [](QByteArray l) { return l.replace(l.size() - 3, 2, "00"); }), 4,
         L"found checksum 0x00, expecting 0x68"},
        // A record that the reader's 399 characters do not reach.
        {"record behind 400 blanks on the first line", before(1, QByteArray(400, ' ')), 1,
         L"the record does not start the line: 400 other characters stand before its ':'"},
        {"record behind 399 tabs on a later line", before(3, QByteArray(399, '\t')), 3,
         L"the record does not start the line: 399 other characters stand before its ':'"},
        {"record behind a long comment on the first line", before(1, "; " + QByteArray(5000, '=')), 1,
         L"the record does not start the line: 5002 other characters stand before its ':'"},
        {"record behind a long comment with Windows line ends", crlf(before(1, "; " + QByteArray(700, '='))), 1,
         L"the record does not start the line: 702 other characters stand before its ':'"},
        // A data record whose type byte was damaged, its checksum matching.
        {"data record read as 02", damaged(3, [](QByteArray) { return hexRecord(2, 0x10, bytesFrom(0x10, 16)); }), 3,
         L"record type 02 carries 16 data bytes where 2 belong"},
        {"data record read as 03", damaged(3, [](QByteArray) { return hexRecord(3, 0x10, bytesFrom(0x10, 16)); }), 3,
         L"record type 03 carries 16 data bytes where 4 belong"},
        {"data record read as 04", damaged(2, [](QByteArray) { return hexRecord(4, 0, bytesFrom(0, 16)); }), 2,
         L"record type 04 carries 16 data bytes where 2 belong"},
        {"data record read as 05", damaged(3, [](QByteArray) { return hexRecord(5, 0x10, bytesFrom(0x10, 16)); }), 3,
         L"record type 05 carries 16 data bytes where 4 belong"},
        {"hex digit after the checksum", damaged(2, [](QByteArray l) { return l.insert(l.size() - 1, "0"); }), 2,
         L"hex digits follow the record's checksum: the record is longer than its count"},
        {"digit inserted, the shifted checksum matching", damaged(3, [](QByteArray l) { return insertedDigit(l); }),
         3, L"hex digits follow the record's checksum: the record is longer than its count"},
    };
    expectRefused("fw.hex", cases);
}

TEST_F(DamagedLines, SRecord)
{
    // A header, three S3 data records, the record count and the start
    // address, as srec_cat writes them.
    const QList<QByteArray> sound = {srecRecord('0', 2, 0, "fw"), srecRecord('3', 4, 0x08000000, bytesFrom(0, 16)),
                                     srecRecord('3', 4, 0x08000010, bytesFrom(0x10, 16)),
                                     srecRecord('3', 4, 0x08000020, bytesFrom(0x20, 16)), srecRecord('5', 2, 3, {}),
                                     srecRecord('7', 4, 0x08000101, {})};
    const auto damaged = [&](int line, const Change& change) { return withLine(sound, line, change); };
    // The type digit is not under the checksum.
    const auto typed = [&](int line, char digit) {
        return damaged(line, [&](QByteArray l) { return l.replace(1, 1, QByteArray(1, digit)); });
    };
    const std::vector<DamagedLine> cases = {
        {"S3 read as S7", typed(3, '7'), 3,
         L"an S7 record holds its 4-byte address alone: count 0x15 where 0x05 belongs"},
        {"S3 read as S8", typed(3, '8'), 3,
         L"an S8 record holds its 3-byte address alone: count 0x15 where 0x04 belongs"},
        {"S3 read as S9", typed(4, '9'), 4,
         L"an S9 record holds its 2-byte address alone: count 0x15 where 0x03 belongs"},
        {"S3 read as S5", typed(3, '5'), 3,
         L"an S5 record holds its 2-byte count alone: count 0x15 where 0x03 belongs"},
        {"S3 read as S0 amid the data", typed(3, '0'), 3,
         L"read as S3, the record continues the data of line 2: its type digit is damaged"},
        {"S3 read as S2", typed(3, '2'), 3,
         L"read as S3, the record continues the data of line 2: its type digit is damaged"},
        {"S3 read as S1", typed(4, '1'), 4,
         L"read as S3, the record continues the data of line 3: its type digit is damaged"},
        {"last S3 read as S2", typed(4, '2'), 4,
         L"read as S3, the record continues the data of line 3: its type digit is damaged"},
        {"first S3 read as S0 after the header", typed(2, '0'), 2,
         L"read as S3, the record runs up to the data of line 3: its type digit is damaged"},
        {"S5 count that differs", damaged(5, [](QByteArray) { return srecRecord('5', 2, 2, {}); }), 5,
         L"the S5 record counts 2 data records where 3 were read"},
        {"'S' damaged", damaged(3, [](QByteArray l) { return l.replace(0, 1, "s"); }), 3,
         L"the line is a record whose first character is damaged"},
        {"blank before the header", " " + joined(sound), 1,
         L"the record does not start the line: 1 other characters stand before its 'S'"},
        {"byte order mark before a later line", damaged(4, [](QByteArray l) { return kByteOrderMark + l; }), 4,
         L"the record does not start the line: 3 other characters stand before its 'S'"},
        {"two records on one line", damaged(2, [](QByteArray l) { return l.left(l.size() - 1); }), 2,
         L"another record follows the record's checksum on the same line"},
        {"hex digit after the checksum", damaged(4, [](QByteArray l) { return l.insert(l.size() - 1, "A"); }), 4,
         L"hex digits follow the record's checksum: the record is longer than its count"},
        {"line longer than the reader takes",
         damaged(3, [](QByteArray) { return srecRecord('3', 4, 0x08000010, firmware(200, 1)); }), 3,
         L"the line is longer than the 399 characters that the reader takes"},
    };
    expectRefused("fw.srec", cases);
}

// The same damage in a file of S1 records, as srec_cat writes data below
// 64 KiB: a digit damaged into S2 or S3 reads the record far above its
// neighbours, and the next record, which runs on from the record read as
// S1, goes back below it.
TEST_F(DamagedLines, SRecordOfShortAddresses)
{
    const QList<QByteArray> sound = {srecRecord('0', 2, 0, "fw"), srecRecord('1', 2, 0x0800, bytesFrom(0x10, 16)),
                                     srecRecord('1', 2, 0x0810, bytesFrom(0x20, 16)),
                                     srecRecord('1', 2, 0x0820, bytesFrom(0x30, 16)),
                                     srecRecord('1', 2, 0x0830, bytesFrom(0x40, 16)), srecRecord('5', 2, 4, {})};
    const auto typed = [&](int line, char digit) {
        return withLine(sound, line, [&](QByteArray l) { return l.replace(1, 1, QByteArray(1, digit)); });
    };
    const std::vector<DamagedLine> cases = {
        {"S1 read as S3", typed(3, '3'), 3,
         L"read as S1, the record runs up to the data of line 4: its type digit is damaged"},
        {"S1 read as S2", typed(4, '2'), 4,
         L"read as S1, the record runs up to the data of line 5: its type digit is damaged"},
        {"S1 read as S0", typed(3, '0'), 3,
         L"read as S1, the record continues the data of line 2: its type digit is damaged"},
    };
    expectRefused("fw.srec", cases);
}

// A data record of a region of its own, whose type digit was damaged into
// a header's: its neighbours do not tell, the S5 count does, and the
// error names the header that would make up the difference. A record lost
// from a block with a header amid the data is told by the count.
TEST_F(DamagedLines, SRecordHeaderThatTheCountTakesIn)
{
    const QList<QByteArray> sound = {srecRecord('0', 2, 0, "fw"), srecRecord('3', 4, 0x08000000, bytesFrom(0, 16)),
                                     srecRecord('3', 4, 0x08000100, bytesFrom(0x10, 16)),
                                     srecRecord('3', 4, 0x08000200, bytesFrom(0x20, 16)), srecRecord('5', 2, 3, {}),
                                     srecRecord('7', 4, 0x08000101, {})};
    const auto typed = [&](int line, char digit) {
        return withLine(sound, line, [&](QByteArray l) { return l.replace(1, 1, QByteArray(1, digit)); });
    };
    QList<QByteArray> joinedHeader = sound;
    joinedHeader.insert(2, srecRecord('0', 2, 0, "b"));
    const QList<QByteArray> lost = joinedHeader.mid(0, 3) + joinedHeader.mid(4);
    const auto counted = [](int header) {
        return L"the S5 record counts 3 data records where 2 were read; read as one, the header of line "
            + std::to_wstring(header) + L" would make up the difference: its type digit may be damaged";
    };
    const std::vector<DamagedLine> cases = {
        {"S3 amid the data read as S0", typed(3, '0'), 5, counted(3)},
        {"last S3 read as S0", typed(4, '0'), 5, counted(4)},
        {"first S3 read as S0 after the header", typed(2, '0'), 5, counted(2)},
        // The count cannot tell a header beside a lost record from a
        // damaged one.
        {"a record lost after a header amid the data", joined(lost), 5, counted(3)},
        {"two records lost after a header amid the data", joined(joinedHeader.mid(0, 3) + joinedHeader.mid(5)), 4,
         L"the S5 record counts 3 data records where 1 were read"},
    };
    expectRefused("fw.srec", cases);
}

// Where the text as written is what a tool writes for another layout, the
// digit cannot tell: the record is read as written. A first S3 record whose
// digit became S1 gives the file that srec_cat writes for 18 bytes at
// 0x0800 and data at 0x08000010; an S1 record at the end of a run that
// became S3 gives a second region at 0x0800xxxx.
TEST_F(HexSrecTest, TypeDigitIsReadAsWrittenWhereTheFileAgrees)
{
    const QByteArray a = bytesFrom(0x00, 16), b = bytesFrom(0x10, 16);
    const std::vector<LoadCase> cases = {
        {"S1 at 0x0800, then S3 at 0x08000010", "a.srec",
         srecRecord('0', 2, 0, "fw") + srecRecord('1', 2, 0x0800, QByteArray(2, '\0') + a)
             + srecRecord('3', 4, 0x08000010, b) + srecRecord('5', 2, 2, {}),
         {{0x0800u, toBuffer(QByteArray(2, '\0') + a)}, {0x08000010u, toBuffer(b)}}},
        {"an S1 run ending at 0x0800, then S3 at 0x08000000", "a.srec",
         srecRecord('1', 2, 0x07E0, a) + srecRecord('1', 2, 0x07F0, b) + srecRecord('3', 4, 0x08000000, a)
             + srecRecord('9', 2, 0, {}),
         {{0x07E0u, toBuffer(a + b)}, {0x08000000u, toBuffer(a)}}},
        // srec_cat files joined one after the other: a header after a count
        // record is in its place, whatever its bytes would give as data.
        {"a header after a count record, its bytes read as S1 running up to the next record", "a.srec",
         srecRecord('1', 2, 0x100, a) + srecRecord('5', 2, 1, {}) + srecRecord('0', 2, 0, "fw")
             + srecRecord('1', 2, 0x0002, b) + srecRecord('5', 2, 1, {}),
         {{0x0002u, toBuffer(b)}, {0x100u, toBuffer(a)}}},
    };
    expectEachLoadsSilently(cases);
}

// An S5 record counts the S1, S2 and S3 records of its block, from the
// file's start or the last count or end record. A header amid the data
// closes the segment and is read; the count takes in the records on both
// sides of it, or, where files were joined there behind one without a
// count, those after it.
TEST_F(HexSrecTest, S5CountsTheDataRecordsOfItsBlock)
{
    const QByteArray a = bytesFrom(0x00, 16), b = bytesFrom(0x40, 16);
    QByteArray sixteen, image;
    for (int i = 0; i < 16; ++i) {
        sixteen += srecRecord('1', 2, 0x0800 + 16 * i, firmware(16, i)) + (i == 2 ? srecRecord('0', 2, 0, "fw") : "");
        image += firmware(16, i);
    }
    const std::vector<LoadCase> cases = {
        {"a header between the data records, the S5 record of line 19 counting all 16", "a.srec",
         srecRecord('0', 2, 0, "fw") + sixteen + srecRecord('5', 2, 16, {}), {{0x0800u, toBuffer(image)}}},
        {"a header amid the data, the data around it apart", "a.srec",
         srecRecord('1', 2, 0x100, a) + srecRecord('0', 2, 0, "fw") + srecRecord('1', 2, 0x200, b)
             + srecRecord('5', 2, 2, {}) + srecRecord('9', 2, 0, {}),
         {{0x100u, toBuffer(a)}, {0x200u, toBuffer(b)}}},
        {"files joined behind one without its count, the S5 counting the records after the header", "a.srec",
         srecRecord('0', 2, 0, "a") + srecRecord('1', 2, 0x100, a) + srecRecord('1', 2, 0x110, b)
             + srecRecord('0', 2, 0, "b") + srecRecord('1', 2, 0x200, a) + srecRecord('5', 2, 1, {}),
         {{0x100u, toBuffer(a + b)}, {0x200u, toBuffer(a)}}},
        {"files joined without headers, each S5 counting its own records", "a.srec",
         srecRecord('1', 2, 0x100, a) + srecRecord('1', 2, 0x110, b) + srecRecord('5', 2, 2, {})
             + srecRecord('3', 4, 0x20000000, a) + srecRecord('5', 2, 1, {}),
         {{0x100u, toBuffer(a + b)}, {0x20000000u, toBuffer(a)}}},
        {"three files joined, the first without a header, each S5 counting its own records", "a.s19",
         srecRecord('1', 2, 0x100, a) + srecRecord('5', 2, 1, {}) + srecRecord('0', 2, 0, "b")
             + srecRecord('1', 2, 0x200, a) + srecRecord('1', 2, 0x210, b) + srecRecord('5', 2, 2, {})
             + srecRecord('0', 2, 0, "c") + srecRecord('2', 3, 0x10000, b) + srecRecord('5', 2, 1, {}),
         {{0x100u, toBuffer(a)}, {0x200u, toBuffer(a + b)}, {0x10000u, toBuffer(b)}}},
    };
    expectEachLoadsSilently(cases);
}

TEST_F(HexSrecTest, SegmentBuffersHoldWholeWordsWithRoomToSpare)
{
    write("a.hex", hexRecord(0, 0x100, bytesFrom(1, 7)) + hexRecord(0, 0x200, bytesFrom(1, 8)));
    auto record = open("a.hex");
    ASSERT_TRUE(loaded);
    const auto& segments = asData(record)->segments;
    ASSERT_EQ(segments.size(), 2u);
    // 7 bytes and 8 bytes: zero bytes follow each up to 8 and 12.
    const std::size_t padded[] = {8, 12};
    for (std::size_t i = 0; i < 2; ++i) {
        const SegmentData& s = segments[i];
        ASSERT_GE(s.buffer->size() - s.offset, padded[i]);
        EXPECT_EQ(ByteBuffer(s.data() + s.size, s.data() + padded[i]), ByteBuffer(padded[i] - s.size, 0));
    }
}

// Many one-byte records far apart: the heap in use while they load stays
// within a small multiple of the file.
TEST_F(HexSrecTest, ManyShortRecordsCostASmallMultipleOfTheFile)
{
    if (!HeapPeak::available())
        GTEST_SKIP() << "needs the sanitizer allocator";
    QByteArray text;
    for (int i = 0; i < 0x10000; ++i) {
        if (i % 0x400 == 0)
            text += hexRecord(4, 0, QByteArray::fromHex(QByteArray::number(i / 0x400, 16).rightJustified(4, '0')));
        text += hexRecord(0, (i % 0x400) * 0x40, bytesFrom(i, 1));
    }
    write("many.hex", text);
    std::uint64_t peak = 0;
    {
        HeapPeak heap;
        auto record = open("many.hex");
        ASSERT_TRUE(loaded);
        EXPECT_EQ(asData(record)->segments.size(), 0x10000u);
        peak = heap.peak();
    }
    EXPECT_LE(peak, 8u * static_cast<std::uint64_t>(text.size()));
}

// Many short runs share one store: each costs a few bytes beside its
// segment record, not a buffer of its own.
TEST_F(HexSrecTest, ShortRunsShareOneBuffer)
{
    QByteArray text;
    for (int i = 0; i < 64; ++i)
        text += hexRecord(0, i * 0x40, bytesFrom(i, 1));
    write("runs.hex", text);
    auto record = open("runs.hex");
    ASSERT_TRUE(loaded);
    const auto& segments = asData(record)->segments;
    ASSERT_EQ(segments.size(), 64u);
    for (const SegmentData& s : segments) {
        EXPECT_EQ(s.buffer, segments[0].buffer);
        EXPECT_EQ(s.size, 1u);
        EXPECT_EQ(*s.data(), static_cast<std::uint8_t>(&s - &segments[0]));
    }
    EXPECT_LE(segments[0].buffer->capacity(), static_cast<std::size_t>(text.size()));
}

TEST_F(HexSrecTest, SameAddressTwiceKeepsTheLaterBytesWithAWarning)
{
    write("twice.hex", hexRecord(0, 0x100, bytesFrom(0x00, 16)) + hexRecord(0, 0x108, bytesFrom(0x80, 4))
                           + hexRecord(0, 0x100, bytesFrom(0x40, 4)) + hexRecord(1, 0, {}));
    EXPECT_EQ(segmentsOf("twice.hex"),
              (Segments{{0x100u, toBuffer(bytesFrom(0x40, 4) + bytesFrom(0x04, 4) + bytesFrom(0x80, 4)
                                          + bytesFrom(0x0C, 4))}}));
    EXPECT_EQ(captured.messages(), (std::vector<Message>{
                              {Warning, L"Warning: File corrupted. Two or more segments defines the same memory zone"}}));
}

TEST_F(HexSrecTest, FileWithoutDataIsInvalid)
{
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"notes.hex", "no record here\nnor here\n"},
        {"notes.srec", "no record here\n"},
        {"end.hex", hexRecord(1, 0, {})},
        {"header.srec", srecRecord('0', 2, 0, "hdr") + srecRecord('9', 2, 0, {})},
        // Segments that hold no byte describe nothing to program either.
        {"empty.srec", srecRecord('1', 2, 0x100, {})},
        {"zero.hex", hexRecord(0, 0x100, {}) + hexRecord(0, 0x2000, {}) + hexRecord(1, 0, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        captured.clear();
        const QString filePath = write(c.first, c.second);
        open(c.first);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(captured.messages(),
                  std::vector<Message>{error(L"The file " + filePath.toStdWString() + L" is invalid")});
    }
}

struct ErrorCase {
    const char* label;
    const char* name;
    QByteArray text;
    int line;
    std::wstring message;
};

TEST_F(HexSrecTest, SyntaxErrorsNameTheLineAndLoadNothing)
{
    const QByteArray good = hexRecord(0, 0x100, bytesFrom(0, 16));
    const QByteArray goodS = srecRecord('1', 2, 0x100, bytesFrom(0, 16));
    const QByteArray d16 = bytesFrom(0, 16);
    const std::vector<ErrorCase> cases = {
        {"wrong checksum on the third line", "a.hex", good + good + ":0400000001020304F3\n", 3,
         L"found checksum 0xf3, expecting 0xf2"},
        {"bad count digit", "a.hex", ":G400000001020304F2\n", 1, L"parsing count, expecting hex digit, found 'G'"},
        {"bad address digit", "a.hex", ":04000x0001020304F2\n", 1, L"parsing addr, expecting hex digit, found 'x'"},
        {"bad type digit", "a.hex", ":040000 0001020304F2\n", 1,
         L"parsing recType, expecting hex digit, found ' '"},
        {"line ends inside the data", "a.hex", ":040000000102\n", 1,
         L"parsing data, expecting hex digit, found '\n'"},
        {"last line ends inside the data", "a.hex", QByteArray(":0400000001"), 1,
         L"parsing data, expecting hex digit, found the end of the line"},
        {"zero byte inside the data", "a.hex", QByteArray(":04000000010\0000304F2\n", 20), 1,
         L"parsing data, expecting hex digit, found a zero byte"},
        {"bad checksum digit", "a.hex", ":0400000001020304Z2\n", 1,
         L"parsing checksum, expecting hex digit, found 'Z'"},
        {"record longer than the line buffer", "a.hex", hexRecord(0, 0, firmware(200, 9)), 1,
         L"the line is longer than the 399 characters that the reader takes"},
        {"unknown record type", "a.hex", hexRecord(6, 0, {}), 1, L"Unrecognized record type: 6"},
        {"02 record with one data byte", "a.hex", good + hexRecord(2, 0, QByteArray(1, '\x10')), 2,
         L"record type 02 needs 2 data bytes, found 1"},
        {"04 record without data", "a.hex", hexRecord(4, 0, {}), 1, L"record type 04 needs 2 data bytes, found 0"},
        {"05 record with three data bytes", "a.hex", hexRecord(5, 0, QByteArray(3, '\x01')), 1,
         L"record type 05 needs 4 data bytes, found 3"},
        {"03 record with two data bytes", "a.hex", good + hexRecord(3, 0, QByteArray(2, '\x01')), 2,
         L"record type 03 needs 4 data bytes, found 2"},
        {"S-record checksum", "a.srec", "S1060100010203F3\n", 1, L"found checksum 0xf3, expecting 0xf2"},
        {"S-record type that is not a digit", "a.srec", goodS + "SX050100010203F5\n", 2,
         L"expecting digit (0-9), found: 'X'"},
        {"S-record line of one 'S' at the file's end", "a.srec", goodS + "S", 2,
         L"expecting digit (0-9), found the end of the line"},
        {"S4 record", "a.srec", goodS + srecRecord('4', 2, 0, {}), 2, L"Unrecognized S-Record: S4"},
        {"S6 record", "a.srec", srecRecord('6', 3, 0, {}), 1, L"Unrecognized S-Record: S6"},
        {"line without S after the first record", "a.srec", "comment\n" + goodS + "comment\n", 3,
         L"doesn't start with an 'S'"},
        {"blank line after the first record", "a.s19", goodS + "\n" + goodS, 2, L"doesn't start with an 'S'"},
        {"S1 count below its address length", "a.srec", "S102FFFE\n", 1, L"count 0x02 is too small for an S1 record"},
        {"S3 count below its address length", "a.srec", "S3040000FFFC\n", 1,
         L"count 0x04 is too small for an S3 record"},
        {"S2 count of zero", "a.srec", "S200FF\n", 1, L"count 0x00 is too small for an S2 record"},
        {"bad S-record data digit", "a.srec", "S1050100010g03F5\n", 1, L"parsing data, expecting hex digit, found 'g'"},
        // Data that would wrap from the top of the address space to 0.
        {"data past 0xFFFFFFFF", "a.hex", hexRecord(4, 0, QByteArray("\xFF\xFF", 2)) + hexRecord(0, 0xFFF8, d16), 2,
         L"data record at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"},
        {"data past 0xFFFFFFFF through both bases", "a.hex",
         hexRecord(4, 0, QByteArray("\xFF\xFF", 2)) + hexRecord(2, 0, QByteArray("\x10\x00", 2))
             + hexRecord(0, 0, QByteArray(1, '\x01')),
         3, L"data record at 0x100000000 with 1 bytes runs past address 0xFFFFFFFF"},
        {"S-record data past 0xFFFFFFFF", "a.srec", goodS + srecRecord('3', 4, 0xFFFFFFF8, d16), 2,
         L"data record at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.label);
        captured.clear();
        write(c.name, c.text);
        std::unique_ptr<FileType> record;
        EXPECT_FALSE(loader.Open(wpath(c.name), record, 0xFF, 0, 0));
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(captured.messages(), syntaxError(c.name, c.line, c.message));
    }
}

TEST_F(HexSrecTest, FailedParseKeepsNoSegment)
{
    // The first run is finished (and its buffer built) before the error.
    const QString filePath = write("a.srec", srecRecord('1', 2, 0x100, bytesFrom(0, 16)) + srecRecord('0', 2, 0, {})
                                                 + srecRecord('1', 2, 0x200, bytesFrom(0, 16)) + "S1zz\n");
    QFile file(filePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    FileData data;
    EXPECT_FALSE(loader.HexSrec_Parsing(file, &data));
    EXPECT_EQ(data.segmentCount(), 0u);
    EXPECT_EQ(data.type, FileTypeSRecord);
    EXPECT_EQ(captured.messages(), syntaxError("a.srec", 4, L"parsing count, expecting hex digit, found 'z'"));
}

// The line reader seen through its callbacks.
struct Events {
    std::vector<std::string> log;
};

int onStart(void* user, std::uint32_t address)
{
    static_cast<Events*>(user)->log.push_back("start " + std::to_string(address));
    return 1;
}

int onData(void* user, const FILE_ParsedData_t& record)
{
    static_cast<Events*>(user)->log.push_back("data " + std::to_string(record.address) + " "
                                              + std::to_string(record.length));
    return 1;
}

int onFinish(void* user, std::uint32_t address, std::uint32_t length)
{
    static_cast<Events*>(user)->log.push_back("finish " + std::to_string(address) + " " + std::to_string(length));
    return 1;
}

void onError(void* user, std::uint32_t line, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<Events*>(user)->log.push_back("error " + std::to_string(line) + " " + text);
}

void onWarning(void* user, std::uint32_t line, const char* format, va_list args)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<Events*>(user)->log.push_back("warning " + std::to_string(line) + " " + text);
}

void onDone(void* user)
{
    static_cast<Events*>(user)->log.push_back("done");
}

class LineReaderTest : public LoaderTest {
protected:
    std::vector<std::string> parse(const QByteArray& text, bool* result = nullptr)
    {
        const QString filePath = write("input.txt", text);
        QFile file(filePath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        Events events;
        FILE_ParserCallback_s callbacks;
        callbacks.userData = &events;
        callbacks.startSegment = onStart;
        callbacks.parsedData = onData;
        callbacks.finishSegment = onFinish;
        callbacks.parseError = onError;
        callbacks.finish = onDone;
        callbacks.parseWarning = onWarning;
        const bool ok = FILE_ParseFile(file, callbacks);
        if (result)
            *result = ok;
        return events.log;
    }
};

TEST_F(LineReaderTest, RunsFollowContiguousAddressesInFileOrder)
{
    using Log = std::vector<std::string>;
    const QByteArray d16 = bytesFrom(0, 16);
    const QByteArray end = hexRecord(1, 0, {});
    const std::vector<std::pair<QByteArray, Log>> cases = {
        {srecRecord('1', 2, 0x100, d16) + srecRecord('1', 2, 0x110, d16) + srecRecord('9', 2, 0, {}),
         {"start 256", "data 256 16", "data 272 16", "finish 256 32", "done"}},
        {srecRecord('1', 2, 0x100, d16) + srecRecord('0', 2, 0, "hdr") + srecRecord('1', 2, 0x110, d16)
             + srecRecord('9', 2, 0, {}),
         {"start 256", "data 256 16", "finish 256 16", "start 272", "data 272 16", "finish 272 16", "done"}},
        {hexRecord(0, 0x110, d16) + hexRecord(0, 0x100, d16) + end,
         {"start 272", "data 272 16", "finish 272 16", "start 256", "data 256 16", "finish 256 16", "done"}},
        {hexRecord(0, 0x100, d16) + end + hexRecord(0, 0x110, d16),
         {"start 256", "data 256 16", "finish 256 16",
          "warning 3 line 3 is a record after the end record of line 2; it was read", "start 272", "data 272 16",
          "finish 272 16", "done"}},
        // A run ending at 4 GiB does not continue at address 0.
        {hexRecord(4, 0, QByteArray::fromHex("FFFF")) + hexRecord(0, 0xFFF0, d16)
             + hexRecord(4, 0, QByteArray::fromHex("0000")) + hexRecord(0, 0, d16) + end,
         {"start 4294967280", "data 4294967280 16", "finish 4294967280 16", "start 0", "data 0 16", "finish 0 16",
          "done"}},
        {"nothing\n", {"done"}},
        // Damage that loses no byte comes in file order, before the run it
        // cut short is finished; the missing end record last.
        {hexRecord(0, 0x100, d16).replace("\n", " ; note\n") + hexRecord(0, 0x110, d16) + "x\n"
             + hexRecord(0, 0x120, d16),
         {"start 256", "data 256 16", "warning 1 line 1 has characters after the record's checksum; they were ignored",
          "data 272 16", "warning 3 line 3 is not a record; it was skipped", "data 288 16", "finish 256 48",
          "warning 0 the file ends without its end record; it may be cut", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        EXPECT_EQ(parse(c.first), c.second);
    }
}

TEST_F(LineReaderTest, HeaderCountAndStartRecordsCloseTheRun)
{
    const QByteArray d16 = bytesFrom(0, 16);
    const std::vector<std::pair<char, int>> records = {{'0', 2}, {'5', 2}, {'7', 4}, {'8', 3}, {'9', 2}};
    for (const auto& r : records) {
        SCOPED_TRACE(r.first);
        const bool end = r.first >= '7';
        std::vector<std::string> expected = {"start 256", "data 256 16", "finish 256 16"};
        if (end)
            expected.push_back("warning 3 line 3 is a record after the end record of line 2; it was read");
        for (const char* event : {"start 272", "data 272 16", "finish 272 16"})
            expected.push_back(event);
        // A header closes no file: it may have been cut after the data.
        if (r.first == '0')
            expected.push_back("warning 0 the file ends without its count or end record; it may be cut");
        expected.push_back("done");
        // An S5 record counts the one data record before it.
        EXPECT_EQ(parse(srecRecord('1', 2, 0x100, d16) + srecRecord(r.first, r.second, r.first == '5' ? 1 : 0, {})
                        + srecRecord('1', 2, 0x110, d16)),
                  expected);
    }
}

TEST_F(LineReaderTest, LinesCountOnceAndRecordsFitIn399Characters)
{
    // A 398-character S-record with a CRLF line end, and a 399-character
    // Intel HEX record with its line end: one line each, and the next line
    // is counted after them.
    bool ok = true;
    const QByteArray longS = crlf(srecRecord('1', 2, 0x100, firmware(194, 2)));
    ASSERT_EQ(longS.size(), 400);
    EXPECT_EQ(parse("skipped\nskipped\n" + longS + "S1060100010203F3\n", &ok),
              (std::vector<std::string>{"start 256", "data 256 194", "error 4 found checksum 0xf3, expecting 0xf2"}));
    EXPECT_FALSE(ok);

    const QByteArray fullHex = hexRecord(0, 0x100, firmware(194, 2));
    ASSERT_EQ(fullHex.size(), 400);
    EXPECT_EQ(parse(fullHex + ":0400000001020304F3\n", &ok),
              (std::vector<std::string>{"start 256", "data 256 194", "error 2 found checksum 0xf3, expecting 0xf2"}));
    EXPECT_FALSE(ok);

    // A record one character longer is refused as such, whatever its
    // 400th character, and a long text line counts once too.
    const QByteArray tooLong = hexRecord(0, 0x100, firmware(195, 2));
    ASSERT_EQ(tooLong.size(), 402);
    EXPECT_EQ(parse(QByteArray(5000, ';') + "\n" + tooLong, &ok),
              (std::vector<std::string>{"error 2 the line is longer than the 399 characters that the reader takes"}));
    EXPECT_FALSE(ok);
}

TEST_F(LineReaderTest, WorksWithoutCallbacks)
{
    write("x.hex", hexRecord(0, 0x100, bytesFrom(0, 16)) + hexRecord(1, 0, {}));
    QFile file(path("x.hex"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(FILE_ParseFile(file, FILE_ParserCallback_s()));
}

} // namespace
