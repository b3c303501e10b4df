// Segment sort, join (ReduceFileSegment) and the merge of several files.
#include "LoaderTestSupport.h"

#include <limits>

#include "AddressSpace.h"
#include "SegmentBytes.h"

namespace {

// Builds `count` bytes counting up from `first`, wrapping modulo 256 through the cast, so
// run(0x80, 4) is 80 81 82 83. Each input gets its own run, which shows in an expected result
// which input supplied each byte.
ByteBuffer run(std::uint8_t first, std::size_t count)
{
    ByteBuffer b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Joins the parts in order, so an expected joined segment can be written as input pieces with fill
// bytes between them.
ByteBuffer concat(std::initializer_list<ByteBuffer> parts)
{
    ByteBuffer out;
    for (const ByteBuffer& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keeps the segments in the order given and does not sort them, so the sort and join code under
// test sees unsorted and duplicate addresses as written.
FileData fileOf(const Segments& segments, std::uint32_t type = FileTypeIntelHex)
{
    FileData f(type);
    for (const SegmentBytes& s : segments)
        f.segments.push_back(SegmentData::fromBytes(s.address, s.bytes));
    return f;
}

// A segment of `size` bytes at `address` whose bytes need not exist: only
// the merge check looks at it.
SegmentData rangeOnly(std::uint32_t address, std::uint32_t size)
{
    SegmentData s;
    s.address = address;
    s.size = size;
    return s;
}

using SegmentsTest = LoaderTest;

// Traces the gap rule: 0x1000 plus 0x10 ends at 0x1010, so a segment at 0x102F leaves 31 bytes,
// which are filled, while one at 0x1030 leaves 32 and stays apart. In the grown case 0x1000 to
// 0x1004 joins 0x1008 to 0x100C over a gap of 4, and that grown segment then joins 0x1020 over a
// gap of 0x14. "Later" means later in the input list.
TEST_F(SegmentsTest, ReduceJoinsSmallGapsAndOverlaps)
{
    struct Case {
        const char* label;
        Segments in;
        Segments out;
        // The value ReduceFileSegment must return: true only for the cases where bytes of one
        // segment were overwritten by another.
        bool overlap;
    };
    // 0xA5 appears in no run used below, so every filled gap byte can be told apart from the input
    // data.
    const std::uint8_t f = 0xA5;
    const std::vector<Case> cases = {
        {"gap of 31 bytes is filled",
         {{0x1000, run(0, 0x10)}, {0x102F, run(0x80, 1)}},
         {{0x1000, concat({run(0, 0x10), ByteBuffer(31, f), run(0x80, 1)})}},
         false},
        {"gap of 32 bytes stays", {{0x1000, run(0, 0x10)}, {0x1030, run(0x80, 1)}},
         {{0x1000, run(0, 0x10)}, {0x1030, run(0x80, 1)}}, false},
        {"touching segments join", {{0x1000, run(0, 0x10)}, {0x1010, run(0x80, 4)}},
         {{0x1000, concat({run(0, 0x10), run(0x80, 4)})}}, false},
        {"overlap takes the later bytes",
         {{0x1000, run(0, 0x10)}, {0x1008, run(0x80, 0x10)}},
         {{0x1000, concat({run(0, 8), run(0x80, 0x10)})}},
         true},
        {"segment inside another", {{0x1000, run(0, 0x10)}, {0x1004, run(0x80, 4)}},
         {{0x1000, concat({run(0, 4), run(0x80, 4), run(8, 8)})}}, true},
        {"grown segment meets its next neighbour",
         {{0x1000, run(0, 4)}, {0x1008, run(0x10, 4)}, {0x1020, run(0x20, 4)}, {0x2000, run(0x30, 4)}},
         {{0x1000, concat({run(0, 4), ByteBuffer(4, f), run(0x10, 4), ByteBuffer(0x14, f), run(0x20, 4)})},
          {0x2000, run(0x30, 4)}},
         false},
        {"equal start addresses: the later one wins", {{0x1000, run(0, 8)}, {0x1000, run(0x80, 4)}},
         {{0x1000, concat({run(0x80, 4), run(4, 4)})}}, true},
        {"overlap at the top of the address space",
         {{0xFFFFFFF0u, run(0, 0x10)}, {0xFFFFFFF8u, run(0x80, 8)}},
         {{0xFFFFFFF0u, concat({run(0, 8), run(0x80, 8)})}},
         true},
        {"segment crossing 4 GiB overlaps the next one",
         {{0xFFFFFFF0u, run(0, 0x20)}, {0xFFFFFFF8u, run(0x80, 4)}},
         {{0xFFFFFFF0u, concat({run(0, 8), run(0x80, 4), run(0x0C, 0x14)})}},
         true},
        {"one segment", {{0x1000, run(0, 4)}}, {{0x1000, run(0, 4)}}, false},
    };
    // Gaps are filled with the loader's fillByte, so it must be set before any reduction.
    loader.fillByte = f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileData file = fileOf(c.in);
        EXPECT_EQ(loader.ReduceFileSegment(&file), c.overlap);
        EXPECT_EQ(segmentsOf(file), c.out);
        // Every resulting segment must also pass its own consistency check, not only compare
        // equal.
        for (const SegmentData& s : file.segments)
            EXPECT_TRUE(s.isValid());
    }
    // Overlaps are reported only through the return value; no case may log a message.
    EXPECT_TRUE(captured.messages().empty());
}

// MergeFiles hands its result segments the input buffers, as the test further down shows. Joining
// the merged segments must therefore build new storage and not append to a's buffer.
TEST_F(SegmentsTest, ReduceNeverWritesIntoABufferItShares)
{
    FileData a = fileOf({{0x1000, run(0, 0x10)}});
    FileData b = fileOf({{0x1010, run(0x80, 0x10)}});
    std::unique_ptr<FileData> merged;
    ASSERT_TRUE(loader.MergeFiles({&a, &b}, merged));
    EXPECT_FALSE(loader.ReduceFileSegment(merged.get()));
    EXPECT_EQ(segmentsOf(*merged), (Segments{{0x1000, concat({run(0, 0x10), run(0x80, 0x10)})}}));
    EXPECT_EQ(segmentsOf(a), (Segments{{0x1000, run(0, 0x10)}}));
    // Checks the storage itself as well as the segment view, so bytes appended past a's 0x10 bytes
    // would be caught.
    EXPECT_EQ(a.segments[0].buffer->size(), 0x10u);
}

// Addresses 0, 2, 4 and on to 399998 each leave a one-byte gap, which is filled with 0xEE. The
// result spans 2 * 200000 - 1 = 399999 bytes. Even offsets hold i modulo 256, so offset 2468 holds
// 1234 mod 256 = 0xD2.
TEST_F(SegmentsTest, ReduceIsLinearInTheNumberOfSegments)
{
    // 200,000 one-byte segments one byte apart join into one segment; a
    // quadratic join would take minutes here.
    FileData file;
    const std::uint32_t count = 200000;
    file.segments.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        file.segments.push_back(SegmentData::fromBytes(2 * i, ByteBuffer{static_cast<std::uint8_t>(i)}));
    loader.fillByte = 0xEE;
    EXPECT_FALSE(loader.ReduceFileSegment(&file));
    ASSERT_EQ(file.segmentCount(), 1u);
    ASSERT_EQ(file.segments[0].size, 2 * count - 1);
    EXPECT_EQ(file.segments[0].data()[2 * 1234], static_cast<std::uint8_t>(1234));
    EXPECT_EQ(file.segments[0].data()[2 * 1234 + 1], 0xEE);
}

TEST_F(SegmentsTest, SortIsStableByAddress)
{
    FileData file = fileOf({{0x3000, {3}}, {0x1000, {1}}, {0x2000, {2}}, {0x1000, {4}}, {0xFFFFFFFFu, {5}}});
    // Equal addresses keep their input order ({1} before {4}), and 0xFFFFFFFF sorts last as an
    // unsigned value.
    FileManager::FileSegmentsTri(&file);
    EXPECT_EQ(segmentsOf(file),
              (Segments{{0x1000, {1}}, {0x1000, {4}}, {0x2000, {2}}, {0x3000, {3}}, {0xFFFFFFFFu, {5}}}));
    // A null file must be accepted and left alone.
    FileManager::FileSegmentsTri(nullptr);
}

// Only ranges matter here, so the segments carry no bytes. Worked case: 0x0F80 plus 0x81 ends at
// 0x1001, one byte into 0x1000, so it is refused. 0x300F plus 0x10 shares only the byte 0x300F
// with 0x3000 to 0x300F. Zero-size segments are checked in both directions and the outcomes differ
// by order.
TEST_F(SegmentsTest, MergeRefusesFilesThatShareAnAddress)
{
    struct Case {
        const char* label;
        std::vector<SegmentData> earlier, later;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"later file inside the earlier", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x1080, 0x80)}, true},
        {"identical ranges", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x1000, 0x100)}, true},
        {"earlier file inside the later", {rangeOnly(0x1080, 0x10)}, {rangeOnly(0x1000, 0x100)}, true},
        {"partial overlap from below", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x0F80, 0x81)}, true},
        {"touching ranges", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x1100, 0x100)}, false},
        {"touching from below", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x0F00, 0x100)}, false},
        {"interleaved without overlap",
         {rangeOnly(0x1000, 0x10), rangeOnly(0x3000, 0x10)},
         {rangeOnly(0x2000, 0x10), rangeOnly(0x4000, 0x10)},
         false},
        {"overlap with the second of several",
         {rangeOnly(0x1000, 0x10), rangeOnly(0x3000, 0x10)},
         {rangeOnly(0x2000, 0x10), rangeOnly(0x300F, 0x10)},
         true},
        {"segment ending at 4 GiB holds a later one", {rangeOnly(0xFFFFFF00u, 0x100)},
         {rangeOnly(0xFFFFFF80u, 0x10)}, true},
        {"later segment ending at 4 GiB holds an earlier one", {rangeOnly(0xFFFFFF80u, 0x10)},
         {rangeOnly(0xFFFFFF00u, 0x100)}, true},
        {"segment crossing 4 GiB overlaps its neighbour", {rangeOnly(0xFFFFFFF0u, 0x20)},
         {rangeOnly(0xFFFFFFF8u, 0x10)}, true},
        {"segment crossing 4 GiB does not wrap onto address 0", {rangeOnly(0xFFFFFFF0u, 0x20)},
         {rangeOnly(0x0, 0x10)}, false},
        {"empty later segment at the earlier segment's end", {rangeOnly(0x1000, 0x100)}, {rangeOnly(0x1100, 0)},
         true},
        {"empty earlier segment at the later segment's end", {rangeOnly(0x1100, 0)}, {rangeOnly(0x1000, 0x100)},
         false},
        {"empty earlier segment inside the later", {rangeOnly(0x1080, 0)}, {rangeOnly(0x1000, 0x100)}, true},
        {"empty segments at one address", {rangeOnly(0x1000, 0)}, {rangeOnly(0x1000, 0)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts with an empty message list, so the check below sees only that case's
        // error.
        captured.clear();
        FileData earlier, later;
        earlier.segments = c.earlier;
        later.segments = c.later;
        std::unique_ptr<FileData> merged;
        EXPECT_EQ(loader.MergeFiles({&earlier, &later}, merged), !c.refused);
        if (c.refused) {
            // A refused merge leaves the output empty and logs exactly one error.
            EXPECT_EQ(merged, nullptr);
            EXPECT_EQ(captured.messages(),
                      std::vector<Message>{error(L"Overlap between segments, Unable to merge files")});
        } else {
            ASSERT_NE(merged, nullptr);
            // An accepted merge keeps every segment of every file and joins none of them.
            EXPECT_EQ(merged->segmentCount(), c.earlier.size() + c.later.size());
            EXPECT_TRUE(captured.messages().empty());
        }
    }
}

