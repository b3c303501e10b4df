// Intel HEX and S-record reader, through the loader: the first byte picks
// the file name, the rest is the text.
#include <memory>

#include "FileManager.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"input.hex", "input.srec", "input.s19"};
    const QString path = fuzz::writeInput(QLatin1String(names[data[0] % 3]), data + 1, size - 1);
    fuzz::HeapBound bound(size, 16, 4 * fuzz::kMiB);
    FileManager loader;
    std::unique_ptr<FileType> record;
    loader.Open(path.toStdWString(), record, data[0], 0, 0);
    return 0;
}
