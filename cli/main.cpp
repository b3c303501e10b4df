#include "ConsoleSink.h"
#include "KelvoPreparationTool_CLI.h"
#include "TerminationRequests.h"

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Under a file-size limit a write past it would end the process with
    // SIGXFSZ, silently, leaving its temporary file behind; ignored, the
    // write fails with EFBIG and the command reports it like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ctrl-C, SIGTERM or SIGHUP while files are written fails the write,
    // which removes its temporary files; the run then ends here.
    TerminationRequests::install();
    KelvoPreparationTool_CLI tool;
    const int code = tool.initPreparation(argc, argv);
    if (const int signal = TerminationRequests::pending()) {
        sayStopped(signal);
        std::exit(128 + signal);
    }
    // The run ends the process with its code. Leaving through exit() skips
    // the widget application's teardown, which loads the whole font
    // configuration only to release it; files and streams are still closed.
    std::exit(code);
}
