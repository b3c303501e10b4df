// ELF reader and section copy: the file as the loader reads firmware, its
// tables on request, and the copy of one section.
#include <memory>
#include <string>

#include "ElfReader.h"
#include "FileManager.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::writeInput(QStringLiteral("input.elf"), data, size);
    {
        fuzz::HeapBound bound(size, 16, 4 * fuzz::kMiB);
        FileManager loader;
        std::unique_ptr<FileType> record;
        loader.Open(path.toStdWString(), record, 0xFF, 0, 0);
    }
    FileELF elf;
    ElfReader::read(path, elf, ElfReader::Tables::Read);
    ByteBuffer bytes;
    for (const char* section : {".text", ".protected", ""})
        FileManager::GetDataFromSection(path.toStdString(), section, bytes);
    return 0;
}
