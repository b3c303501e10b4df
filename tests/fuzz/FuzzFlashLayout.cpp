// Flash-layout table reader, through the loader.
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::openThroughLoader(QStringLiteral("input.tsv"), data, size, size);
    return 0;
}
