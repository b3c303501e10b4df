// Runs an external tool (PSA ADAC tool, license generator) as a child
// process the way every caller needs it: the program is started directly
// with its argument list (no shell, so no argument can change what runs),
// its standard input is closed so that a tool waiting for input ends at
// once instead of hanging the caller, its standard output and error are
// merged in the order written, and the caller blocks until it ends.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

namespace ChildProcess {

// Runs `program` with `arguments` on `process` and waits for its end without
// a time-out. `output` receives everything the program wrote. False when the
// program could not be started or waiting for its end failed; how it ended
// (exit code, crash) is left to the caller's reading of its output.
bool run(QProcess& process, const QString& program, const QStringList& arguments,
         QByteArray& output);

} // namespace ChildProcess
