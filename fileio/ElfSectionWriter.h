// Adds loadable sections to a 32-bit little-endian ELF file. The file is
// edited in memory and written back once through a temporary file, so a
// failure leaves it as it was.
//
// Every byte that a header, a section or a program segment refers to keeps
// its offset, except the section-name string table, the two header tables
// and a segment that must grow: these move to the end of the file, where the
// new section's bytes go too. Every offset and size read from the file is
// checked against the file's size before it is used.
#pragma once

#include <cstdint>
#include <string>

#include <QString>

#include "FileRecords.h"

class ElfSectionWriter {
public:
    // Reads the ELF file at `path`; false after one level-5 message.
    bool load(const QString& path);

    // Adds `bytes` as a new last section named `name` (program data,
    // writable and allocated, alignment 4) at `address`, with a loadable,
    // readable program header of its own. First the first loadable segment
    // whose file size is not a multiple of 4 is padded with `fill` to the
    // next multiple, its last section growing with it, and the name table
    // is padded with 1 to 4 zero bytes after the new name.
    bool addSection(const ByteBuffer& bytes, std::uint32_t address, const std::string& name, std::uint8_t fill);

    // Writes the edited file over the one it was read from; false after
    // "Unable to overwrite the file".
    bool save();

private:
    QString path;
    ByteBuffer image;
};

// Adds one section to the ELF file at `path` as ElfSectionWriter does.
bool AddSegToElf(const std::wstring& path, const ByteBuffer& bytes, std::uint32_t address, const std::string& name,
                 std::uint8_t fill);
