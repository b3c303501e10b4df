// Read-back of KPV/KPVx packages and GDX module images from their bytes:
// structure checks, and files that end before what they announce.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "CapturedMessages.h"
#include "FileManager.h"
#include "LittleEndianFields.h"
#include "PackageReadBack.h"

namespace {

class ReadBack : public MessageCaptureTest {
protected:
    // ASSERT_EQ stops the test before indexing when there is no message, and it fails on extra
    // messages too.
    void expectOnly(int level, const std::wstring& text) const
    {
        const auto& messages = captured.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].level, level);
        EXPECT_EQ(messages[0].text, text);
    }
};

// An index, version or count of -1 tells package() to write the well-formed value: the area's
// 1-based position, the package version and the header's area count.
struct Area {
    char letter;
    std::uint32_t address;
    std::uint32_t size;
    // Overrides of what a well-formed area carries.
    int index = -1;
    int version = -1;
    int count = -1;
};

// A package laid out field by field: header, then each area's leading bytes
// (with recognisable tag and hash bytes) and `size` data bytes.
ByteBuffer package(std::uint16_t protocol, std::uint16_t count, const std::vector<Area>& areas, std::uint8_t version = 7)
{
    // The header is 8 magic bytes, LE16 protocol, LE16 count and 16 tag bytes 0xA0..0xAF, for 28
    // bytes. Tests use 28 as the offset of the first area.
    ByteBuffer b = {'K', 'P', 'V', 'M', 'A', 'G', 'I', 'C'};
    putLe16(b, protocol);
    putLe16(b, count);
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<std::uint8_t>(0xA0 + i));
    int k = 1;
    for (const Area& a : areas) {
        // Each area header is letter, version, LE16 index, LE32 size, LE32 address and LE16 count
        // (14 bytes), then 16 extra bytes under protocol 1 or 32 under any other. That makes 30 or
        // 46 bytes before the data.
        b.push_back(static_cast<std::uint8_t>(a.letter));
        b.push_back(static_cast<std::uint8_t>(a.version < 0 ? version : a.version));
        putLe16(b, static_cast<std::uint16_t>(a.index < 0 ? k : a.index));
        putLe32(b, a.size);
        putLe32(b, a.address);
        putLe16(b, static_cast<std::uint16_t>(a.count < 0 ? count : a.count));
        const int extra = protocol == 2 ? 32 : 16;
        for (int i = 0; i < extra; ++i)
            b.push_back(static_cast<std::uint8_t>(k * 16 + i));
        for (std::uint32_t i = 0; i < a.size; ++i)
            b.push_back(static_cast<std::uint8_t>(k + i));
        ++k;
    }
    return b;
}

const std::wstring kPath = L"/tmp/p.kpv";

TEST_F(ReadBack, VersionOnePackageWithTwoFirmwareAreas)
{
    // kpv.header is the 28-byte package header, and headerTag is its last 16 bytes.
    const ByteBuffer b = package(1, 3, {{'F', 0x08000000, 0x20}, {'F', 0x08000100, 0x10}, {'C', 0, 8}});
    FileKPV kpv;
    ASSERT_TRUE(readKpvPackage(b, kPath, kpv));
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_EQ(kpv.type, static_cast<std::uint32_t>(FileTypeKpv));
    EXPECT_EQ(kpv.protocolVersion, 1);
    EXPECT_EQ(kpv.imageVersion, 7);
    EXPECT_EQ(kpv.header, ByteBuffer(b.begin(), b.begin() + 28));
    EXPECT_EQ(kpv.headerTag, ByteBuffer(b.begin() + 12, b.begin() + 28));
    // The contents go to areas rather than segments, yet segmentCount() still reports the three
    // areas.
    EXPECT_TRUE(kpv.segments.empty());
    ASSERT_EQ(kpv.areas.size(), 3u);
    EXPECT_EQ(kpv.segmentCount(), 3u);
    const SegmentKPV& second = kpv.areas[1];
    EXPECT_EQ(second.areaType, 'F');
    EXPECT_EQ(second.address, 0x08000100u);
    EXPECT_EQ(second.size, 0x10u);
    // The second area starts after the header and the first area's 30-byte header and 0x20 data
    // bytes: 28 + 30 + 32 = 90.
    const std::size_t secondAt = 28 + 30 + 0x20;
    EXPECT_EQ(second.areaHeader, ByteBuffer(b.begin() + secondAt, b.begin() + secondAt + 30));
    // tagOrHash is bytes 14..30 of the area header, the 16 bytes that follow the fixed fields.
    EXPECT_EQ(second.tagOrHash, ByteBuffer(b.begin() + secondAt + 14, b.begin() + secondAt + 30));
    EXPECT_EQ(second.data, ByteBuffer(b.begin() + secondAt + 30, b.begin() + secondAt + 30 + 0x10));
    EXPECT_EQ(kpv.areas[2].areaType, 'C');
    EXPECT_EQ(kpv.areas[2].data.size(), 8u);
}

