// Option-byte and key-area CSV readers: the first byte picks ".csv" or
// ".kcsv", the rest is the text.
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    fuzz::openThroughLoader(QLatin1String(data[0] & 1 ? "input.kcsv" : "input.csv"), data + 1, size - 1, size);
    return 0;
}
