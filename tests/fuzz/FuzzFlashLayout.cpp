// Flash-layout table reader, through the loader.
#include <memory>

#include "FileManager.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::writeInput(QStringLiteral("input.tsv"), data, size);
    fuzz::HeapBound bound(size, 16, 4 * fuzz::kMiB);
    FileManager loader;
    std::unique_ptr<FileType> record;
    loader.Open(path.toStdWString(), record, 0xFF, 0, 0);
    return 0;
}