TEST_F(ReadBack, VersionTwoAreasCarryHashBeforeTag)
{
    const ByteBuffer b = package(2, 2, {{'F', 0x08000000, 0x10}, {'C', 0, 4}});
    FileKPV kpv;
    ASSERT_TRUE(readKpvPackage(b, kPath, kpv));
    ASSERT_EQ(kpv.areas.size(), 2u);
    EXPECT_EQ(kpv.protocolVersion, 2);
    EXPECT_EQ(kpv.areas[0].areaHeader.size(), 46u);
    // Under protocol 2 the header holds 46 bytes, but tagOrHash is still bytes 14..30, the first
    // 16 of the 32 extra bytes.
    EXPECT_EQ(kpv.areas[0].tagOrHash, ByteBuffer(b.begin() + 28 + 14, b.begin() + 28 + 30));
    EXPECT_EQ(kpv.areas[1].data, ByteBuffer(b.end() - 4, b.end()));
}

TEST_F(ReadBack, AreasAfterTheOptionBytesAreNotRead)
{
    // Reading stops after the option bytes area 'C'. The 'Z' area after it is never checked, so
    // its unknown letter raises no error, and three areas are kept although the header announces
    // four.
    const ByteBuffer b = package(1, 4, {{'F', 0x08000000, 0x10}, {'F', 0x08000100, 0x10}, {'C', 0, 8}, {'Z', 0, 4}});
    FileKPV kpv;
    ASSERT_TRUE(readKpvPackage(b, kPath, kpv));
    EXPECT_EQ(kpv.areas.size(), 3u);
    EXPECT_EQ(kpv.segmentCount(), 3u);
}

TEST_F(ReadBack, PackageWithoutOptionBytesAreaIsRefusedWithWarning)
{
    FileKPV kpv;
    // A missing option bytes area is reported as a warning, not an error, both with areas present
    // and with none (count 0).
    EXPECT_FALSE(readKpvPackage(package(1, 2, {{'F', 0x08000000, 0x10}, {'M', 0x08010000, 0x40}}), kPath, kpv));
    expectOnly(Warning, L"Warning: Failed to locate an option bytes area");
    // Cleared so that expectOnly sees only the second read's message.
    captured.clear();
    EXPECT_FALSE(readKpvPackage(package(1, 0, {}), kPath, kpv));
    expectOnly(Warning, L"Warning: Failed to locate an option bytes area");
}

struct Refusal {
    const char* name;
    ByteBuffer bytes;
    std::wstring message;
};

// Each parameter holds the bytes to read and the expected error text without its "Error: " prefix.
class KpvRefusals : public ReadBack, public ::testing::WithParamInterface<Refusal> {};

TEST_P(KpvRefusals, OneErrorAndNoRecord)
{
    FileKPV kpv;
    EXPECT_FALSE(readKpvPackage(GetParam().bytes, kPath, kpv));
    expectOnly(Error, L"Error: " + GetParam().message);
}

// Both helpers take the buffer by value, so kGood itself is never changed.
ByteBuffer withByte(ByteBuffer b, std::size_t at, std::uint8_t value)
{
    b[at] = value;
    return b;
}

ByteBuffer truncated(ByteBuffer b, std::size_t size)
{
    b.resize(size);
    return b;
}

// kGood is 28 + (30 + 0x20) + (30 + 0x10) + (30 + 8) = 174 bytes, protocol 1, with its 'C' area
// last.
const ByteBuffer kGood = package(1, 3, {{'F', 0x08000000, 0x20}, {'F', 0x08000100, 0x10}, {'C', 0, 8}});

