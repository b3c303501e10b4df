// Regenerates a key pair as the ULK page's "Regenerate" does, as a program
// of its own, so that the tests can stop it at any moment of the run:
//
//   key_regeneration_run IMGTOOL KEY TYPE
//
// The messages go to standard output; the exit status is 0 when the new
// pair took its place, 1 otherwise.
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

#include "ChildProcess.h"
#include "DisplayMng.h"
#include "PrintedMessages.h"
#include "Ulkey.h"
#include "WriteSignals.h"

int main(int argc, char** argv)
{
    // As the graphical program does, whose page this program stands for.
    WriteSignals::install();
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fputs("usage: key_regeneration_run IMGTOOL KEY TYPE\n", stderr);
        return 2;
    }
    DisplayMng::getInstance()->displayCallback = printMessage;
    const QStringList arguments = QCoreApplication::arguments();
    ChildProcess::Process process;
    return Ulkey::regenerateKeyPair(process, arguments[1], arguments[2], arguments[3]) ? 0 : 1;
}
