// Raw image, ZVL module and ULK key-file readers: the first byte picks the
// reader; for a raw image the next eight bytes are the offset and length.
#include <memory>

#include "FileManager.h"
#include "FuzzSupport.h"
#include "LittleEndian.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    QString name;
    std::size_t skip = 1;
    switch (data[0] % 3) {
    case 0:
        name = QStringLiteral("input.zvl");
        break;
    case 1:
        name = QStringLiteral("input.ulk");
        break;
    default:
        if (size < 9)
            return 0;
        name = QStringLiteral("input.bin");
        offset = readLe32(data + 1);
        length = readLe32(data + 5);
        skip = 9;
        break;
    }
    const QString path = fuzz::writeInput(name, data + skip, size - skip);
    fuzz::HeapBound bound(size, 4, 4 * fuzz::kMiB);
    FileManager loader;
    std::unique_ptr<FileType> record;
    loader.Open(path.toStdWString(), record, 0xFF, offset, length);
    return 0;
}
