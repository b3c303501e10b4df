// A segment as its address and the bytes it holds: records built from these
// and compared by value.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "FileRecords.h"

struct SegmentBytes {
    std::uint32_t address;
    ByteBuffer bytes;

    bool operator==(const SegmentBytes& o) const { return address == o.address && bytes == o.bytes; }
    bool operator!=(const SegmentBytes& o) const { return !(*this == o); }
};

// Address and length only: the bytes of a firmware image would drown the
// failure report.
inline std::ostream& operator<<(std::ostream& os, const SegmentBytes& s)
{
    return os << std::hex << "{0x" << s.address << ", " << std::dec << s.bytes.size() << " bytes}";
}

using Segments = std::vector<SegmentBytes>;

inline Segments segmentsOf(const FileData& record)
{
    Segments out;
    for (const SegmentData& s : record.segments)
        out.push_back({s.address, s.bytes()});
    return out;
}
