// KPV/KPVx package and GDX module read-back, through the loader: the first
// byte picks the file name, the rest is the file.
#include "FuzzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"input.kpv", "input.gdx", "input.kpvx"};
    fuzz::openThroughLoader(QLatin1String(names[data[0] % 3]), data + 1, size - 1, size);
    return 0;
}
