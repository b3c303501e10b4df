// ELF reader and section copy: the file as the loader reads firmware, with
// its tables, and the copy of one section.
#include <string>

#include "ElfReader.h"
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::openThroughLoader(QStringLiteral("input.elf"), data, size, size);
    FileELF elf;
    ElfReader::read(path, elf);
    ByteBuffer bytes;
    for (const char* section : {".text", ".protected", ""})
        FileManager::GetDataFromSection(path.toStdString(), section, bytes);
    return 0;
}
