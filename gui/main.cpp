#include <QApplication>

#include "AtomicFileSet.h"
#include "DisplayPlatform.h"
#include "MainWindow.h"
#include "ProgramStart.h"
#include "StoppedRunLine.h"

// A write past a file-size limit fails and is reported, naming its file,
// instead of ending the program with SIGXFSZ. Ctrl-C, SIGTERM or SIGHUP
// while files are written fails the write, which removes its temporary
// files; the program then ends as soon as the write has returned, with the
// signal's conventional status (StoppedRunLine). At any other moment it
// ends at once. The stop line goes to standard error either way.
QUILLON_PROGRAM_START(STDERR_FILENO, "")

int main(int argc, char** argv)
{
    // The platform named first, then the displays that are there; the
    // program's own line when none can start.
    DisplayPlatform platform(argc, argv);
    platform.watchStart();
    QApplication application(platform.argumentCount(), platform.arguments());
    DisplayPlatform::started();
    argc = platform.argumentCount();
    argv = platform.arguments();
    MainWindow::setUpApplication(application);
    new StoppedRunLine(application);
    MainWindow window(argc, argv);
    // Puts back whole the files of a run that was killed while it wrote
    // them, once the window can show the message.
    AtomicFileSet::recoverEndedRuns();
    return application.exec();
}
