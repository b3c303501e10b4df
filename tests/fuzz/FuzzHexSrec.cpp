// Intel HEX and S-record reader, through the loader: the first byte picks
// the file name and the fill byte, the rest is the text.
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"input.hex", "input.srec", "input.s19"};
    fuzz::openThroughLoader(QLatin1String(names[data[0] % 3]), data + 1, size - 1, size, data[0]);
    return 0;
}
