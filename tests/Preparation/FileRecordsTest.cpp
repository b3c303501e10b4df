/*
 * Checks the types that hold firmware records. A FileData owns segments, and each SegmentData is a
 * window (offset, size, address) onto a ByteBuffer held through a shared pointer, so copying a
 * segment shares its bytes and keeps them alive. detachedCopy gives a window a buffer of its own.
 * FileULK is a FileData of the ULK type, and takeRecord moves a record out of a FileType holder
 * only when its dynamic type fits.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FileRecords.h"

namespace {

TEST(FileRecords, EmptyRecordIsValid)
{
    // A default record is raw and has no segments.
    FileData f;
    EXPECT_EQ(f.type, FileTypeRaw);
    EXPECT_EQ(f.segmentCount(), 0u);
}

TEST(FileRecords, SharedBuffersOutliveTheirFirstHolder)
{
    // A merged record views buffers of two inputs; each buffer is released
    // once, after its last viewer is gone, whichever goes first.
    std::weak_ptr<ByteBuffer> watchA, watchB;
    FileData merged;
    {
        auto a = std::make_unique<FileData>(FileTypeIntelHex);
        auto b = std::make_unique<FileData>(FileTypeSRecord);
        a->segments.push_back(SegmentData::fromBytes(0x08000000, ByteBuffer{1, 2, 3, 4}));
        b->segments.push_back(SegmentData::fromBytes(0x08001000, ByteBuffer{5, 6}));
        // Weak pointers watch each buffer's lifetime without adding a reference to it.
        watchA = a->segments[0].buffer;
        watchB = b->segments[0].buffer;
        // Copying the segments copies their shared pointers, so each buffer now has two holders.
        merged.segments = {a->segments[0], b->segments[0]};
        EXPECT_FALSE(merged.segments[0].ownsBufferAlone());
    }
    // a and b are gone, yet merged still holds both buffers.
    ASSERT_FALSE(watchA.expired());
    EXPECT_EQ(merged.segments[1].data()[1], 6);
    // Clearing drops the last references, so both buffers are freed.
    merged.segments.clear();
    EXPECT_TRUE(watchA.expired());
    EXPECT_TRUE(watchB.expired());
}

TEST(FileRecords, DetachedCopyLeavesTheOriginalUntouched)
{
    FileData original;
    original.segments.push_back(SegmentData::fromBytes(0x100, ByteBuffer{1, 2, 3, 4, 5, 6}));
    // The view is narrowed to bytes 2..4 of six, {3, 4, 5}, and its address moves by the same 2.
    SegmentData view = original.segments[0];
    view.offset = 2;
    view.size = 3;
    view.address = 0x102;
    EXPECT_TRUE(view.isValid());

    SegmentData copy = view.detachedCopy();
    copy.buffer->resize(16, 0xFF);
    copy.data()[0] = 0xAA;
    EXPECT_TRUE(copy.ownsBufferAlone());
    EXPECT_EQ(copy.address, 0x102u);
    // Byte 3 became 0xAA in the copy alone, and the resize kept 4 and 5.
    EXPECT_EQ((ByteBuffer{0xAA, 4, 5}), ByteBuffer(copy.data(), copy.data() + 3));
    EXPECT_EQ(original.segments[0].bytes(), (ByteBuffer{1, 2, 3, 4, 5, 6}));

    // Offset 2 plus size 5 is 7, one past the end of the 6-byte buffer.
    view.size = 5; // runs past the buffer's end
    EXPECT_FALSE(view.isValid());
}

TEST(FileRecords, UlkRecordOfAnEmptyPayload)
{
    FileULK ulk;
    ulk.segments.push_back(SegmentData::fromBytes(0, ByteBuffer{}));
    EXPECT_EQ(ulk.type, FileTypeUlk);
    EXPECT_EQ(ulk.segmentCount(), 1u);
    EXPECT_EQ(ulk.segments[0].size, 0u);
    EXPECT_TRUE(ulk.segments[0].isValid());
    std::unique_ptr<FileType> held = std::make_unique<FileULK>(ulk);
    // Read through the base holder, the type is 9, the value FileTypeUlk had above.
    EXPECT_EQ(held->type, 9u);
}

TEST(FileRecords, TakeRecordCastsOnlyToTheRecordsOwnType)
{
    // A ULK key file is a firmware record too; a plain firmware record is no
    // ULK key file and stays with its holder.
    std::unique_ptr<FileType> loaded = std::make_unique<FileULK>();
    std::unique_ptr<FileULK> ulk = takeRecord<FileULK>(loaded);
    ASSERT_TRUE(ulk);
    EXPECT_FALSE(loaded);

    loaded = std::make_unique<FileData>(FileTypeIntelHex);
    // A failed cast returns null and leaves the holder owning its record.
    EXPECT_FALSE(takeRecord<FileULK>(loaded));
    ASSERT_TRUE(loaded);
    std::unique_ptr<FileData> data = takeRecord<FileData>(loaded);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, FileTypeIntelHex);
    EXPECT_FALSE(loaded);
}

} // namespace
