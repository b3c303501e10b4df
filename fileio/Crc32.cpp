/*
 * makeTable precomputes each byte value's register after eight reflected shift-and-xor steps.
 * CRC32 can then consume a whole byte per lookup, indexing the table by the register's low byte
 * xored with the data byte.
 */
#include "Crc32.h"

namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

const std::array<std::uint32_t, 256> poly8_lookup = makeTable();

std::uint32_t CRC32(const std::uint8_t* data, std::size_t length)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i)
        crc = poly8_lookup[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
