// Shaping of firmware segments into what the secure boot loader accepts as
// package areas: whole 16-byte blocks, no area across the flash-bank
// boundary, no area above the RAM budget, external areas led by their
// information block.
#include "Preparation.h"

#include "AddressSpace.h"

#include <cstdint>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kBlockUnit = 16;
constexpr std::uint8_t kPadByte = 0xFF;
// A split limit must leave room for more than one block of firmware per
// piece; anything smaller makes no usable area.
constexpr std::uint32_t kSmallestSplitLimit = kBlockUnit + 1;

// A piece of `segment` that starts `skip` bytes into it and views the same
// buffer.
SegmentData pieceOf(const SegmentData& segment, std::uint32_t skip, std::uint32_t size)
{
    SegmentData piece = segment;
    piece.address = segment.address + skip;
    piece.offset = segment.offset + skip;
    piece.size = size;
    return piece;
}

// The block of the file a segment came from. A segment that knows its file
// (`sourceFile`, kept from the merge) takes the block of that file, and has
// none when its file has none. Otherwise the block whose start address is the
// highest one not above the segment; the first block when there is no such
// start or no start list at all.
const QByteArray* blockFor(const SegmentData& segment, const QVector<QByteArray>& blocks,
                           const QVector<unsigned int>& blockStarts, const QVector<std::uint32_t>& blockSources)
{
    if (!blockSources.isEmpty() && segment.sourceFile != SegmentData::kUnknownSource) {
        for (int i = 0; i < blocks.size() && i < blockSources.size(); ++i) {
            if (blockSources[i] == segment.sourceFile)
                return &blocks[i];
        }
        return nullptr;
    }
    int chosen = 0;
    bool found = false;
    for (int i = 0; i < blocks.size() && i < blockStarts.size(); ++i) {
        if (blockStarts[i] <= segment.address && (!found || blockStarts[i] > blockStarts[chosen])) {
            chosen = i;
            found = true;
        }
    }
    return &blocks[chosen];
}

} // namespace

bool Preparation::fixFirmwareAlignment(FileData* firmware)
{
    if (!firmware)
        return true;
    for (SegmentData& segment : firmware->segments) {
        if (segment.size % kBlockUnit == 0)
            continue;
        const std::uint64_t newSize = std::uint64_t(segment.size) - segment.size % kBlockUnit + kBlockUnit;
        // The padding must fit below 4 GiB as the input does; the refusal
        // names what the input holds and what the padding would add.
        if (!AddressSpace::checkPadded(segment.address, segment.size, newSize - segment.size, L"firmware segment"))
            return false;
        try {
            if (newSize > UINT32_MAX)
                throw std::bad_alloc();
            // Growing a buffer that someone else views would change their
            // bytes too: such a segment is padded in a copy of its own, made
            // at its padded size at once.
            if (segment.ownsBufferAlone() && segment.buffer->size() == segment.size) {
                segment.buffer->resize(static_cast<std::size_t>(newSize), kPadByte);
            } else {
                ByteBuffer padded;
                padded.reserve(static_cast<std::size_t>(newSize));
                if (const std::uint8_t* bytes = segment.data())
                    padded.assign(bytes, bytes + segment.size);
                padded.resize(static_cast<std::size_t>(newSize), kPadByte);
                segment = SegmentData::fromBytes(segment.address, std::move(padded));
            }
            segment.size = static_cast<std::uint32_t>(newSize);
        } catch (const std::bad_alloc&) {
            DisplayMng::getInstance()->logMessage(Error, L"Memory allocation failed");
            return false;
        }
    }
    return true;
}

void Preparation::adaptFirmwareToFlashBank(FileData* firmware, unsigned int boundary)
{
    if (!firmware)
        return;
    std::vector<SegmentData> shaped;
    shaped.reserve(firmware->segments.size());
    for (const SegmentData& segment : firmware->segments) {
        const std::uint64_t end = std::uint64_t(segment.address) + segment.size;
        if (segment.address < boundary && end > boundary) {
            const std::uint32_t below = boundary - segment.address;
            shaped.push_back(pieceOf(segment, 0, below));
            shaped.push_back(pieceOf(segment, below, segment.size - below));
        } else {
            shaped.push_back(segment);
        }
    }
    firmware->segments = std::move(shaped);
}

bool Preparation::adaptFirmwareToMaxSize(FileData* firmware, unsigned int maxSize, QVector<QByteArray> blocks,
                                         const QVector<unsigned int>& blockStarts,
                                         const QVector<std::uint32_t>& blockSources)
{
    if (!firmware)
        return true;
    const std::uint32_t blockLength = blocks.isEmpty() ? 0 : static_cast<std::uint32_t>(blocks.first().size());
    if (maxSize < blockLength || maxSize - blockLength < kSmallestSplitLimit) {
        DisplayMng::getInstance()->logMessage(Error, L"Not enough RAM size");
        return false;
    }
    const std::uint32_t limit = maxSize - blockLength;

    std::vector<SegmentData> shaped;
    shaped.reserve(firmware->segments.size());
    for (const SegmentData& segment : firmware->segments) {
        std::uint32_t done = 0;
        while (segment.size - done > limit) {
            shaped.push_back(pieceOf(segment, done, limit));
            done += limit;
        }
        shaped.push_back(pieceOf(segment, done, segment.size - done));
    }
    firmware->segments = std::move(shaped);

    if (!blocks.isEmpty())
        return addExtInfo(firmware, blocks, blockStarts, blockSources);
    return true;
}

bool Preparation::addExtInfo(FileData* firmware, QVector<QByteArray> blocks, const QVector<unsigned int>& blockStarts,
                             const QVector<std::uint32_t>& blockSources)
{
    if (!firmware || blocks.isEmpty())
        return true;
    for (SegmentData& segment : firmware->segments) {
        const QByteArray* found = blockFor(segment, blocks, blockStarts, blockSources);
        if (!found) {
            // Its area would start without a block while the others start
            // with one, and the device would take firmware bytes for one.
            DisplayMng::getInstance()->logMessage(
                Error, L"The external firmware at 0x%08X has no region information while other external firmware "
                       L"files have it",
                segment.address);
            return false;
        }
        const QByteArray& block = *found;
        try {
            if (std::uint64_t(segment.size) + std::uint64_t(block.size()) > UINT32_MAX)
                throw std::bad_alloc();
            ByteBuffer bytes;
            bytes.reserve(std::size_t(block.size()) + segment.size);
            bytes.assign(block.begin(), block.end());
            const std::uint8_t* data = segment.data();
            if (data)
                bytes.insert(bytes.end(), data, data + segment.size);
            const std::uint32_t source = segment.sourceFile;
            segment = SegmentData::fromBytes(segment.address, std::move(bytes));
            segment.sourceFile = source;
        } catch (const std::bad_alloc&) {
            DisplayMng::getInstance()->logMessage(Verbose1, L"Failed to allocate buffer for Externel memort data");
            return false;
        }
    }
    return true;
}
