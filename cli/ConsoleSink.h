// The command-line program's message sink: every message of the process
// becomes a console line, coloured on a terminal, and, while logging is on,
// a time-stamped line of the log file.
#pragma once

#include <QString>

#include "DisplayMng.h"

// The process-wide message manager, taken once during static initialisation.
extern DisplayMng* coloringMng;

// The display callback of the command-line program.
void displayMessageCLI(int level, const wchar_t* text);

// Whether console lines written to the descriptor `fd` get colour
// sequences: only a terminal shows them as colours; in a file or a pipe
// they would stay as stray bytes.
bool coloursSuit(int fd);

// Turns the colours of the console lines on or off. Until it is called
// they follow coloursSuit of standard output, asked once, at the first
// line.
void setConsoleColours(bool on);

// Tells the sink the name of the log file just opened through the manager
// and, when it could not be opened, the system's error number, for the one
// warning of a log file that cannot be written.
void noteLogFile(const QString& path, int openError);

// The name of an HSM life-cycle code ("UNKNOWN_STATE" for codes it does not know).
const char* HSMstatus(unsigned int code);