// srec's own two segments overlap (0x2000 plus 8 passes 0x2004), yet the merge accepts them.
TEST_F(SegmentsTest, MergeSharesTheInputBuffersAndSortsWithoutJoining)
{
    FileData hex = fileOf({{0x1100, run(0x10, 0x100)}, {0x3000, run(0x30, 4)}}, FileTypeIntelHex);
    FileData raw = fileOf({{0x1000, run(0x00, 0x100)}}, FileTypeRaw);
    // Segments of one file are not compared with each other.
    FileData srec = fileOf({{0x2000, run(0x20, 8)}, {0x2004, run(0x40, 8)}}, FileTypeSRecord);
    std::unique_ptr<FileData> merged;
    // The nullptr entry is skipped but still takes a list position, so raw is file 2 and srec is
    // file 3.
    ASSERT_TRUE(loader.MergeFiles({&hex, nullptr, &raw, &srec}, merged));
    // The merged file takes the raw type code here, not the type of the first file in the list.
    EXPECT_EQ(merged->type, FileTypeRaw);
    EXPECT_EQ(segmentsOf(*merged), (Segments{{0x1000, run(0x00, 0x100)},
                                             {0x1100, run(0x10, 0x100)},
                                             {0x2000, run(0x20, 8)},
                                             {0x2004, run(0x40, 8)},
                                             {0x3000, run(0x30, 4)}}));
    // Equal data pointers show that the bytes were not copied.
    EXPECT_EQ(merged->segments[0].data(), raw.segments[0].data());
    EXPECT_EQ(merged->segments[1].data(), hex.segments[0].data());
    EXPECT_EQ(merged->segments[4].buffer, hex.segments[1].buffer);
    // Each segment remembers the position of its file in the list.
    std::vector<std::uint32_t> sources;
    for (const SegmentData& s : merged->segments)
        sources.push_back(s.sourceFile);
    // In address order: raw (2) at 0x1000, hex (0) at 0x1100, srec (3) twice, then hex (0) at
    // 0x3000.
    EXPECT_EQ(sources, (std::vector<std::uint32_t>{2, 0, 3, 3, 0}));
    // Only the merged segments are tagged; the inputs' own segments stay unmarked.
    EXPECT_EQ(hex.segments[0].sourceFile, SegmentData::kUnknownSource);

    // Each holder keeps the bytes alive on its own, whatever its type code.
    const ByteBuffer srecBytes = srec.segments[0].bytes();
    std::unique_ptr<FileData> second;
    ASSERT_TRUE(loader.MergeFiles({&srec}, second));
    // Destroying a second merge result must not free bytes that srec still holds.
    second.reset();
    EXPECT_EQ(srec.segments[0].bytes(), srecBytes);
    hex.segments.clear();
    raw.segments.clear();
    // Once hex and raw drop their segments, the merged file alone keeps the data readable.
    EXPECT_EQ(merged->segments[0].bytes(), run(0x00, 0x100));
}

