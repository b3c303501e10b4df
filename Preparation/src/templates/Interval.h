// The address range of one slot: end = start + size (exclusive), modulo 2^32.
#pragma once

#include <cstdint>

struct Interval {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};
