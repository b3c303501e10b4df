#include "ConsoleSink.h"
#include "KelvoPreparationTool_CLI.h"
#include "TerminationRequests.h"
#include "WriteSignals.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // A write past a file-size limit fails and is reported, naming its
    // file, instead of ending the program with SIGXFSZ.
    WriteSignals::install();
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
