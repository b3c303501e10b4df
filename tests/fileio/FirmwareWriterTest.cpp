// The Intel HEX, S-record and raw image writers: their exact lines, the
// files read back by objcopy and srec_cat, and what a failure leaves behind.
#include "LoaderTestSupport.h"

#include <cstring>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

#include "ExternalTool.h"
#include "FirmwareWriter.h"
#include "IntelHexRecord.h"
#include "SegmentBytes.h"
#include "TestFirmware.h"

namespace {

FileData recordOf(const std::vector<std::pair<std::uint32_t, QByteArray>>& segments,
                  std::uint32_t type = FileTypeIntelHex)
{
    FileData record(type);
    for (const auto& s : segments)
        record.segments.push_back(segmentOf(s.first, toBuffer(s.second)));
    return record;
}

QByteArray bytesFrom(int first, int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(char(first + i));
    return b;
}

// A record and the exact text that a writer makes of it.
struct TextCase {
    const char* what;
    FileData record;
    QByteArray text;
};

class FirmwareWriterTest : public LoaderTest {
protected:
    // Writes each case's record with `save` as `name` and compares the text.
    template <typename Save>
    void expectTexts(const std::vector<TextCase>& cases, const QString& name, Save save)
    {
        for (const TextCase& c : cases) {
            SCOPED_TRACE(c.what);
            captured.clear();
            QFile::remove(path(name));
            ASSERT_TRUE(save(c.record, wpath(name)));
            EXPECT_TRUE(captured.messages().empty());
            EXPECT_EQ(contents(name).toStdString(), c.text.toStdString());
        }
    }

    QByteArray contents(const QString& name) const
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        return f.readAll();
    }

    // The bytes from `base` to the end of the last segment, gaps 0.
    static QByteArray imageOf(const FileData& record, std::uint32_t base)
    {
        QByteArray image;
        for (const SegmentData& s : record.segments) {
            const int at = static_cast<int>(s.address - base);
            if (image.size() < at + int(s.size))
                image.append(QByteArray(at + int(s.size) - image.size(), '\0'));
            std::memcpy(image.data() + at, s.data(), s.size);
        }
        return image;
    }

    // The written file converted to a binary image from `base` on by
    // objcopy (from its lowest address) and by srec_cat (at each byte's
    // absolute address less `base`); both must equal the record's bytes.
    void expectToolsReadBack(const QString& name, const char* srecCatFormat, const FileData& record,
                             std::uint32_t base)
    {
        const QString inputFormat = QString::fromLatin1(srecCatFormat) == "-intel" ? "ihex" : "srec";
        expectToolSucceeds("objcopy", {"-I", inputFormat, "-O", "binary", "--gap-fill", "0", name, "objcopy.bin"},
                           dir.path());
        expectToolSucceeds("srec_cat",
                           {name, srecCatFormat, "-offset", "-" + QString::number(base), "-o", "srec_cat.bin",
                            "-binary"},
                           dir.path());
        const QByteArray expected = imageOf(record, base);
        EXPECT_TRUE(contents("objcopy.bin") == expected) << "objcopy reads other bytes";
        EXPECT_TRUE(contents("srec_cat.bin") == expected) << "srec_cat reads other bytes or addresses";
    }
};

TEST_F(FirmwareWriterTest, IntelHexLines)
{
    const QByteArray forty = bytesFrom(0, 40);
    const std::vector<TextCase> cases = {
        {"40 bytes at 0x08000000", recordOf({{0x08000000, forty}}),
         ":020000040800F2\n" + hexRecord(0, 0, forty.left(32)) + hexRecord(0, 0x20, forty.mid(32))
             + ":00000001FF\n"},
        {"no segment", recordOf({}), ":00000001FF\n"},
        {"low addresses need no extended address", recordOf({{0x1230, bytesFrom(7, 3)}}),
         hexRecord(0, 0x1230, bytesFrom(7, 3)) + ":00000001FF\n"},
        // A record never crosses a 64 KiB page: its end would wrap to the
        // start of the page in force.
        {"a segment across a 64 KiB boundary", recordOf({{0x0800FFF0, bytesFrom(1, 40)}}),
         ":020000040800F2\n" + hexRecord(0, 0xFFF0, bytesFrom(1, 16)) + ":020000040801F1\n"
             + hexRecord(0, 0, bytesFrom(17, 24)) + ":00000001FF\n"},
        // Going back below 0x10000 sets the upper half back to 0.
        {"a low segment after a high one", recordOf({{0x08000000, bytesFrom(1, 4)}, {0x1000, bytesFrom(9, 2)}}),
         ":020000040800F2\n" + hexRecord(0, 0, bytesFrom(1, 4)) + ":020000040000FA\n"
             + hexRecord(0, 0x1000, bytesFrom(9, 2)) + ":00000001FF\n"},
        {"an empty segment writes nothing", recordOf({{0x08000000, QByteArray()}}), ":00000001FF\n"},
    };
    expectTexts(cases, "out.hex",
                [this](const FileData& r, const std::wstring& p) { return loader.SaveHexFile(r, p); });
}

