// What becomes of SIGINT, SIGTERM and SIGHUP (Ctrl-C, a service manager
// stopping the program, a closed terminal) while the program writes files
// or waits for an external tool.
//
// Outside such work the process ends at once, as nothing of it is half
// done on disk, and says so: the stop line, then the signal's conventional
// status (128 + the signal's number). While files are being
// written (a `Guard` stands), the request is only recorded: the writer sees
// it between two pieces of a file, removes every temporary file of its run,
// keeps every earlier file and fails, and a tool being waited for is
// stopped. The front end then tells so in one line and ends with the
// signal's conventional status (128 + the signal's number). The line says
// what each set of files that the run wrote holds now (SetOutcomes): the
// earlier files kept, the new files in place, or which is which. While a set of
// finished files takes its places (a `Hold` stands), the signals wait until
// the set is whole, so a request never leaves old and new files mixed.
//
// The library ends the process itself only outside such work, where the
// signal's own action would have ended it; inside, it only records the
// request and fails the work at hand.
#pragma once

#include <QString>

#include <csignal>

#include <sys/types.h>

namespace TerminationRequests {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP; called once by each
// program at its very start (ProgramStart.h), before any file is written.
// A request outside guarded work writes `prefix` and the stop line to
// `descriptor`, as the program says its other lines.
void install(int descriptor, const char* prefix);

// A log file (its descriptor) that gets the stop line as well, after the
// time as the program's log lines begin ("hh:mm:ss:zzz "), when a request
// ends the program outside guarded work; -1 for none.
void setLogDescriptor(int descriptor);

// The signal of the first request that arrived while work was guarded; 0
// when there was none.
int pending();

// "SIGINT", "SIGTERM" or "SIGHUP" for `signal`.
QString signalName(int signal);

// The one line a program says as it ends after a request: "Stopped by
// SIGTERM: no file is left half written; " and what the sets of files that
// the run wrote hold now ("the new files are in place: ..."), or, for a run
// that wrote none, "each set of files is whole, as it was before the run or
// as the run wrote it".
QString stoppedLine(int signal);

// The words of the stop line on the sets of files that the run wrote
// (SetOutcomes), after its head; empty for none. A request outside guarded
// work says them from then on: the lines are made whole here and published
// at once, for the handler, on whichever thread it runs, to write.
void sayOfSets(const QString& words);

// Writes the stop line of `signal` as a request outside guarded work
// writes it: with the prefix of `install` to its descriptor, and to the log
// file where one is set. For a program that ends by its event loop after a
// request that guarded work recorded.
void writeStoppedLine(int signal);

// Whether a Guard stands: files are being written or a tool waited for.
bool guarded();

// A descriptor that becomes readable when a request is recorded, for a
// program with an event loop to notice it once its work returns; -1 before
// `install`.
int wakeDescriptor();

// Marks the work of its lifetime (writing files, waiting for a tool) as
// work that a request fails instead of ending the process. Guards nest.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

// Marks a start putting back the files of stopped runs for its lifetime: a
// request meanwhile ends the program at once, as outside guarded work, with
// a stop line that says what is true then (a set may be part put back, and
// the next start goes on with it).
class Recovering {
public:
    Recovering();
    ~Recovering();
    Recovering(const Recovering&) = delete;
    Recovering& operator=(const Recovering&) = delete;
};

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; one that arrives
// meanwhile is delivered (and recorded, under a Guard) when it ends.
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    sigset_t previous_;
    bool held_ = false;
};

// The process of an external tool that a request stops (SIGKILL) while a
// Guard stands; 0 when none runs.
void setChild(pid_t child);

} // namespace TerminationRequests
