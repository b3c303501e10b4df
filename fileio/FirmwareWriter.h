// Line writers of the firmware writers (FileManager::SaveHexFile,
// FileManager::SaveSrecFile): Intel HEX data records and the records of one
// segment, Motorola S-records of one segment.
#pragma once

#include <cstdint>

class QIODevice;

// Writes one Intel HEX data record of `count` bytes from `data + offset`
// for the low 16 bits of `address`. Non-zero when the line could not be
// written completely.
int put_rec(const std::uint8_t* data, std::uint32_t offset, std::uint32_t address, std::uint8_t count,
            QIODevice& file);

// Writes the bytes of [first, last] from `data` as Intel HEX records of up
// to 32 bytes. No record crosses a 64 KiB page; an extended linear address
// record opens every block of up to 256 records that lies at 0x10000 or
// above, and every block whose page differs from `upperInForce`, the upper
// address half that the records written before have set (0 at the start of
// a file). Nothing is written when `last` is below `first`.
bool IntelSave(QIODevice& file, const std::uint8_t* data, std::uint32_t first, std::uint32_t last,
               std::uint16_t& upperInForce);

// Writes the bytes of [first, last] from `data` as S-records of up to 32
// bytes whose width (S1, S2 or S3) suits `highest`, the highest address of
// the whole file. Nothing is written when `last` is below `first`.
bool MotorolaSave32(QIODevice& file, const std::uint8_t* data, std::uint32_t first, std::uint32_t last,
                    std::uint32_t highest);