TEST_F(SegmentsTest, RefusedMergeLeavesEverythingAlone)
{
    FileData a = fileOf({{0x1000, run(0, 0x10)}});
    FileData b = fileOf({{0x1008, run(0x80, 0x10)}});
    // A result from an earlier merge sits in `merged`; a refused merge must neither replace nor
    // reset it.
    auto previous = std::make_unique<FileData>(FileTypeCsv);
    FileData* before = previous.get();
    std::unique_ptr<FileData> merged = std::move(previous);
    EXPECT_FALSE(loader.MergeFiles({&a, &b}, merged));
    EXPECT_EQ(merged.get(), before);
    EXPECT_EQ(segmentsOf(a), (Segments{{0x1000, run(0, 0x10)}}));
    EXPECT_EQ(segmentsOf(b), (Segments{{0x1008, run(0x80, 0x10)}}));
}

// The hex record's checksum: 04+00+00+00+01+02+03+04 = 0x0E, and -0x0E is 0xF2 as a byte. The
// merge puts the hex data at 0 first, even though that file is listed second.
TEST_F(SegmentsTest, LoadedFilesMerge)
{
    write("a.bin", QByteArray(0x100, '\x11'));
    auto raw = open("a.bin");
    ASSERT_TRUE(raw);
    // Moves the raw file's only segment to 0x1000, so its 0x100 bytes sit clear of the hex data at
    // 0 to 3.
    asData(raw)->segments[0].address = 0x1000;
    write("b.hex", ":0400000001020304F2\n:00000001FF\n");
    auto hex = open("b.hex");
    ASSERT_TRUE(hex);
    std::unique_ptr<FileData> merged;
    ASSERT_TRUE(loader.MergeFiles({asData(raw), asData(hex)}, merged));
    EXPECT_EQ(segmentsOf(*merged), (Segments{{0x0, {1, 2, 3, 4}}, {0x1000, ByteBuffer(0x100, 0x11)}}));
}

