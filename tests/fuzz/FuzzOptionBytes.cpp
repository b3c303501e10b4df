// Option-byte and key-area CSV readers: the first byte picks ".csv" or
// ".kcsv", the rest is the text.
#include <memory>

#include "FileManager.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QString path =
        fuzz::writeInput(QLatin1String(data[0] & 1 ? "input.kcsv" : "input.csv"), data + 1, size - 1);
    fuzz::HeapBound bound(size, 16, 4 * fuzz::kMiB);
    FileManager loader;
    std::unique_ptr<FileType> record;
    loader.Open(path.toStdWString(), record, 0xFF, 0, 0);
    return 0;
}
