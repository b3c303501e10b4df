// bundlestart: the executable inside an application bundle whose content is
// one of the maker's Java tools. It moves into its own folder and replaces
// itself with the Java runtime installed beside the bundle, giving it the
// bundle's dock icon and name and the tool's jar.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LaunchPlan.h"

namespace {

// Paths are read into buffers that grow until the whole text fits, so no
// folder is too deep for the launcher.
const std::size_t kFirstBufferSize = 256;

// The target of the link at `path`; empty when it cannot be read (macOS has
// no /proc).
std::string readLink(const char* path)
{
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        const ssize_t length = readlink(path, buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// False, with errno set, when the system cannot name the current directory
// (it was removed, or a folder above it cannot be read).
bool currentDirectory(std::string& folder)
{
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            folder = buffer.data();
            return true;
        }
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// The Java runtime names files (its own folder, the jar, the class path) in
// the character set of its locale. In the C locale, as in a container or a
// service without LANG, that is plain ASCII, and the runtime cannot open a
// jar in a folder whose name holds any other letter. The runtime then gets
// the UTF-8 form of the C locale's character type, which names every such
// folder and the ASCII ones as before; nothing changes where the locale has
// a character set of its own or the system lacks that locale.
void giveRuntimeUtf8Names()
{
    const char* set = std::setlocale(LC_CTYPE, "") != nullptr ? nl_langinfo(CODESET) : "ANSI_X3.4-1968";
    if (std::strcmp(set, "ANSI_X3.4-1968") != 0 && std::strcmp(set, "US-ASCII") != 0)
        return;
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        return;
    freelocale(utf8);
    // LC_ALL, when set, stands above LC_CTYPE.
    const char* all = std::getenv("LC_ALL");
    setenv(all != nullptr && *all != '\0' ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
}

// Reports the system's reason after the diagnostic lines already printed.
int fail(const char* what)
{
    std::fflush(stdout);
    std::perror(what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + (argc > 0 ? argc : 0));
    std::printf("%s\n", arguments.empty() ? "" : arguments.front().c_str());
    std::printf("%s\n", executableFolder(readLink("/proc/self/exe")).c_str());

    // Relative paths on the command line are relative to this folder; without
    // it they cannot be found again once the launcher has moved.
    std::string startDirectory;
    if (!currentDirectory(startDirectory))
        return fail("getcwd");

    const LaunchPlan plan = planLaunch(arguments, startDirectory);

    // The runtime path is relative to the program's folder: running on from
    // any other folder could start a different runtime, or none.
    if (!plan.changeTo.empty()) {
        std::printf("chdir %s\n", plan.changeTo.c_str());
        if (chdir(plan.changeTo.c_str()) != 0)
            return fail("chdir");
    }
    std::string current;
    if (!currentDirectory(current))
        current.clear();
    std::printf("current dir %s\n", current.c_str());

    struct stat runtime;
    if (stat(plan.runtimePath.c_str(), &runtime) != 0) {
        std::printf("Please install Java JDK 1.8 or a more recent version\n");
        return 1;
    }

    std::vector<char*> javaArguments;
    for (const std::string& argument : plan.javaArguments)
        javaArguments.push_back(const_cast<char*>(argument.c_str()));
    javaArguments.push_back(nullptr);
    giveRuntimeUtf8Names();
    // Whatever is still buffered would be lost with this process image.
    std::fflush(stdout);
    execvp(plan.runtimePath.c_str(), javaArguments.data());
    return fail("Exec error");
}
