// Reads ELF files through libelf's class-independent (gelf) interface. The
// file is read whole with Qt, so wide paths work, and libelf parses a copy
// of the bytes in memory; every range taken from the file is checked
// against its size before it is viewed or copied.
#pragma once

#include <string>

#include <QString>

#include "FileRecords.h"

class ElfReader {
public:
    // Fills `elf` from the 32-bit ELF file at `path`: the header values,
    // every section, every program header, one segment per loadable
    // program header (at its physical address, viewing its bytes in the
    // file) in program-header order (the caller sorts and joins the
    // segments), then the entries of the symbol tables, of the relocation
    // tables with addends, and the notes. Only the sections whose bytes
    // are read must lie inside the file; no two tables may share a byte.
    // The symbols' names view `elf.symbolNames`, the linked string tables
    // copied once. A program-header table that does not lie
    // whole inside the file, or an executable without one, makes the file
    // invalid. A loadable segment whose file or memory size runs past
    // address 0xFFFFFFFF is refused (AddressSpace). The bytes of the whole
    // file, which the segments view, are `elf.fileBytes`. On failure
    // reports one level-5 message and returns false.
    static bool read(const QString& path, FileELF& elf);

    // Copies the bytes of the first section named `sectionName` (exact,
    // case-sensitive; an empty name names none) of the ELF file at `path`,
    // 32- or 64-bit, into `bytes` and returns its size. Returns -1 after a
    // level-5 message when the file is not a valid ELF file, has no such
    // section, or the section has no bytes in the file (it only reserves
    // memory, or it is empty); 0 when no memory is left.
    static int sectionBytes(const std::string& path, const std::string& sectionName, ByteBuffer& bytes);

    // The same lookup in a record that `read` filled, without reading the
    // file again: `bytes` is pointed at the section's bytes in the
    // record's `fileBytes`. `path` names the file in the messages.
    static int sectionView(const FileELF& elf, const std::string& path, const std::string& sectionName,
                           const std::uint8_t*& bytes);
};
