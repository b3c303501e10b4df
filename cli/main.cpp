#include "ConsoleSink.h"
#include "KelvoPreparationTool_CLI.h"
#include "ProgramStart.h"

#include <cstdlib>

#include <unistd.h>

// A write past a file-size limit fails and is reported, naming its file,
// instead of ending the program with SIGXFSZ. Ctrl-C, SIGTERM or SIGHUP
// while files are written fails the write, which removes its temporary
// files, and the run ends below; at any other moment the run ends at once.
// Either way the stop line is said as the program's error lines are.
QUILLON_PROGRAM_START(STDOUT_FILENO, "Error: ")

int main(int argc, char** argv)
{
    KelvoPreparationTool_CLI tool;
    const int code = tool.initPreparation(argc, argv);
    if (const int signal = TerminationRequests::pending()) {
        sayStopped(signal);
        std::exit(128 + signal);
    }
    // The run ends the process with its code; exit() closes files and
    // streams.
    std::exit(code);
}
