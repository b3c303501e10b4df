// Runs an external tool (PSA ADAC tool, license generator, imgtool) as a
// child process the way every caller needs it: the program is started
// directly with its argument list (no shell, so no argument can change what
// runs), its standard input is closed so that a tool waiting for input ends
// at once instead of hanging the caller, its standard output and error are
// merged in the order written, and the caller blocks until it ends.
//
// The tool never outlives the program: started through a `Process`, it is
// killed by the kernel when the program ends, however it ends; and a request
// to end the program (SIGINT, SIGTERM, SIGHUP) while the caller waits stops
// the tool and fails the run, so that the caller removes what the tool was
// writing.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace ChildProcess {

// A QProcess whose child is killed (SIGKILL) when this process ends.
class Process : public QProcess {
public:
    Process();

    // The umask of the children started from now on (a tool that writes
    // key material gets 077, so that nothing it creates is open to others);
    // -1 leaves them this process's own.
    void setChildUmask(int mask) { childUmask_ = mask; }

protected:
    void setupChildProcess() override;

private:
    pid_t parent_;
    int childUmask_ = -1;
};

// Runs `program` with `arguments` on `process` and waits for its end without
// a time-out. `output` receives everything the program wrote. False when the
// program could not be started, waiting for its end failed, or the program
// was asked to end meanwhile (the tool is then stopped); how it ended (exit
// code, crash) is left to the caller's reading of its output.
bool run(QProcess& process, const QString& program, const QStringList& arguments,
         QByteArray& output);

} // namespace ChildProcess
