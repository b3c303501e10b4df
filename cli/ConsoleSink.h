// The command-line program's message sink: every message of the process
// becomes a coloured console line and, while logging is on, a time-stamped
// line of the log file.
#pragma once

#include <QString>

#include "DisplayMng.h"

// The process-wide message manager, taken once during static initialisation.
extern DisplayMng* coloringMng;

// The display callback of the command-line program.
void displayMessageCLI(int level, const wchar_t* text);

// Tells the sink the name of the log file just opened through the manager
// and, when it could not be opened, the system's error number, for the one
// warning of a log file that cannot be written.
void noteLogFile(const QString& path, int openError);

// The name of an HSM life-cycle code ("UNKNOWN_STATE" for codes it does not know).
const char* HSMstatus(unsigned int code);
