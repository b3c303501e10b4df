// Helpers of the package-builder tests: record builders and the independent
// package decoder on the byte vectors these tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>

#include "FileRecords.h"
#include "LittleEndianFields.h"
#include "PackageDecoder.h"
#include "SegmentBytes.h"

namespace kpvtest {

using Bytes = std::vector<std::uint8_t>;

// Deterministic, position-dependent bytes: a misplaced piece shows.
inline Bytes pattern(std::size_t length, std::uint8_t seed = 1)
{
    Bytes b(length);
    for (std::size_t i = 0; i < length; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return b;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t length)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes filled(std::size_t length, std::uint8_t value) { return Bytes(length, value); }

inline Bytes toBytes(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

inline QByteArray toQ(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

inline std::unique_ptr<FileData> makeRecord(const Segments& segments, std::uint32_t type = FileTypeRaw)
{
    auto record = std::make_unique<FileData>(type);
    for (const SegmentBytes& s : segments)
        record->segments.push_back(SegmentData::fromBytes(s.address, s.bytes));
    return record;
}

// A segment that views `size` bytes of a shared buffer from `offset`, as the
// pieces of a merged or split record do.
inline SegmentData viewOf(const std::shared_ptr<ByteBuffer>& buffer, std::uint32_t address, std::size_t offset,
                          std::uint32_t size)
{
    SegmentData s;
    s.address = address;
    s.size = size;
    s.buffer = buffer;
    s.offset = offset;
    return s;
}

// ---- packages ----

// Decodes a package (see PackageDecoder.h); any fault in it is a test
// failure.
inline DecodedPackage readPackage(const QByteArray& package, const Bytes& key, const Bytes& nonce)
{
    DecodedPackage p = decodePackage(package, toQ(key), toQ(nonce));
    EXPECT_EQ(p.error, "");
    return p;
}

inline std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

} // namespace kpvtest
