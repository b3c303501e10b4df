#include "LaunchPlan.h"

#include <algorithm>
#include <cctype>

namespace {

const char kRuntimePath[] = "../../../jre/bin/java";
// The jar of a tool whose program name encodes it lies beside the bundle,
// three folders above Contents/MacOS.
const char kBesideBundle[] = "../../../";

std::string toLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Joins a folder and a relative path without doubling the "/" when the
// folder is the root.
std::string joinPath(const std::string& folder, const std::string& relative)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + relative;
    return folder + "/" + relative;
}

// The program path split at its last "/": the folder before it ("/" for a
// program in the root folder) and the program's name after it. A path
// without "/" has no folder of its own.
struct ProgramPath {
    bool hasFolder = false;
    std::string folder;
    std::string name;
};

ProgramPath splitProgramPath(const std::string& path)
{
    ProgramPath result;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        result.name = path;
        return result;
    }
    result.hasFolder = true;
    result.folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    result.name = path.substr(slash + 1);
    return result;
}

// The two maker's installers share the icon of the tool they install.
std::string toolName(const std::string& programName)
{
    const std::string lower = toLower(programName);
    if (contains(lower, "setuptessary"))
        return "tessary";
    if (contains(lower, "setuppartscout"))
        return "partscout";
    return lower;
}

// Contents/MacOS becomes Contents/Resources. The last "MacOS" (any letter
// case) is the bundle's own: an earlier one belongs to a folder above the
// bundle, such as a user named "macosdev".
std::string iconFolder(const std::string& programFolder)
{
    const std::string lower = toLower(programFolder);
    const std::string::size_type match = lower.rfind("macos");
    if (match == std::string::npos)
        return programFolder;
    return programFolder.substr(0, match) + "Resources";
}

// Tool_jar names ../../../Tool.jar; an installer's SetupTool.linux.jar (or
// .macos) names the native installer SetupTool.exe.
std::string jarPath(const std::string& programName)
{
    std::string jar = programName;
    const bool encoded = jar.find('_') != std::string::npos;
    std::replace(jar.begin(), jar.end(), '_', '.');
    if (encoded)
        jar = kBesideBundle + jar;
    if (contains(jar, "Setup")) {
        std::string::size_type platform = jar.find(".linux");
        if (platform == std::string::npos)
            platform = jar.find(".macos");
        if (platform != std::string::npos)
            jar = jar.substr(0, platform) + ".exe";
    }
    return jar;
}

} // namespace

LaunchPlan planLaunch(const std::vector<std::string>& arguments, const std::string& startDirectory)
{
    const std::string programPath = arguments.empty() ? std::string() : arguments.front();
    const ProgramPath program = splitProgramPath(programPath);

    LaunchPlan plan;
    plan.runtimePath = kRuntimePath;

    // A relative program path names a folder below the start directory; the
    // icon must stay valid after the change into it, so it uses the
    // absolute folder too.
    std::string programFolder = ".";
    if (program.hasFolder) {
        programFolder = program.folder.front() == '/' ? program.folder : joinPath(startDirectory, program.folder);
        plan.changeTo = programFolder;
    }

    plan.javaArguments = {
        "java",
        "-Xdock:icon=" + joinPath(iconFolder(programFolder), toolName(program.name) + ".icns"),
        "-Xdock:name=" + program.name,
        "-jar",
        jarPath(program.name),
    };
    if (arguments.size() > 1)
        plan.javaArguments.insert(plan.javaArguments.end(), arguments.begin() + 1, arguments.end());

    // A project file named relative to where the launcher was started must
    // still be found after the change of folder.
    std::string& last = plan.javaArguments.back();
    if (contains(last, ".tsj") && last.front() != '/')
        last = joinPath(startDirectory, last);
    return plan;
}

std::string executableFolder(const std::string& linkTarget)
{
    const std::string::size_type slash = linkTarget.rfind('/');
    return slash == std::string::npos ? linkTarget : linkTarget.substr(0, slash);
}
