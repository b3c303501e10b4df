/*
 * Builds the header in front of a payload. createSignedImage sums and measures the payload before
 * inserting anything, so both values cover only the payload. createDummyHeader writes the magic
 * and four little-endian words at fixed offsets into a zeroed block.
 */
#include "BootImageHeader.h"

namespace {

constexpr std::uint32_t kChecksumOffset = 68;
constexpr std::uint32_t kFormatWordOffset = 72;
constexpr std::uint32_t kLengthOffset = 76;
constexpr std::uint32_t kImageCountOffset = 100;

void putWord(ByteBuffer& header, std::uint32_t offset, std::uint32_t value)
{
    // A word past the block's end is left out silently. For example, an 80-byte block still holds
    // the length at 76 but not the image count at 100.
    if (header.size() < std::size_t(offset) + 4)
        return;
    for (int i = 0; i < 4; ++i)
        header[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::uint32_t checksum(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum += data[i];
    return sum;
}

ByteBuffer createDummyHeader(std::uint32_t headerSize, std::uint32_t sum, std::uint32_t payloadLength)
{
    ByteBuffer header(headerSize, 0);
    const char magic[] = {'V', 'L', 'M', '2'};
    for (std::size_t i = 0; i < sizeof magic && i < header.size(); ++i)
        header[i] = static_cast<std::uint8_t>(magic[i]);
    putWord(header, kChecksumOffset, sum);
    putWord(header, kFormatWordOffset, 0x00010000);
    putWord(header, kLengthOffset, payloadLength);
    putWord(header, kImageCountOffset, 1);
    return header;
}

void createSignedImage(ByteBuffer& image)
{
    ByteBuffer header = createDummyHeader(kBootImageHeaderSize, checksum(image.data(), image.size()),
                                          static_cast<std::uint32_t>(image.size()));
    image.insert(image.begin(), header.begin(), header.end());
}
