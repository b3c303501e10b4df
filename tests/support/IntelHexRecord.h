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

// Intel HEX text for `data` at `address`: 16 bytes a line, an extended
// linear address record for each 64 KiB page, the end-of-file record.
inline QByteArray intelHex(unsigned address, const QByteArray& data)
{
    QByteArray text;
    unsigned page = 0xFFFFFFFFu;
    for (int at = 0; at < data.size(); at += 16) {
        const unsigned here = address + static_cast<unsigned>(at);
        if ((here >> 16) != page) {
            page = here >> 16;
            QByteArray upper;
            upper.append(static_cast<char>(page >> 8));
            upper.append(static_cast<char>(page & 0xFF));
            text += hexRecord(4, 0, upper);
        }
        text += hexRecord(0, static_cast<int>(here & 0xFFFF), data.mid(at, 16));
    }
    return text + hexRecord(1, 0, {});
}
