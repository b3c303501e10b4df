// Motorola S-record lines written here, byte by byte, for the files the tests
// load.
#pragma once

#include <cstdint>

#include <QByteArray>

// One S-record line of type `digit`, with an address of `addressBytes` bytes.
inline QByteArray srecRecord(char digit, int addressBytes, std::uint32_t address, const QByteArray& data)
{
    QByteArray raw;
    raw.append(char(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        raw.append(char(address >> (8 * i)));
    raw.append(data);
    unsigned sum = 0;
    for (char c : raw)
        sum += static_cast<unsigned char>(c);
    raw.append(char(~sum));
    return QByteArray("S") + digit + raw.toHex().toUpper() + "\n";
}

// S-record text for `data` at `address`: S3 records of 16 bytes, then S7.
inline QByteArray sRecords(std::uint32_t address, const QByteArray& data)
{
    QByteArray text;
    for (int at = 0; at < data.size(); at += 16)
        text += srecRecord('3', 4, address + static_cast<std::uint32_t>(at), data.mid(at, 16));
    return text + srecRecord('7', 4, 0, {});
}