// 256 records of 32 bytes make a block; the next one repeats the extended
// address.
TEST_F(FirmwareWriterTest, IntelHexBlocksOf256Records)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const QByteArray image = firmware(257 * 32, 3);
    std::uint16_t upper = 0;
    ASSERT_TRUE(IntelSave(buffer, reinterpret_cast<const std::uint8_t*>(image.constData()), 0x08000000,
                          0x08000000 + 257 * 32 - 1, upper));
    EXPECT_EQ(upper, 0x0800);
    const QList<QByteArray> lines = buffer.data().split('\n');
    ASSERT_EQ(lines.size(), 1 + 256 + 1 + 1 + 1);
    EXPECT_EQ(lines[0], ":020000040800F2");
    EXPECT_EQ(lines[257], ":020000040800F2");
    EXPECT_EQ(lines[258] + "\n", hexRecord(0, 0x2000, image.mid(256 * 32)));
}

TEST_F(FirmwareWriterTest, SrecordLines)
{
    const QByteArray data = bytesFrom(0x10, 32);
    const QByteArray hexData = data.toHex().toUpper();
    const auto sum = [](std::initializer_list<unsigned> header, const QByteArray& bytes) {
        unsigned total = 0;
        for (unsigned h : header)
            total += h;
        for (char c : bytes)
            total += static_cast<std::uint8_t>(c);
        return QByteArray::number(static_cast<std::uint8_t>(~total), 16).rightJustified(2, '0').toUpper();
    };
    const std::vector<TextCase> cases = {
        {"highest address 0x1FFFF: S2", recordOf({{0x1FFE0, data}}, FileTypeSRecord),
         "S22401ffe0" + hexData + sum({0x24, 0x01, 0xFF, 0xE0}, data) + "\nS804000000FB\n"},
        {"flash addresses: S3", recordOf({{0x08000000, data}}, FileTypeSRecord),
         "S32508000000" + hexData + sum({0x25, 0x08}, data) + "\nS70500000000FA\n"},
        {"below 0x10000: S1", recordOf({{0x0100, bytesFrom(1, 3)}}, FileTypeSRecord), "S1060100010203F2\nS9030000FC\n"},
        // The width suits the highest address even when that segment is
        // not the last in the list.
        {"highest segment listed first", recordOf({{0x08000000, bytesFrom(1, 1)}, {0x0100, bytesFrom(2, 1)}}),
         "S30608000000" "01" + sum({6, 8}, bytesFrom(1, 1)) + "\nS30600000100" "02" + sum({6, 1}, bytesFrom(2, 1))
             + "\nS70500000000FA\n"},
        {"no segment", recordOf({}), "S9030000FC\n"},
    };
    expectTexts(cases, "out.srec",
                [this](const FileData& r, const std::wstring& p) { return loader.SaveSrecFile(r, p); });
}

// Every byte at its address for objcopy and srec_cat: a segment just below
// a 64 KiB boundary, a large one at an unaligned address across several
// boundaries, and small ones close together.
TEST_F(FirmwareWriterTest, ObjcopyAndSrecCatReadBackTheRecord)
{
    const FileData record = recordOf({{0x0800FFE0, firmware(0x60, 1)},
                                      {0x08010100, firmware(5, 2)},
                                      {0x08020003, firmware(0x2A5F1, 3)},
                                      {0x0804A700, firmware(31, 4)}});
    const std::uint32_t base = 0x0800FFE0;
    ASSERT_TRUE(loader.SaveHexFile(record, wpath("out.hex")));
    expectToolsReadBack("out.hex", "-intel", record, base);
    ASSERT_TRUE(loader.SaveSrecFile(record, wpath("out.srec")));
    expectToolsReadBack("out.srec", "-motorola", record, base);

    // The loader reads both back as the same segments.
    for (const char* name : {"out.hex", "out.srec"}) {
        SCOPED_TRACE(name);
        auto loadedRecord = open(name);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(segmentsOf(*asData(loadedRecord)), segmentsOf(record));
    }
}

TEST_F(FirmwareWriterTest, SmallS1AndS2FilesReadBack)
{
    for (std::uint32_t address : {0x0010u, 0x1FF00u}) {
        SCOPED_TRACE(address);
        const FileData record = recordOf({{address, firmware(0xF3, address)}});
        ASSERT_TRUE(loader.SaveSrecFile(record, wpath("small.srec")));
        expectToolsReadBack("small.srec", "-motorola", record, address);
    }
}

