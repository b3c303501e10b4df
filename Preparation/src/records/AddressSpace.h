// The devices' 32-bit address space. Every byte of firmware lies at an
// address from 0 to 0xFFFFFFFF: a segment or area whose end passes 4 GiB
// would wrap to the bottom of the space, over other firmware. Every reader
// of the loader and every package builder holds its ranges to this one rule.
#pragma once

#include <cstdint>
#include <string>

#include "FileRecords.h"

class AddressSpace {
public:
    // One past the last address.
    static constexpr std::uint64_t kEnd = std::uint64_t(1) << 32;

    // True when `size` bytes from `address` lie in the space: the address
    // is one of the space and the last byte, if any, is at 0xFFFFFFFF at
    // most. Computed without a sum, so no value of either wraps.
    static constexpr bool holds(std::uint64_t address, std::uint64_t size)
    {
        return address < kEnd && size <= kEnd - address;
    }

    // The same, told at level 5 when it fails as "<subject> at 0x... with
    // N bytes runs past address 0xFFFFFFFF"; `subject` names the range.
    static bool check(std::uint64_t address, std::uint64_t size, const std::wstring& subject);

    // The same for `size` bytes of input that `padding` bytes would follow,
    // told with both figures: "<subject> at 0x... with N bytes and P bytes
    // of padding runs past address 0xFFFFFFFF".
    static bool checkPadded(std::uint64_t address, std::uint64_t size, std::uint64_t padding,
                            const std::wstring& subject);

    // Every segment of `file`; the first one that runs past the space is
    // told as a segment of the file named `fileName`.
    static bool check(const FileData& file, const std::wstring& fileName);
};
