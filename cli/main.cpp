#include "KelvoPreparationTool_CLI.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Under a file-size limit a write past it would end the process with
    // SIGXFSZ, silently, leaving its temporary file behind; ignored, the
    // write fails with EFBIG and the command reports it like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    KelvoPreparationTool_CLI tool;
    // The run ends the process with its code. Leaving through exit() skips
    // the widget application's teardown, which loads the whole font
    // configuration only to release it; files and streams are still closed.
    std::exit(tool.initPreparation(argc, argv));
}
