// What the suites that run a built program as a black box share: a copy of
// the program with a folder of its own, and the environment of a run.
#pragma once

#include <QProcessEnvironment>
#include <QString>

// Copies `program` into `folder` beside links to the shared libraries it
// needs, so that the run's application folder is `folder` and nothing is
// written into the build tree; returns the copy's path.
QString copyProgramInto(const QString& program, const QString& folder);

// The test's own environment for a run of a sanitizer build: Qt's
// process-lifetime allocations are not the program's leaks, so the leak
// checker gets `suppressions` unless the caller already chose its options.
QProcessEnvironment programEnvironment(const QString& suppressions);

// The same for the graphical program on a display of the test's own. The
// program draws widgets only; Qt's GLX integration would load the system's
// GL driver, which on some machines keeps an allocation past its own
// unloading at exit: a leak report whose frames have no module left to
// suppress it by. The integration is left out.
QProcessEnvironment displayProgramEnvironment(const QString& suppressions);

// `value` quoted for a sanitizer option (such as a path with blanks).
QString quotedOptionValue(const QString& value);
