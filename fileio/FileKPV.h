// A KPV or KPVx package as read back from its file: the header fields and
// the areas up to and including the option-byte area. The areas keep their
// ciphertext; nothing is decrypted.
#pragma once

#include <cstdint>
#include <vector>

#include "FileRecords.h"

struct SegmentKPV {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // The area's ciphertext (`size` bytes).
    ByteBuffer data;
    char areaType = 0;
    // The area's leading bytes up to and including its tag (30 or 46).
    ByteBuffer areaHeader;
    // Area bytes 14-29: the tag (protocol 1) or the hash bytes (protocol 2).
    ByteBuffer tagOrHash;
};

// The package's areas live in `areas`; the `segments` of the base stay
// empty, and `segmentCount()` is the number of areas read.
struct FileKPV : FileData {
    FileKPV() : FileData(FileTypeKpv) {}

    std::uint32_t segmentCount() const override { return static_cast<std::uint32_t>(areas.size()); }

    // The package's first 28 bytes.
    ByteBuffer header;
    std::uint16_t protocolVersion = 0;
    std::uint8_t imageVersion = 0;
    // Package bytes 12-27.
    ByteBuffer headerTag;
    std::vector<SegmentKPV> areas;
};
