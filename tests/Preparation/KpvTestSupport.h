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
#include "PackageDecoder.h"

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

inline std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline void putLe32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putLe16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

struct Seg {
    std::uint32_t address;
    Bytes bytes;
};

inline std::unique_ptr<FileData> makeRecord(const std::vector<Seg>& segments, std::uint32_t type = FileTypeRaw)
{
    auto record = std::make_unique<FileData>(type);
    for (const Seg& s : segments)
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

inline std::vector<Seg> segmentsOf(const FileData& record)
{
    std::vector<Seg> out;
    for (const SegmentData& s : record.segments)
        out.push_back({s.address, s.bytes()});
    return out;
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
