/*
 * Tests device ranges against the 32-bit space through holds and logs an Error naming the range
 * when one does not fit; the file overload stops at its first failing segment.
 */
#include "AddressSpace.h"

#include "DisplayMng.h"

bool AddressSpace::check(std::uint64_t address, std::uint64_t size, const std::wstring& subject)
{
    if (holds(address, size))
        return true;
    DisplayMng::getInstance()->logMessage(Error, L"%ls at 0x%llX with %llu bytes runs past address 0xFFFFFFFF",
                                          subject.c_str(), static_cast<unsigned long long>(address),
                                          static_cast<unsigned long long>(size));
    return false;
}

bool AddressSpace::checkPadded(std::uint64_t address, std::uint64_t size, std::uint64_t padding,
                               const std::wstring& subject)
{
    // Padding counts toward the end: address 0xFFFFFF00 with size 0x80 and padding 0x80 ends
    // exactly at kEnd and passes, while one more padding byte fails.
    if (size <= kEnd && holds(address, size + padding))
        return true;
    DisplayMng::getInstance()->logMessage(
        Error, L"%ls at 0x%llX with %llu bytes and %llu bytes of padding runs past address 0xFFFFFFFF",
        subject.c_str(), static_cast<unsigned long long>(address), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(padding));
    return false;
}

bool AddressSpace::check(const FileData& file, const std::wstring& fileName)
{
    for (const SegmentData& segment : file.segments) {
        if (!check(segment.address, segment.size, L"segment of " + fileName))
            return false;
    }
    return true;
}
