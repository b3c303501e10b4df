// What `bundlestart` does once it knows its command line and the folder it
// was started in: the folder to change into, the Java runtime to run and the
// runtime's whole argument vector. Computed without touching the system, so
// every rule can be checked without an application bundle.
#pragma once

#include <string>
#include <vector>

struct LaunchPlan {
    // Absolute folder to change into before the runtime starts; empty when
    // the program was found through the search path and stays where it is.
    std::string changeTo;
    // Runtime to execute, relative to the folder the launcher ends up in.
    std::string runtimePath;
    // The runtime's argument vector: "java", the dock icon and name options,
    // "-jar", the jar and the launcher's own further arguments.
    std::vector<std::string> javaArguments;
};

// `arguments` is the launcher's command line (program path first; may be
// empty), `startDirectory` the absolute folder it was started in.
LaunchPlan planLaunch(const std::vector<std::string>& arguments, const std::string& startDirectory);

// The folder part of the link target of the running executable: everything
// before its last "/" (the whole text when there is none).
std::string executableFolder(const std::string& linkTarget);