TEST_F(FirmwareWriterTest, RawImage)
{
    loader.fillByte = 0xA5;
    const FileData record = recordOf({{0x08000000, bytesFrom(1, 4)}, {0x08000010, bytesFrom(5, 4)}}, FileTypeRaw);
    EXPECT_EQ(loader.SaveFile(record, wpath("out.bin")), 20);
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_EQ(contents("out.bin"), bytesFrom(1, 4) + QByteArray(12, '\xa5') + bytesFrom(5, 4));

    // Listed out of order, one inside another: address order, and the bytes
    // of the one that starts later win where they overlap.
    const FileData mixed = recordOf({{0x2010, bytesFrom(0x40, 2)}, {0x2000, bytesFrom(0x20, 8)},
                                     {0x2004, bytesFrom(0x30, 2)}, {0x2020, QByteArray()}},
                                    FileTypeRaw);
    EXPECT_EQ(loader.SaveFile(mixed, wpath("mixed.bin")), 0x12);
    EXPECT_EQ(contents("mixed.bin"), bytesFrom(0x20, 4) + bytesFrom(0x30, 2) + bytesFrom(0x26, 2)
                                         + QByteArray(8, '\xa5') + bytesFrom(0x40, 2));

    EXPECT_EQ(loader.SaveFile(recordOf({}, FileTypeRaw), wpath("empty.bin")), 0);
    EXPECT_EQ(contents("empty.bin"), QByteArray());
}

TEST_F(FirmwareWriterTest, AnExistingFileIsReplacedNotRewrittenInPlace)
{
    const QByteArray old = "old contents";
    write("out.hex", old);
    // A second name of the same file keeps the old contents only when the
    // writer renamed a new file over the target.
    ASSERT_EQ(::link(path("out.hex").toLocal8Bit().constData(), path("link.hex").toLocal8Bit().constData()), 0);
    const FileData record = recordOf({{0x100, bytesFrom(1, 2)}});
    ASSERT_TRUE(loader.SaveHexFile(record, wpath("out.hex")));
    EXPECT_EQ(captured.messages(),
              (std::vector<Message>{{Warning, L"Warning: The file out.hex already exists, it will be overwritten"}}));
    EXPECT_EQ(contents("out.hex"), hexRecord(0, 0x100, bytesFrom(1, 2)) + ":00000001FF\n");
    EXPECT_EQ(contents("link.hex"), old);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(FirmwareWriterTest, FailuresLeaveTheTargetAsItWas)
{
    const QByteArray old = "old contents";
    write("keep.bin", old);
    const QString name = "keep.bin";

    // Segments too far apart for one image.
    captured.clear();
    EXPECT_EQ(loader.SaveFile(recordOf({{0x0, bytesFrom(1, 1)}, {0x20000000, bytesFrom(2, 1)}}, FileTypeRaw),
                              wpath(name)),
              -1);
    EXPECT_EQ(captured.messages(),
              (std::vector<Message>{{Warning, L"Warning: The file keep.bin already exists, it will be overwritten"},
                                    error(L"Segments are widely spaced. Unable to create a binary file")}));
    EXPECT_EQ(contents(name), old);

    // A segment that views fewer bytes than its size, or runs past 4 GiB.
    FileData shortView = recordOf({{0x100, bytesFrom(1, 4)}});
    shortView.segments[0].size = 8;
    FileData pastEnd = recordOf({{0xFFFFFFF0u, bytesFrom(1, 32)}});
    struct Case {
        const char* what;
        const FileData& record;
        std::wstring message;
    };
    const std::vector<Case> cases = {
        {"short view", shortView, L"The segment at 0x00000100 holds fewer bytes than its size"},
        {"past 4 GiB", pastEnd, L"The segment at 0xFFFFFFF0 runs past the end of the 32-bit address space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captured.clear();
        EXPECT_FALSE(loader.SaveHexFile(c.record, wpath(name)));
        EXPECT_FALSE(loader.SaveSrecFile(c.record, wpath(name)));
        EXPECT_EQ(loader.SaveFile(c.record, wpath(name)), -1);
        EXPECT_EQ(captured.messages(), std::vector<Message>(3, error(c.message)));
        EXPECT_EQ(contents(name), old);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.bin"});
}

TEST_F(FirmwareWriterTest, TargetThatCannotBeCreated)
{
    const FileData record = recordOf({{0x100, bytesFrom(1, 2)}});
    const std::wstring missing = wpath("no-such-folder/out.hex");
    EXPECT_FALSE(loader.SaveHexFile(record, missing));
    EXPECT_FALSE(loader.SaveSrecFile(record, missing));
    EXPECT_EQ(loader.SaveFile(record, missing), -1);
    // The HEX and S-record messages name the path, the raw one the file.
    EXPECT_EQ(captured.messages(), (std::vector<Message>{error(L"Unable to create the file " + missing),
                                                         error(L"Unable to create the file " + missing),
                                                         error(L"Unable to create the file out.hex")}));
}

} // namespace
