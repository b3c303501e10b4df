#include "KelvoPreparationTool_CLI.h"

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // A run allocates a few payload-sized buffers one after the other (the
    // loaded firmware, the package, the read-back copies). Served from the
    // heap and kept there when freed, a later buffer reuses the pages of an
    // earlier one instead of mapping and faulting in fresh memory each time.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    KelvoPreparationTool_CLI tool;
    // The run ends the process with its code. Leaving through exit() skips
    // the widget application's teardown, which loads the whole font
    // configuration only to release it; files and streams are still closed.
    std::exit(tool.initPreparation(argc, argv));
}
