// Deterministic firmware bytes for the tests that write and read images.
#pragma once

#include <cstdint>

#include <QByteArray>

inline QByteArray firmware(int size, std::uint32_t seed)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 16);
    }
    return b;
}
