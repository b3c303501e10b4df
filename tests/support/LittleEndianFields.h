// Little-endian fields, as the binary formats under test store them: the
// library's readers over a QByteArray, and writers into a byte vector.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <QByteArray>

#include "LittleEndian.h"

inline std::uint32_t le32(const QByteArray& bytes, int offset)
{
    return readLe32(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + offset);
}

inline std::uint16_t le16(const QByteArray& bytes, int offset)
{
    return readLe16(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + offset);
}

inline void putLe16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putLe32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 32-bit little-endian words one after the other, as a file's bytes.
inline QByteArray le32Words(std::initializer_list<std::uint32_t> values)
{
    QByteArray bytes;
    for (std::uint32_t value : values)
        for (int i = 0; i < 4; ++i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
}
