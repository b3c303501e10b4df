// The CRC-32 of zlib and ISO 3309: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The byte-wise lookup table of the reflected polynomial.
extern const std::array<std::uint32_t, 256> poly8_lookup;

// 0 for no byte.
std::uint32_t CRC32(const std::uint8_t* data, std::size_t length);
