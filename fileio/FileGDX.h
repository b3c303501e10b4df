// A GDX module image: an image in the MCUboot layout (header, image,
// protected and plain TLV areas), held whole as one segment at address 0,
// with its header fields and TLV lists.
#pragma once

#include <cstdint>
#include <vector>

#include "FileRecords.h"

struct TLV {
    // The type's name, or null for a type without one.
    const char* name = nullptr;
    std::uint16_t tlvType = 0;
    std::uint16_t length = 0;
    ByteBuffer value;
};

struct FileGDX : FileData {
    FileGDX() : FileData(FileTypeGdx) {}

    std::uint32_t imageMagic = 0;
    std::uint32_t loadAddress = 0;
    std::uint16_t imageHeaderSize = 0;
    std::uint16_t protectedTlvSize = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t imageFlags = 0;
    std::uint8_t versionMajor = 0;
    std::uint8_t versionMinor = 0;
    std::uint16_t revision = 0;
    std::uint32_t buildNumber = 0;

    std::vector<TLV> protectedTlvs;
    std::vector<TLV> tlvs;
    // The third value byte of the protected MODULE_INFO entry, 0 without one.
    std::int8_t moduleInfo = 0;
};