// The one rule every reader and builder holds ranges to: the last byte at
// 0xFFFFFFFF at most, computed so that no sum wraps.
TEST(AddressSpaceRule, RangesEndAt4GiBAtMost)
{
    // A range holds when address plus size is at most 2^32. So {0xFFFFFFFF, 1} holds and
    // {0xFFFFFFF8, 16} (end 0x1_0000_0008) does not. {k4GiB, 0} fails because its start is already
    // out of range. In the kMax rows a 64-bit sum would wrap, for example 1 + kMax to 0, and the
    // answer must still be false.
    constexpr std::uint64_t k4GiB = std::uint64_t(1) << 32;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t address;
        std::uint64_t size;
        bool holds;
    } cases[] = {
        {0, 0, true},
        {0, k4GiB, true},
        {0, k4GiB + 1, false},
        {0xFFFFFFF0, 16, true},
        {0xFFFFFFF8, 16, false},
        {0xFFFFFFFF, 0, true},
        {0xFFFFFFFF, 1, true},
        {0xFFFFFFFF, 2, false},
        {k4GiB, 0, false},
        {1, kMax, false},
        {kMax, 1, false},
        {kMax, kMax, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " + " + std::to_string(c.size));
        EXPECT_EQ(AddressSpace::holds(c.address, c.size), c.holds);
    }

    // Collects what AddressSpace::check reports. 0xFFFFFFF1 plus 16 ends one byte past 2^32, so
    // the third segment is refused and named with its file, start and size.
    CapturedMessages captured;
    FileData file = fileOf({{0x100, run(0, 16)}, {0xFFFFFFF0, run(0, 16)}});
    EXPECT_TRUE(AddressSpace::check(file, L"fw.bin"));
    file.segments.push_back(SegmentData::fromBytes(0xFFFFFFF1, run(0, 16)));
    EXPECT_FALSE(AddressSpace::check(file, L"fw.bin"));
    EXPECT_EQ(captured.messages(),
              (std::vector<Message>{
                  error(L"segment of fw.bin at 0xFFFFFFF1 with 16 bytes runs past address 0xFFFFFFFF")}));
}

} // namespace
