/*
 * Runs the firmware shaping steps of Preparation on records built from address and byte lists,
 * then compares the segments that result. fixFirmwareAlignment pads a segment to a multiple of 16
 * bytes with 0xFF. adaptFirmwareToFlashBank splits a segment that crosses a bank boundary.
 * adaptFirmwareToMaxSize cuts segments into pieces that fit a size limit together with a region
 * block, and addExtInfo puts a region block in front of each segment. A success leaves no report
 * in the captured messages; a refusal leaves one Error report and the segment as it was.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CapturedMessages.h"
#include "KpvTestSupport.h"
#include "Preparation.h"

using namespace kpvtest;

namespace {

// Bank boundary of the split cases; the segments sit across it, start at it or end at it.
constexpr std::uint32_t kBoundary = 0x08100000;

// Two 16-byte region blocks that differ, so the expected bytes show which one a segment received.
const Bytes kBlockA = {1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x10, 0x00, 0x90, 0, 0, 0, 0};
const Bytes kBlockB = {5, 0, 0, 0, 3, 0, 0, 0, 0x00, 0x20, 0x00, 0x90, 0, 0, 0, 0};

// step gets a fresh engine and the record, and returns whether the shaping was accepted.
struct ShapingCase {
    const char* name;
    Segments input;
    std::function<bool(Preparation&, FileData*)> step;
    Segments expected;
};

// 0x5000 bytes, more than two pieces in the size-limit cases.
const Bytes kBig = pattern(0x5000);
const Bytes k32 = pattern(0x20, 3);

const ShapingCase kShapingCases[] = {
    {"one byte becomes a 16-byte block padded with 0xFF",
     {{0x08000000, {0x5A}}},
     [](Preparation& p, FileData* f) { return p.fixFirmwareAlignment(f); },
     {{0x08000000, concat({0x5A}, filled(15, 0xFF))}}},
    {"32 bytes stay unchanged",
     {{0x08000000, k32}},
     [](Preparation& p, FileData* f) { return p.fixFirmwareAlignment(f); },
     {{0x08000000, k32}}},
    {"an empty segment stays empty, a 17-byte one grows to 32",
     {{0x08000000, {}}, {0x08000100, pattern(17)}},
     [](Preparation& p, FileData* f) { return p.fixFirmwareAlignment(f); },
     {{0x08000000, {}}, {0x08000100, concat(pattern(17), filled(15, 0xFF))}}},
    {"a whole block that ends the address space stays",
     {{0xFFFFFFF0, pattern(16)}},
     [](Preparation& p, FileData* f) { return p.fixFirmwareAlignment(f); },
     {{0xFFFFFFF0, pattern(16)}}},
    {"0x20 bytes 16 below the bank boundary split at it",
     {{kBoundary - 16, k32}},
     [](Preparation& p, FileData* f) {
         // The split reports no result here, so the case counts it as accepted.
         p.adaptFirmwareToFlashBank(f, kBoundary);
         return true;
     },
     {{kBoundary - 16, slice(k32, 0, 16)}, {kBoundary, slice(k32, 16, 16)}}},
    {"a segment starting at the boundary is not split",
     {{kBoundary, k32}},
     [](Preparation& p, FileData* f) {
         // With the segment starting on the boundary, no byte lies below it.
         p.adaptFirmwareToFlashBank(f, kBoundary);
         return true;
     },
     {{kBoundary, k32}}},
    {"a segment ending at the boundary is not split",
     {{kBoundary - 32, k32}},
     [](Preparation& p, FileData* f) {
         // The last byte is at kBoundary - 1, so nothing crosses the boundary.
         p.adaptFirmwareToFlashBank(f, kBoundary);
         return true;
     },
     {{kBoundary - 32, k32}}},
    {"RAM 0x2000 without blocks: pieces 0x1FC0, 0x1FC0, 0x1080",
     {{0x08000000, kBig}},
     [](Preparation& p, FileData* f) { return p.adaptFirmwareToMaxSize(f, 0x2000 - 64, {}); },
     {{0x08000000, slice(kBig, 0, 0x1FC0)},
      {0x08001FC0, slice(kBig, 0x1FC0, 0x1FC0)},
      {0x08003F80, slice(kBig, 0x3F80, 0x1080)}}},
    {"RAM 0x2000 with one block: pieces of 0x1FB0 that grow to 0x1FC0 with the block",
     {{0x08000000, kBig}},
     [](Preparation& p, FileData* f) { return p.adaptFirmwareToMaxSize(f, 0x2000 - 64, {toQ(kBlockA)}); },
     {{0x08000000, concat(kBlockA, slice(kBig, 0, 0x1FB0))},
      {0x08001FB0, concat(kBlockA, slice(kBig, 0x1FB0, 0x1FB0))},
      {0x08003F60, concat(kBlockA, slice(kBig, 0x3F60, 0x10A0))}}},
    {"every segment gets the first block",
     {{0x90000000, k32}, {0x90100000, pattern(16)}},
     [](Preparation& p, FileData* f) { return p.addExtInfo(f, {toQ(kBlockA), toQ(kBlockB)}); },
     {{0x90000000, concat(kBlockA, k32)}, {0x90100000, concat(kBlockA, pattern(16))}}},
    {"with start addresses every segment gets the block of its file",
     {{0x90000000, k32}, {0x90000100, pattern(16)}, {0x90100000, pattern(16, 9)}},
     [](Preparation& p, FileData* f) {
         // Blocks pair with start addresses by index: kBlockB with 0x90100000 and kBlockA with
         // 0x90000000. The two lower segments take kBlockA even though it comes second in the
         // list.
         return p.addExtInfo(f, {toQ(kBlockB), toQ(kBlockA)}, {0x90100000, 0x90000000});
     },
     {{0x90000000, concat(kBlockA, k32)},
      {0x90000100, concat(kBlockA, pattern(16))},
      {0x90100000, concat(kBlockB, pattern(16, 9))}}},
};

// The fixture supplies captured, which holds the messages the engine sent.
class FirmwareShaping : public MessageCaptureTest {};

TEST_F(FirmwareShaping, EdgeCases)
{
    for (const ShapingCase& c : kShapingCases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case, so nothing carries over between cases.
        Preparation engine;
        auto record = makeRecord(c.input);
        // An ASSERT here ends the whole loop; the trace names the case where it stopped.
        ASSERT_TRUE(c.step(engine, record.get()));
        const Segments got = segmentsOf(*record);
        ASSERT_EQ(got.size(), c.expected.size());
        // segmentCount must agree with the segments vector that was read out.
        EXPECT_EQ(record->segmentCount(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].address, c.expected[i].address) << "segment " << i;
            EXPECT_EQ(got[i].bytes, c.expected[i].bytes) << "segment " << i;
        }
        EXPECT_TRUE(captured.reports().empty());
    }
}

// Segments that know the file they came from (the merge tags them) take
// that file's block, even where the files interleave in the address space,
// through splits and padding alike; a segment of a file without a block is
// refused instead of being given another file's block.
TEST_F(FirmwareShaping, SegmentsTakeTheBlockOfTheFileTheyCameFrom)
{
    // The second segment's file lies between the two segments of the first file.
    const Segments input = {{0x90000000, k32}, {0x90001000, pattern(16)}, {0x90002000, pattern(0x30, 5)}};
    // The source file index of each segment, as the merge sets it.
    const std::uint32_t sources[] = {0, 1, 0};
    // Builds a freshly tagged record for each run, because every step changes the record it is
    // given.
    const auto tagged = [&] {
        auto record = makeRecord(input);
        for (std::size_t i = 0; i < record->segments.size(); ++i)
            record->segments[i].sourceFile = sources[i];
        return record;
    };
    const QVector<QByteArray> blocks = {toQ(kBlockA), toQ(kBlockB)};
    const QVector<unsigned int> starts = {0x90000000, 0x90001000};

    Preparation engine;
    auto record = tagged();
    // The third segment takes kBlockA by its tag, even though it lies above the second file's
    // start at 0x90001000.
    ASSERT_TRUE(engine.addExtInfo(record.get(), blocks, starts, {0, 1}));
    Segments got = segmentsOf(*record);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, concat(kBlockA, k32));
    EXPECT_EQ(got[1].bytes, concat(kBlockB, pattern(16)));
    EXPECT_EQ(got[2].bytes, concat(kBlockA, pattern(0x30, 5)));

    // Split into pieces of 0x20 bytes before the block goes in front.
    record = tagged();
    // A limit of 0x30 less the 16-byte block leaves pieces of 0x20 bytes. The first two segments
    // fit whole, and the 0x30-byte one becomes 0x20 bytes at 0x90002000 and 0x10 bytes at
    // 0x90002020.
    ASSERT_TRUE(engine.adaptFirmwareToMaxSize(record.get(), 0x30, blocks, starts, {0, 1}));
    got = segmentsOf(*record);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].address, 0x90002000u);
    EXPECT_EQ(got[3].address, 0x90002020u);
    EXPECT_EQ(got[3].bytes, concat(kBlockA, slice(pattern(0x30, 5), 0x20, 0x10)));
    EXPECT_TRUE(captured.reports().empty());

    // The second file has no block.
    record = tagged();
    // Only file 0 has a block, so the segment tagged 1 is refused and the report names its
    // address.
    EXPECT_FALSE(engine.addExtInfo(record.get(), {toQ(kBlockA)}, {0x90000000}, {0}));
    ASSERT_EQ(captured.reports().size(), 1u);
    EXPECT_EQ(captured.reports()[0].level, Error);
    EXPECT_EQ(narrow(captured.reports()[0].text), "Error: The external firmware at 0x90001000 has no region "
                                                  "information while other external firmware files have it");
}

TEST_F(FirmwareShaping, SplitPiecesViewTheBufferTheyWereCutFrom)
{
    Preparation engine;
    auto record = makeRecord({{kBoundary - 16, k32}});
    const ByteBuffer* original = record->segments[0].buffer.get();
    engine.adaptFirmwareToFlashBank(record.get(), kBoundary);
    ASSERT_EQ(record->segmentCount(), 2u);
    // The second piece views the original buffer from 16 bytes in, where the boundary lies; no
    // bytes were copied.
    EXPECT_EQ(record->segments[1].buffer.get(), original);
    EXPECT_EQ(record->segments[1].offset, 16u);

    auto big = makeRecord({{0x08000000, kBig}});
    // A limit of 0x1FC0 without a block gives the three pieces of the table case, at offsets 0,
    // 0x1FC0 and 0x3F80 in one shared buffer.
    engine.adaptFirmwareToMaxSize(big.get(), 0x1FC0, {});
    ASSERT_EQ(big->segmentCount(), 3u);
    for (const SegmentData& s : big->segments)
        EXPECT_EQ(s.buffer, big->segments[0].buffer);
    EXPECT_EQ(big->segments[2].offset, 0x3F80u);
}

TEST_F(FirmwareShaping, PaddingNeverGrowsABufferSomeoneElseViews)
{
    // Two segments viewing one buffer, as in a merged record: padding the
    // first must not overwrite the second's bytes.
    Preparation engine;
    const Bytes bytes = pattern(0x30);
    auto shared = std::make_shared<ByteBuffer>(bytes);
    FileData record;
    // The first view holds bytes 0 to 0x10, and the second holds bytes 0x11 to 0x2F at an address
    // 0x20 higher.
    record.segments = {viewOf(shared, 0x08000000, 0, 0x11), viewOf(shared, 0x08000020, 0x11, 0x1F)};

    // 0x11 bytes need 15 bytes of padding to reach 0x20, and 0x1F bytes need 1. Padding written
    // into the shared buffer would overwrite the second view's bytes.
    ASSERT_TRUE(engine.fixFirmwareAlignment(&record));
    // The shared buffer is unchanged, so the padded bytes went into new buffers.
    EXPECT_EQ(*shared, bytes);
    EXPECT_EQ(record.segments[0].bytes(), concat(slice(bytes, 0, 0x11), filled(15, 0xFF)));
    EXPECT_EQ(record.segments[1].bytes(), concat(slice(bytes, 0x11, 0x1F), filled(1, 0xFF)));
}

// One limit case: the size limit, whether a region block is given, and whether the split is
// accepted.
struct LimitCase {
    unsigned int maxSize;
    bool withBlock;
    bool accepted;
};

TEST_F(FirmwareShaping, SplitLimitOfSixteenBytesOrLessIsRefused)
{
    // A limit must leave more than 16 bytes of data after the block. Without a block the smallest
    // accepted limit is 17; with the 16-byte block it is 33.
    const LimitCase cases[] = {
        {0, false, false}, {16, false, false}, {17, false, true},  {32, true, false},
        {8, true, false},  {33, true, true},   {32, false, true},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "maxSize " << c.maxSize << (c.withBlock ? " with block" : ""));
        // Reports pile up across cases, so each case starts with none.
        captured.clear();
        Preparation engine;
        auto record = makeRecord({{0x90000000, pattern(0x100)}});
        QVector<QByteArray> blocks;
        if (c.withBlock)
            blocks.append(toQ(kBlockA));
        EXPECT_EQ(engine.adaptFirmwareToMaxSize(record.get(), c.maxSize, blocks), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(captured.reports().empty());
            // Each piece, block included, stays within the limit.
            for (const SegmentData& s : record->segments)
                EXPECT_LE(s.size, c.maxSize);
        } else {
            ASSERT_EQ(captured.reports().size(), 1u);
            EXPECT_EQ(captured.reports()[0].level, Error);
            EXPECT_EQ(narrow(captured.reports()[0].text), "Error: Not enough RAM size");
            // A refused split leaves the single segment in place.
            EXPECT_EQ(record->segmentCount(), 1u);
        }
    }
}

// Input that ends at 0xFFFFFFFF in a part of a block: the padding would run
// past the address space. The refusal names what the input holds and what
// the padding adds, and the segment stays as it was.
TEST_F(FirmwareShaping, PaddingPastTheAddressSpaceIsRefusedWithTheInputsSize)
{
    // At 0xFFFFFF9C, 100 bytes end 4 bytes into a 16-byte block, so 12 bytes of padding are
    // needed; at 0xFFFFFFF8, 8 bytes need 8. In both cases the padding would run past 0xFFFFFFFF.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {100, "Error: firmware segment at 0xFFFFFF9C with 100 bytes and 12 bytes of padding runs past address "
              "0xFFFFFFFF"},
        {8, "Error: firmware segment at 0xFFFFFFF8 with 8 bytes and 8 bytes of padding runs past address 0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        captured.clear();
        Preparation engine;
        // The low first segment draws no report; only the segment whose last byte is 0xFFFFFFFF is
        // refused.
        auto record = makeRecord({{0x08000000, pattern(5)}, {std::uint32_t(0x100000000ull - c.first), pattern(c.first)}});
        EXPECT_FALSE(engine.fixFirmwareAlignment(record.get()));
        ASSERT_EQ(captured.reports().size(), 1u);
        EXPECT_EQ(narrow(captured.reports()[0].text), c.second);
        // The refused segment keeps its size, with no padding added.
        EXPECT_EQ(record->segments[1].size, c.first);
    }
}

} // namespace
