// The ELF fixture files, in the folder that the suite's ELF_FIXTURES names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include <QByteArray>
#include <QFile>
#include <QString>

inline QString elfFixture(const char* name)
{
    return QStringLiteral(ELF_FIXTURES "/") + QString::fromLatin1(name);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Appends `value` to `b` as `width` little-endian bytes.
inline void putLittleEndian(QByteArray& b, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        b.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 52-byte header of a little-endian ELF32 ARM executable whose
// `headers` program headers follow it and that has no section table.
inline QByteArray elf32Header(std::uint16_t headers)
{
    QByteArray b;
    b.append("\x7F" "ELF\x01\x01\x01", 7);
    b.append(QByteArray(9, '\0'));
    putLittleEndian(b, 2, 2);       // e_type: executable
    putLittleEndian(b, 40, 2);      // e_machine: ARM
    putLittleEndian(b, 1, 4);       // e_version
    putLittleEndian(b, 0, 4);       // e_entry
    putLittleEndian(b, 52, 4);      // e_phoff
    putLittleEndian(b, 0, 4);       // e_shoff
    putLittleEndian(b, 0, 4);       // e_flags
    putLittleEndian(b, 52, 2);      // e_ehsize
    putLittleEndian(b, 32, 2);      // e_phentsize
    putLittleEndian(b, headers, 2); // e_phnum
    putLittleEndian(b, 40, 2);      // e_shentsize
    putLittleEndian(b, 0, 2);       // e_shnum
    putLittleEndian(b, 0, 2);       // e_shstrndx
    return b;
}

// A little-endian ELF32 executable with one loadable program header: its
// physical address `paddr`, its file bytes `bytes` right after the header
// table, its memory size `memsz` (at least the file size for a sound file).
inline QByteArray oneSegmentElf(std::uint32_t paddr, const QByteArray& bytes, std::uint32_t memsz)
{
    QByteArray b = elf32Header(1);
    // PT_LOAD, offset, vaddr, paddr, filesz, memsz, flags, align
    for (std::uint32_t v : {1u, 84u, paddr, paddr, static_cast<std::uint32_t>(bytes.size()), memsz, 5u, 4u})
        putLittleEndian(b, v, 4);
    return b + bytes;
}
