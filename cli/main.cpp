#include "KelvoPreparationTool_CLI.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    KelvoPreparationTool_CLI tool;
    // The run ends the process with its code. Leaving through exit() skips
    // the widget application's teardown, which loads the whole font
    // configuration only to release it; files and streams are still closed.
    std::exit(tool.initPreparation(argc, argv));
}
