// Intel HEX lines written here, byte by byte, for the files the tests load.
#pragma once

#include <QByteArray>

// One Intel HEX record line with its checksum; `address` gives the 16-bit
// address field.
inline QByteArray hexRecord(int type, int address, const QByteArray& data)
{
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(address >> 8));
    raw.append(char(address));
    raw.append(char(type));
    raw.append(data);
    unsigned sum = 0;
    for (char c : raw)
        sum += static_cast<unsigned char>(c);
    raw.append(char(-sum));
    return ":" + raw.toHex().toUpper() + "\n";
}
