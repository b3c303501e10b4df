// The user folders of every test process: a private folder of the suite's
// own in place of the user's home.
//
// The programs keep the records of their runs in the user's state folder
// and act on the records they find there at every start: a user who stopped
// a run and then ran the suites would see each program a test starts print
// the user's own warnings, and put back or remove the files of the user's
// own stopped run. The library does the same inside a suite's process. So,
// before anything of the suite runs (SuiteUserFolders.cpp makes it while
// the process's static objects are made, before main), the process makes a
// folder of its own, owner-only, in the temporary folder, and sets HOME to
// its "home" and XDG_RUNTIME_DIR to its "runtime" (both owner-only too);
// XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME are
// unset, so that they follow HOME: the suite's, or the one a test gives a
// run of its own. Every program a test starts inherits that, or gets what
// the test sets for it. When the suite ends, the folder goes. A folder that
// cannot be made ends the process with status 125 and a line that says why,
// before any test.
//
// A process started with kVariable naming such a folder of its user's,
// closed to others, keeps the environment it was given: a suite that
// ctest's launcher (RunWithSuiteFolders) started with the launcher's
// folders, or a suite binary that a test runs again as a program of its
// own, with the home and runtime folder the test chose for it. A test that
// starts a suite as a user would, removes the variable.
//
// Linked into every suite (quillon_add_test, quillon_add_gui_test), so that
// a suite started by hand has its folders too, and into the launcher under
// which ctest runs every test (quillon_add_test_run), which removes the
// folder however its command ends, a suite that aborted included. Neither
// Qt nor GoogleTest: the launcher's and the HSM bridge's suites build
// without Qt.
#pragma once

namespace SuiteUserFolders {

// Names the folder of the suite's process to the processes it starts.
inline constexpr char kVariable[] = "QUILLON_SUITE_FOLDER";

} // namespace SuiteUserFolders
