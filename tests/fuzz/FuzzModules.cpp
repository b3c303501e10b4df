// Raw image, ZVL module and ULK key-file readers: the first byte picks the
// reader; for a raw image the next eight bytes are the offset and length.
#include "FuzzLoader.h"
#include "LittleEndian.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0:
        fuzz::openThroughLoader(QStringLiteral("input.zvl"), data + 1, size - 1, size);
        break;
    case 1:
        fuzz::openThroughLoader(QStringLiteral("input.ulk"), data + 1, size - 1, size);
        break;
    default:
        if (size >= 9)
            fuzz::openThroughLoader(QStringLiteral("input.bin"), data + 9, size - 9, size, 0xFF, readLe32(data + 1),
                                    readLe32(data + 5));
        break;
    }
    return 0;
}
