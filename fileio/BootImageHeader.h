// The boot-image header that wraps a flash-layout table: "VLM2", the byte
// sum and length of the payload and two fixed words, little-endian, in a
// 256-byte block put in front of the payload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileRecords.h"

constexpr std::uint32_t kBootImageHeaderSize = 256;

// Sum of the bytes, each unsigned, modulo 2^32; 0 for no byte.
std::uint32_t checksum(const std::uint8_t* data, std::size_t length);

// `headerSize` zero bytes holding the header fields (those that fit).
ByteBuffer createDummyHeader(std::uint32_t headerSize, std::uint32_t sum, std::uint32_t payloadLength);

// Puts the 256-byte header of `image`'s current contents in front of them.
void createSignedImage(ByteBuffer& image);