// Byte 3 lies in the magic and byte 8 is the protocol's low byte. 28 + 29 leaves the first area
// header one byte short. Byte 28 + 7 is the top byte of the first area's size word, making it
// 0xFF000020. A module at 0x08000000 of size 0x10 followed by an area at 0x08000018 is refused,
// while 0x08000020 is accepted below. An area count of 5 against the header's 2 is named at area
// 1.
INSTANTIATE_TEST_SUITE_P(
    Structure, KpvRefusals,
    ::testing::Values(
        Refusal{"WrongMagic", withByte(kGood, 3, 'X'), L"The file /tmp/p.kpv is not an KPV image"},
        Refusal{"ShorterThanMagic", truncated(kGood, 5), L"The file /tmp/p.kpv is not an KPV image"},
        Refusal{"ShorterThanHeader", truncated(kGood, 20), L"The KPV file /tmp/p.kpv is shorter than its header"},
        Refusal{"ProtocolThree", withByte(kGood, 8, 3), L"Unsupported KPV protocol version 3 in /tmp/p.kpv"},
        Refusal{"ProtocolZero", withByte(kGood, 8, 0), L"Unsupported KPV protocol version 0 in /tmp/p.kpv"},
        Refusal{"UnknownLetter", package(1, 2, {{'F', 0x08000000, 0x10}, {'X', 0, 8}}), L"Unknown area type at area 2"},
        Refusal{"ImageVersion",
                package(1, 2, {{'F', 0x08000000, 0x10}, {'C', 0, 8, -1, 8}}), L"Image version check failed at area 2"},
        Refusal{"AreaIndex", package(1, 2, {{'F', 0x08000000, 0x10}, {'C', 0, 8, 3}}), L"Area index check failed at area 2"},
        Refusal{"AreaCount",
                package(1, 2, {{'F', 0x08000000, 0x10, -1, -1, 5}, {'C', 0, 8}}), L"Area number check failed at area 1"},
        Refusal{"AreaHeaderPastEnd", truncated(kGood, 28 + 29), L"Area 1 runs past the end of the file"},
        Refusal{"AreaDataPastEnd", truncated(kGood, kGood.size() - 1), L"Area 3 runs past the end of the file"},
        Refusal{"AnnouncedAreasMissing",
                package(1, 3, {{'F', 0x08000000, 0x10}, {'F', 0x08000100, 0x10}}), L"Area 3 runs past the end of the file"},
        Refusal{"SizeWordFarBeyondFile",
                withByte(kGood, 28 + 7, 0xFF), L"Area 1 runs past the end of the file"},
        Refusal{"FirmwareAreasOverlap",
                package(1, 3, {{'F', 0x08000000, 0x100}, {'F', 0x08000080, 0x80}, {'C', 0, 8}}),
                L"Overlap between KPV areas 1 and 2"},
        Refusal{"SameRangeTwice",
                package(1, 4, {{'F', 0x08000000, 0x10}, {'K', 0, 8}, {'F', 0x08000000, 0x10}, {'C', 0, 8}}),
                L"Overlap between KPV areas 1 and 3"},
        Refusal{"ExternalAreaShorterThanItsBlock",
                package(1, 3, {{'E', 0x90000000, 0x8}, {'E', 0x90000100, 0x20}, {'C', 0, 8}}),
                L"The external area 1 is shorter than its information block"},
        Refusal{"ExternalAreasOverlap",
                package(1, 3, {{'E', 0x90000000, 0x120}, {'E', 0x90000100, 0x20}, {'C', 0, 8}}),
                L"Overlap between KPV areas 1 and 2"},
        Refusal{"AreaInModuleLastWord",
                package(1, 3, {{'M', 0x08000000, 0x10}, {'F', 0x08000018, 0x10}, {'C', 0, 8}}),
                L"The area immediately following a module area starts in its last Flash word"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ReadBack, AreasThatOnlyTouchOrDifferInKindAreAccepted)
{
    // Touching ranges (end equal to the next start) pass. An external area of 0x110 at 0x90000000
    // does not reach one at 0x90000100, but 0x120 does (ExternalAreasOverlap). Its flash end
    // therefore sits 0x10 below start plus size.
    const std::vector<ByteBuffer> accepted = {
        package(1, 3, {{'F', 0x08000000, 0x100}, {'F', 0x08000100, 0x100}, {'C', 0, 8}}),
        // The information block of an external area occupies no flash.
        package(1, 3, {{'E', 0x90000000, 0x110}, {'E', 0x90000100, 0x20}, {'C', 0, 8}}),
        // Firmware and external areas are not compared with each other.
        package(1, 3, {{'F', 0x90000000, 0x100}, {'E', 0x90000000, 0x110}, {'C', 0, 8}}),
        package(1, 3, {{'M', 0x08000000, 0x10}, {'F', 0x08000020, 0x10}, {'C', 0, 8}}),
        // A module ending on a flash word leaves the next word free.
        package(1, 3, {{'M', 0x08000000, 0x20}, {'F', 0x08000020, 0x10}, {'C', 0, 8}}),
        // An area that runs past 0xFFFFFFFF ends there, not below its start:
        // an area far below it does not overlap it, whichever comes first.
        package(1, 3, {{'F', 0xFFFFFFF8, 0x10}, {'F', 0x08000000, 0x10}, {'C', 0, 8}}),
        package(1, 3, {{'F', 0x08000000, 0x10}, {'F', 0xFFFFFFF8, 0x10}, {'C', 0, 8}}),
    };
    for (const ByteBuffer& b : accepted) {
        FileKPV kpv;
        // A fresh record per package, so no area from an earlier read can affect the next.
        EXPECT_TRUE(readKpvPackage(b, kPath, kpv));
    }
    // Checked once after the loop: none of the seven reads may produce any message.
    EXPECT_TRUE(captured.messages().empty());
}

// Whatever length a package is cut to, the read fails with one error and
// never looks past the bytes it has.
TEST_F(ReadBack, EveryTruncationOfAPackageFails)
{
    const ByteBuffer full = package(2, 4, {{'F', 0x08000000, 0x30}, {'E', 0x90000000, 0x20}, {'M', 0x08010000, 0x18}, {'C', 0, 8}});
    // Covers every proper prefix, from the empty buffer to one byte short. Each must fail with
    // exactly one error.
    for (std::size_t size = 0; size < full.size(); ++size) {
        captured.clear();
        FileKPV kpv;
        // An exact-size copy, so the sanitizer sees any read past the end.
        const ByteBuffer cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        // Streaming the size names the failing length in the test output.
        EXPECT_FALSE(readKpvPackage(cut, kPath, kpv)) << size;
        ASSERT_EQ(captured.messages().size(), 1u) << size;
        EXPECT_EQ(captured.messages()[0].level, Error) << size;
    }
}

// The overlap check sorts areas by address to find a clash, then names the
// first clashing pair in package order, whatever order the addresses come
// in. Empty areas keep the pairwise rule; ends are taken in 64 bits, so an
// area that reaches 4 GiB keeps its true end.
TEST_F(ReadBack, OverlapsAreNamedByTheFirstPairInPackageOrder)
{
    struct Case {
        const char* name;
        std::vector<Area> areas;
        std::wstring error; // empty: accepted
    };
    // Empty areas follow package order. An empty area at the end of an earlier area clashes, but
    // the same pair in the other order (EmptyAreaBeforeAnother) is accepted. 0xFFFFFF00 + 0x200
    // gives 0x100000100 in 64 bits, so it does not reach an area at 0.
    const std::vector<Case> cases = {
        {"LaterAreaBelowEarlier",
         {{'F', 0x08001000, 0x100}, {'F', 0x08000000, 0x100}, {'F', 0x08000F80, 0x100}},
         L"Overlap between KPV areas 1 and 3"},
        // By address, areas 2 and 4 clash first; in package order 1 and 3.
        {"TwoClashes",
         {{'F', 0x300, 0x100}, {'F', 0x100, 0x100}, {'F', 0x380, 0x10}, {'F', 0x150, 0x10}},
         L"Overlap between KPV areas 1 and 3"},
        {"ExternalLaterBelowEarlier",
         {{'E', 0x90001000, 0x110}, {'E', 0x90000F80, 0x100}},
         L"Overlap between KPV areas 1 and 2"},
        {"EmptyAreaInsideAnother", {{'F', 0x08000000, 0x100}, {'F', 0x08000080, 0}},
         L"Overlap between KPV areas 1 and 2"},
        {"EmptyAreaAtAnotherEnd", {{'F', 0x08000000, 0x100}, {'F', 0x08000100, 0}},
         L"Overlap between KPV areas 1 and 2"},
        {"EmptyAreaBeforeAnother", {{'F', 0x08000100, 0}, {'F', 0x08000000, 0x100}}, L""},
        // An area that ends at 4 GiB does not wrap to 0: one inside it
        // clashes, and one at 0 does not.
        {"AreaEndingAtFourGiB", {{'F', 0xFFFFFF00, 0x100}, {'F', 0xFFFFFF80, 0x10}},
         L"Overlap between KPV areas 1 and 2"},
        {"AreaAcrossFourGiB", {{'F', 0xFFFFFF00, 0x200}, {'F', 0x00000000, 0x10}}, L""},
        {"ReverseOrderNoClash", {{'F', 0x300, 0x100}, {'F', 0x200, 0x100}, {'F', 0x100, 0x100}}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        // Copied so the 'C' area can be appended. Without it every read would stop at the missing
        // option bytes warning instead of reaching the overlap check.
        std::vector<Area> areas = c.areas;
        areas.push_back({'C', 0, 8});
        FileKPV kpv;
        // The count written into the header includes the appended 'C' area, so the count checks
        // pass.
        const bool read = readKpvPackage(package(1, static_cast<std::uint16_t>(areas.size()), areas), kPath, kpv);
        // An empty error string marks a case that must be accepted with no message.
        if (c.error.empty()) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(captured.messages().empty());
        } else {
            EXPECT_FALSE(read);
            expectOnly(Error, L"Error: " + c.error);
        }
    }
}

TEST_F(ReadBack, ManyAreasInDescendingOrderAreAccepted)
{
    std::vector<Area> areas;
    // Addresses run from 0x08000000 + 2999 * 0x40 down to 0x08000000, 0x40 apart with size 0x10,
    // so no two clash. 3001 areas fit the 16-bit count.
    for (std::uint32_t k = 0; k < 3000; ++k)
        areas.push_back({'F', 0x08000000 + (2999 - k) * 0x40, 0x10});
    areas.push_back({'C', 0, 8});
    FileKPV kpv;
    EXPECT_TRUE(readKpvPackage(package(1, static_cast<std::uint16_t>(areas.size()), areas), kPath, kpv));
    EXPECT_EQ(kpv.segmentCount(), 3001u);
    EXPECT_TRUE(captured.messages().empty());
}

// A package file is read area by area; a loader told to keep no package
// data reads the same structure and keeps every area's ciphertext out.
class ReadBackFile : public ReadBack {
protected:
    QString write(const ByteBuffer& bytes)
    {
        // The file is written in the fixture's own folder; the write's byte count is not checked.
        const QString path = folder.filePath(QStringLiteral("p.kpv"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    const FileKPV* open(const QString& path, bool keepData)
    {
        // A new loader per call, so keepPackageData set for one call cannot carry over to the
        // next.
        FileManager loader;
        loader.keepPackageData = keepData;
        // Reset first so that a failed open returns null rather than a record left from an earlier
        // call.
        loaded.reset();
        if (!loader.Open(path.toStdWString(), loaded, 0xFF, 0, 0))
            return nullptr;
        // Null as well when the loaded record is not a FileKPV.
        return dynamic_cast<const FileKPV*>(loaded.get());
    }

    QTemporaryDir folder;
    std::unique_ptr<FileType> loaded;
};

TEST_F(ReadBackFile, FileReadsLikeBytesAndStructureOnlyKeepsNoData)
{
    const ByteBuffer b = package(2, 4, {{'F', 0x08000000, 0x30}, {'E', 0x90000000, 0x20}, {'M', 0x08010000, 0x18}, {'C', 0, 8}});
    FileKPV fromBytes;
    ASSERT_TRUE(readKpvPackage(b, kPath, fromBytes));
    const QString path = write(b);
    // Both modes must match a direct read of the same bytes in everything but data, which stays
    // empty when keepData is false.
    for (bool keepData : {true, false}) {
        SCOPED_TRACE(keepData);
        const FileKPV* kpv = open(path, keepData);
        ASSERT_NE(kpv, nullptr);
        EXPECT_EQ(kpv->header, fromBytes.header);
        EXPECT_EQ(kpv->headerTag, fromBytes.headerTag);
        EXPECT_EQ(kpv->protocolVersion, 2);
        ASSERT_EQ(kpv->areas.size(), fromBytes.areas.size());
        for (std::size_t i = 0; i < kpv->areas.size(); ++i) {
            EXPECT_EQ(kpv->areas[i].areaType, fromBytes.areas[i].areaType);
            EXPECT_EQ(kpv->areas[i].address, fromBytes.areas[i].address);
            EXPECT_EQ(kpv->areas[i].size, fromBytes.areas[i].size);
            EXPECT_EQ(kpv->areas[i].areaHeader, fromBytes.areas[i].areaHeader);
            EXPECT_EQ(kpv->areas[i].tagOrHash, fromBytes.areas[i].tagOrHash);
            EXPECT_EQ(kpv->areas[i].data, keepData ? fromBytes.areas[i].data : ByteBuffer());
        }
    }
    EXPECT_TRUE(captured.messages().empty());
}

TEST_F(ReadBackFile, TruncatedFileIsRefusedAlikeWithAndWithoutData)
{
    // Cut one byte short, the 'C' area's data ends early, so both modes must fail at area 3.
    const QString path = write(truncated(kGood, kGood.size() - 1));
    for (bool keepData : {true, false}) {
        SCOPED_TRACE(keepData);
        captured.clear();
        EXPECT_EQ(open(path, keepData), nullptr);
        expectOnly(Error, L"Error: Area 3 runs past the end of the file");
    }
}

// --- GDX module images ---------------------------------------------------

struct Tlv {
    std::uint16_t type;
    ByteBuffer value;
};

// An area is LE16 magic, then an LE16 total length that counts its own 4 bytes, then TLVs of LE16
// type, LE16 length and value. {0xA0, {1, 2, 5}} gives a 7-byte body and an 11-byte area.
ByteBuffer tlvArea(std::uint16_t magic, const std::vector<Tlv>& tlvs)
{
    ByteBuffer body;
    for (const Tlv& t : tlvs) {
        putLe16(body, t.type);
        putLe16(body, static_cast<std::uint16_t>(t.value.size()));
        body.insert(body.end(), t.value.begin(), t.value.end());
    }
    ByteBuffer area;
    putLe16(area, magic);
    putLe16(area, static_cast<std::uint16_t>(body.size() + 4));
    area.insert(area.end(), body.begin(), body.end());
    return area;
}

// Header (0x20 bytes), image, then the TLV areas as given.
ByteBuffer gdx(std::uint32_t imageSize, const ByteBuffer& protectedArea, const ByteBuffer& plainArea)
{
    // The fields take 28 bytes: magic, load address, header size, protected area size, image size,
    // flags, major, minor, revision and build. The resize pads to 0x20 and fills pad and image
    // with 0xEE.
    ByteBuffer b;
    putLe32(b, 0x96f3b83d);
    putLe32(b, 0x08040000);
    putLe16(b, 0x20);
    putLe16(b, static_cast<std::uint16_t>(protectedArea.size()));
    putLe32(b, imageSize);
    putLe32(b, 0x11);
    b.push_back(1);
    b.push_back(2);
    putLe16(b, 3);
    putLe32(b, 4);
    b.resize(0x20 + imageSize, 0xEE);
    b.insert(b.end(), protectedArea.begin(), protectedArea.end());
    b.insert(b.end(), plainArea.begin(), plainArea.end());
    return b;
}

const std::wstring kGdxPath = L"/tmp/m.gdx";

TEST_F(ReadBack, GdxWithProtectedAndPlainTlvs)
{
    // The protected area uses magic 0x6908 and the plain one 0x6907.
    const ByteBuffer b = gdx(0x40, tlvArea(0x6908, {{0x50, {9, 0, 0, 0}}, {0xA0, {1, 2, 5}}}),
                             tlvArea(0x6907, {{0x10, ByteBuffer(32, 0x5A)}, {0x99, {7}}}));
    FileGDX image;
    ASSERT_TRUE(readGdxImage(b, kGdxPath, image));
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_EQ(image.type, static_cast<std::uint32_t>(FileTypeGdx));
    ASSERT_EQ(image.segmentCount(), 1u);
    EXPECT_EQ(image.segments[0].address, 0u);
    // The single segment, at address 0, holds the whole file including header and TLVs.
    EXPECT_EQ(image.segments[0].bytes(), b);
    EXPECT_EQ(image.imageMagic, 0x96f3b83du);
    EXPECT_EQ(image.loadAddress, 0x08040000u);
    EXPECT_EQ(image.imageHeaderSize, 0x20);
    // 19 bytes: the 4-byte area header, the SEC_CNT TLV (4 + 4) and the MODULE_INFO TLV (4 + 3).
    EXPECT_EQ(image.protectedTlvSize, 4 + 8 + 7);
    EXPECT_EQ(image.imageSize, 0x40u);
    EXPECT_EQ(image.imageFlags, 0x11u);
    EXPECT_EQ(image.versionMajor, 1);
    EXPECT_EQ(image.versionMinor, 2);
    EXPECT_EQ(image.revision, 3);
    EXPECT_EQ(image.buildNumber, 4u);
    ASSERT_EQ(image.protectedTlvs.size(), 2u);
    EXPECT_STREQ(image.protectedTlvs[0].name, "SEC_CNT");
    EXPECT_STREQ(image.protectedTlvs[1].name, "MODULE_INFO");
    EXPECT_EQ(image.protectedTlvs[1].value, (ByteBuffer{1, 2, 5}));
    // 5 is the last value byte of the protected MODULE_INFO TLV {1, 2, 5}.
    EXPECT_EQ(image.moduleInfo, 5);
    ASSERT_EQ(image.tlvs.size(), 2u);
    EXPECT_STREQ(image.tlvs[0].name, "SHA256");
    EXPECT_EQ(image.tlvs[0].length, 32);
    // Type 0x99 gets no name, so name is null while the raw type is kept.
    EXPECT_EQ(image.tlvs[1].name, nullptr);
    EXPECT_EQ(image.tlvs[1].tlvType, 0x99);
}

TEST_F(ReadBack, GdxWithoutProtectedTlvs)
{
    // The plain area carries type 0xA0 with value {0, 0, 9}, which leaves moduleInfo at 0 below.
    const ByteBuffer b = gdx(0x10, {}, tlvArea(0x6907, {{0x10, ByteBuffer(32, 1)}, {0xA0, {0, 0, 9}}}));
    FileGDX image;
    ASSERT_TRUE(readGdxImage(b, kGdxPath, image));
    EXPECT_TRUE(captured.messages().empty());
    EXPECT_TRUE(image.protectedTlvs.empty());
    EXPECT_EQ(image.tlvs.size(), 2u);
    // Module information comes from the protected area only.
    EXPECT_EQ(image.moduleInfo, 0);
}

TEST_F(ReadBack, GdxAnnouncingProtectedTlvsThatAreNotThereGoesOn)
{
    // The protected area carries the plain magic 0x6907, so no protected TLVs are taken from it.
    // The read still succeeds and keeps only the one plain TLV.
    ByteBuffer b = gdx(0x10, tlvArea(0x6907, {{0x10, ByteBuffer(4, 1)}}), tlvArea(0x6907, {{0x10, ByteBuffer(32, 1)}}));
    FileGDX image;
    ASSERT_TRUE(readGdxImage(b, kGdxPath, image));
    // The report is logged at Error level, though the read goes on and returns true.
    expectOnly(Error, L"Error: WARNING TLV protected not present even though ptlvs !=0 .");
    EXPECT_TRUE(image.protectedTlvs.empty());
    EXPECT_EQ(image.tlvs.size(), 1u);
}

class GdxRefusals : public ReadBack, public ::testing::WithParamInterface<Refusal> {};

TEST_P(GdxRefusals, OneErrorAndNoRecord)
{
    FileGDX image;
    EXPECT_FALSE(readGdxImage(GetParam().bytes, kGdxPath, image));
    expectOnly(Error, L"Error: " + GetParam().message);
}

// Writes a little-endian 32-bit value over four bytes starting at `at`.
ByteBuffer withWord(ByteBuffer b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
}

// The layout is a 0x20 header and a 0x10 image, an 11-byte protected area at 0x30, and a 40-byte
// plain area at 0x3B. The file is 99 bytes.
const ByteBuffer kGoodGdx = gdx(0x10, tlvArea(0x6908, {{0xA0, {1, 2, 5}}}), tlvArea(0x6907, {{0x10, ByteBuffer(32, 1)}}));
// Offsets of the areas in kGoodGdx.
constexpr std::size_t kProtectedAt = 0x20 + 0x10;
// 0x30 + 4 + 7 = 0x3B = 59.
constexpr std::size_t kPlainAt = kProtectedAt + 4 + 7;

// Offset 12 is the image size, giving 0x20 + 0xFFFFFFF0 = 4294967312 without 32-bit wrap. Bytes
// 10..11 give a protected size of 0xFFFF, so the plain area sits at 0x30 + 0xFFFF = 65583.
// kProtectedAt + 7 is the high byte of the first protected TLV's length, and that TLV sits at 52.
// kPlainAt + 3 raises the plain total from 0x28 to 0x1028, so the next TLV is sought at 99, the
// file end. The cut plain TLV starts at 59 + 4 = 63.
INSTANTIATE_TEST_SUITE_P(
    OutsideTheFile, GdxRefusals,
    ::testing::Values(
        Refusal{"ShorterThanHeader", truncated(kGoodGdx, 27), L"The GDX file /tmp/m.gdx is shorter than its header"},
        Refusal{"ImageSizeBeyondFile", withWord(kGoodGdx, 12, 0xFFFFFFF0),
                L"The TLV area at offset 4294967312 of /tmp/m.gdx lies outside the file"},
        Refusal{"ProtectedSizeBeyondFile", withByte(withByte(kGoodGdx, 10, 0xFF), 11, 0xFF),
                L"The TLV area at offset 65583 of /tmp/m.gdx lies outside the file"},
        Refusal{"ProtectedTlvLengthBeyondFile", withByte(kGoodGdx, kProtectedAt + 7, 0x40),
                L"The TLV at offset 52 of /tmp/m.gdx runs past the end of the file"},
        Refusal{"PlainTotalBeyondFile", withByte(kGoodGdx, kPlainAt + 3, 0x10),
                L"The TLV at offset 99 of /tmp/m.gdx runs past the end of the file"},
        Refusal{"PlainTlvCut", truncated(kGoodGdx, kGoodGdx.size() - 1),
                L"The TLV at offset 63 of /tmp/m.gdx runs past the end of the file"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ReadBack, EveryTruncationOfAGdxImageFails)
{
    // Every prefix must fail. Earlier messages are allowed as long as the last one is an error.
    for (std::size_t size = 0; size < kGoodGdx.size(); ++size) {
        captured.clear();
        FileGDX image;
        const ByteBuffer cut(kGoodGdx.begin(), kGoodGdx.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(readGdxImage(cut, kGdxPath, image)) << size;
        ASSERT_FALSE(captured.messages().empty()) << size;
        EXPECT_EQ(captured.messages().back().level, Error) << size;
    }
}

// --- through the loader ----------------------------------------------------

class ReadBackOpen : public ReadBack {
protected:
    std::unique_ptr<FileType> open(const QString& name, const ByteBuffer& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        file.close();
        std::unique_ptr<FileType> record;
        // A fresh loader with fill 0xFF and zero offset and length. `ok` keeps the result for the
        // test.
        ok = FileManager().Open(path.toStdWString(), record, 0xFF, 0, 0);
        return record;
    }
    QTemporaryDir folder;
    bool ok = false;
};

TEST_F(ReadBackOpen, PackageSuffixesGoToThePackageReader)
{
    // Both the lower-case ".kpv" and upper-case ".KPVX" names reach the package reader.
    for (const char* name : {"p.kpv", "p.KPVX"}) {
        captured.clear();
        const std::unique_ptr<FileType> record = open(name, kGood);
        ASSERT_TRUE(ok) << name;
        ASSERT_EQ(record->type, static_cast<std::uint32_t>(FileTypeKpv));
        const auto* kpv = dynamic_cast<const FileKPV*>(record.get());
        ASSERT_NE(kpv, nullptr);
        EXPECT_EQ(kpv->areas.size(), 3u);
        // Readers that see only the firmware record still get the area count.
        EXPECT_EQ(static_cast<const FileData*>(kpv)->segmentCount(), 3u);
    }
    EXPECT_TRUE(captured.messages().empty());
}

TEST_F(ReadBackOpen, TruncatedPackageFileIsRefused)
{
    // Three bytes off the end leaves the 'C' area's data short, which is reported at area 3 and
    // yields no record.
    const std::unique_ptr<FileType> record = open("cut.kpv", truncated(kGood, kGood.size() - 3));
    EXPECT_FALSE(ok);
    EXPECT_EQ(record, nullptr);
    expectOnly(Error, L"Error: Area 3 runs past the end of the file");
}

TEST_F(ReadBackOpen, GdxSuffixGoesToTheGdxReader)
{
    const std::unique_ptr<FileType> record = open("m.gdx", kGoodGdx);
    ASSERT_TRUE(ok);
    const auto* image = dynamic_cast<const FileGDX*>(record.get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->type, static_cast<std::uint32_t>(FileTypeGdx));
    EXPECT_EQ(image->moduleInfo, 5);
    // As in the direct read, the one segment is the whole file.
    EXPECT_EQ(image->segments.at(0).bytes(), kGoodGdx);
}

} // namespace
