// Reads ELF files through libelf's class-independent (gelf) interface. The
// file is read whole with Qt, so wide paths work, and libelf parses a copy
// of the bytes in memory; every range taken from the file is checked
// against its size before it is copied.
#pragma once

#include <string>

#include <QString>

#include "FileRecords.h"

class ElfReader {
public:
    // Fills `elf` from the 32-bit ELF file at `path`: the header values,
    // every section, every program header, the entries of the symbol tables
    // and of the relocation tables with addends, the notes, and one segment
    // per loadable program header (at its physical address, holding a copy
    // of its file bytes) in program-header order; the caller sorts and
    // joins the segments. Only the sections whose bytes are read (symbol,
    // relocation and note tables) must lie inside the file. On failure
    // reports one level-5 message and returns false.
    static bool read(const QString& path, FileELF& elf);

    // Copies the bytes of the first section named `sectionName` (exact,
    // case-sensitive) of the ELF file at `path`, 32- or 64-bit, into
    // `bytes` and returns its size. Returns -1 after a level-5 message
    // when the file is not a valid ELF file, has no such section, or the
    // section has no bytes in the file; 0 when no memory is left.
    static int sectionBytes(const std::string& path, const std::string& sectionName, ByteBuffer& bytes);
};
