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

// A little-endian ELF32 executable with one loadable program header: its
// physical address `paddr`, its file bytes `bytes` right after the header
// table, its memory size `memsz` (at least the file size for a sound file).
inline QByteArray oneSegmentElf(std::uint32_t paddr, const QByteArray& bytes, std::uint32_t memsz)
{
    QByteArray b;
    auto put = [&b](std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    b.append("\x7F" "ELF\x01\x01\x01", 7);
    b.append(QByteArray(9, '\0'));
    put(2, 2);  // e_type: executable
    put(40, 2); // e_machine: ARM
    put(1, 4);  // e_version
    put(0, 4);  // e_entry
    put(52, 4); // e_phoff
    put(0, 4);  // e_shoff
    put(0, 4);  // e_flags
    put(52, 2); // e_ehsize
    put(32, 2); // e_phentsize
    put(1, 2);  // e_phnum
    put(40, 2); // e_shentsize
    put(0, 2);  // e_shnum
    put(0, 2);  // e_shstrndx
    // PT_LOAD, offset, vaddr, paddr, filesz, memsz, flags, align
    for (std::uint32_t v : {1u, 84u, paddr, paddr, static_cast<std::uint32_t>(bytes.size()), memsz, 5u, 4u})
        put(v, 4);
    return b + bytes;
}
