// Little-endian fields, as the binary formats under test store them.
#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>

// Reads unsigned 32- and 16-bit values from a QByteArray at a byte offset, least significant byte
// first, and appends such values to a byte vector in the same order; the offset must leave four or
// two bytes in the array.
inline std::uint32_t le32(const QByteArray& bytes, int offset)
{
    std::uint32_t v = 0;
    // Walks from the highest byte down, so bytes 01 02 03 04 build 0x04, 0x0403, 0x040302 and
    // finally 0x04030201.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return v;
}

inline std::uint16_t le16(const QByteArray& bytes, int offset)
{
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset])
                                      | static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

inline void putLe16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putLe32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
