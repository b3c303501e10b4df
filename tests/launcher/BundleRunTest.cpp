// bundlestart run as a process from a fake application bundle in a
// temporary folder:
//   <root>/Tool.app/Contents/MacOS/tessary_jar   the launcher, copied
//   <root>/Tool.app/Contents/Resources/
//   <root>/jre/bin/java                          the recording stand-in
//   <root>/work/                                 where the engineer stands
// The stand-in writes the folder it runs in, the path it was started
// through and its arguments to a record file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

const char kInstallJava[] = "Please install Java JDK 1.8 or a more recent version";

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Strings splitLines(const std::string& text)
{
    Strings lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

struct Record {
    std::string cwd;
    std::string runtime;
    // LC_ALL, LC_CTYPE and LANG as the runtime got them, joined by commas.
    std::string locale;
    Strings arguments;
};

struct LaunchRun {
    bool exited = false;
    int status = -1;
    Strings output;
    std::string errors;
    // Present only when the stand-in runtime ran.
    std::optional<Record> record;
};

struct RunOptions {
    // Removes the start folder after entering it, before the launcher starts.
    bool removeStartFolder = false;
    int javaExit = 0;
};

class BundleRun : public ::testing::Test {
protected:
    fs::path root;
    fs::path macos;
    fs::path launcher;
    fs::path java;
    fs::path work;

    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "bundlestart-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        top = fs::canonical(pattern);
        makeBundle(top);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(java, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(top, ignored);
    }

    // Builds the bundle, its runtime and the work folder under `base`.
    void makeBundle(const fs::path& base)
    {
        root = base;
        macos = root / "Tool.app/Contents/MacOS";
        fs::create_directories(macos);
        fs::create_directories(root / "Tool.app/Contents/Resources");
        fs::create_directories(root / "jre/bin");
        work = root / "work";
        fs::create_directories(work);
        launcher = macos / "tessary_jar";
        fs::copy_file(BUNDLESTART_PATH, launcher);
        java = root / "jre/bin/java";
        fs::copy_file(JAVA_STANDIN_PATH, java);
        fs::permissions(java, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    // Starts the copied launcher in `startFolder` with exactly `arguments`
    // (the program path first, whatever the file really is); with `locale`,
    // the launcher gets these locale variables (NAME=value) in place of the
    // test's LC_ALL, LC_CTYPE and LANG.
    LaunchRun run(const Strings& arguments, const fs::path& startFolder, const RunOptions& options = {},
                  const std::optional<Strings>& locale = std::nullopt)
    {
        const fs::path outputs = top / "outputs";
        fs::create_directories(outputs);
        const std::string record = (outputs / "record").string();
        const std::string output = (outputs / "stdout").string();
        const std::string errors = (outputs / "stderr").string();
        fs::remove(record);

        Strings environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const bool localeVariable =
                text.rfind("LC_ALL=", 0) == 0 || text.rfind("LC_CTYPE=", 0) == 0 || text.rfind("LANG=", 0) == 0;
            if (text.rfind("JAVA_STANDIN_", 0) != 0 && !(locale && localeVariable))
                environment.push_back(text);
        }
        if (locale)
            environment.insert(environment.end(), locale->begin(), locale->end());
        environment.push_back("JAVA_STANDIN_RECORD=" + record);
        environment.push_back("JAVA_STANDIN_EXIT=" + std::to_string(options.javaExit));

        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        const std::string program = launcher.string();
        const std::string folder = startFolder.string();

        LaunchRun result;
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            if (options.removeStartFolder && rmdir(folder.c_str()) != 0)
                _exit(126);
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (child < 0)
            return result;
        int status = 0;
        if (waitpid(child, &status, 0) != child)
            return result;
        result.exited = WIFEXITED(status);
        result.status = result.exited ? WEXITSTATUS(status) : -1;
        result.output = splitLines(readText(output));
        result.errors = readText(errors);
        if (fs::exists(record)) {
            Record r;
            for (const std::string& line : splitLines(readText(record))) {
                if (line.rfind("cwd=", 0) == 0)
                    r.cwd = line.substr(4);
                else if (line.rfind("runtime=", 0) == 0)
                    r.runtime = line.substr(8);
                else if (line.rfind("locale=", 0) == 0)
                    r.locale = line.substr(7);
                else if (line.rfind("arg=", 0) == 0)
                    r.arguments.push_back(line.substr(4));
            }
            result.record = r;
        }
        return result;
    }

    // The dock options, "-jar" and the jar of the bundle's tessary_jar.
    Strings toolArguments() const
    {
        return {"-Xdock:icon=" + (root / "Tool.app/Contents/Resources/tessary_jar.icns").string(),
                "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"};
    }

    static Strings joined(Strings head, const Strings& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // A start that ran the stand-in runtime in the bundle's program folder
    // with `javaArguments` after "java" and ended with `status`.
    void expectRuntimeRan(const LaunchRun& r, int status, const Strings& javaArguments) const
    {
        ASSERT_TRUE(r.exited) << r.errors;
        EXPECT_EQ(r.status, status) << r.errors;
        ASSERT_TRUE(r.record.has_value()) << r.errors;
        EXPECT_EQ(r.record->cwd, macos.string());
        EXPECT_EQ(r.record->runtime, "../../../jre/bin/java");
        EXPECT_EQ(r.record->arguments, javaArguments);
    }

    // The diagnostic lines of a start under the absolute program path.
    Strings absoluteStartLines() const
    {
        return {launcher.string(), macos.string(), "chdir " + macos.string(), "current dir " + macos.string()};
    }

    // A refused start: exit status 1 and no runtime run.
    static void expectRefused(const LaunchRun& r)
    {
        ASSERT_TRUE(r.exited) << r.errors;
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_FALSE(r.record.has_value()) << "the runtime ran in " << r.record->cwd;
    }

    static bool hasLine(const LaunchRun& r, const std::string& line)
    {
        for (const std::string& l : r.output)
            if (l == line)
                return true;
        return false;
    }

private:
    fs::path top;
};

// The runtime names its files in its locale's character set: under the C
// locale (plain ASCII) it could not open the jar of a bundle in a folder
// with another letter, so it gets the UTF-8 form of the C locale's
// character type; a locale with a character set of its own stays.
TEST_F(BundleRun, RuntimeGetsUtf8NamesUnderTheCLocale)
{
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        GTEST_SKIP() << "this system has no locale C.UTF-8 to hand the runtime";
    freelocale(utf8);
    makeBundle(root / "quill\xC3\xB3n");
    struct Case {
        Strings given;
        std::string runtimeGets; // LC_ALL,LC_CTYPE,LANG
    };
    const Case cases[] = {
        {{}, ",C.UTF-8,"},
        {{"LC_ALL=C"}, "C.UTF-8,,"},
        {{"LC_ALL=POSIX", "LANG=C.UTF-8"}, "C.UTF-8,,C.UTF-8"},
        {{"LANG=C"}, ",C.UTF-8,C"},
        {{"LC_CTYPE=C", "LANG=C.UTF-8"}, ",C.UTF-8,C.UTF-8"},
        {{"LANG=C.UTF-8"}, ",,C.UTF-8"},
        {{"LC_ALL=C.UTF-8"}, "C.UTF-8,,"},
        {{"LC_CTYPE=C.UTF-8", "LANG=C"}, ",C.UTF-8,C"},
    };
    for (const Case& c : cases) {
        const LaunchRun r = run({launcher.string()}, work, {}, c.given);
        ASSERT_TRUE(r.record.has_value()) << r.errors;
        EXPECT_EQ(r.record->locale, c.runtimeGets) << testing::PrintToString(c.given);
        EXPECT_EQ(r.record->cwd, macos.string());
    }
}

TEST_F(BundleRun, AbsolutePathRunsRuntimeInProgramFolder)
{
    const LaunchRun r = run({launcher.string(), "two words", "project.tsj"}, work, {false, 7});
    // The runtime's exit status is the launcher's.
    expectRuntimeRan(r, 7, joined(toolArguments(), {"two words", (work / "project.tsj").string()}));
    EXPECT_EQ(r.output, absoluteStartLines());
}

TEST_F(BundleRun, RelativePathIsTakenFromStartFolder)
{
    const LaunchRun r = run({"Tool.app/Contents/MacOS/tessary_jar", "project.tsj"}, root);
    expectRuntimeRan(r, 0, joined(toolArguments(), {(root / "project.tsj").string()}));
    EXPECT_TRUE(hasLine(r, "chdir " + (root / "Tool.app/Contents/MacOS").string()));
    EXPECT_TRUE(hasLine(r, "current dir " + macos.string()));
}

TEST_F(BundleRun, ProgramFoundThroughSearchPathStaysInPlace)
{
    const LaunchRun r = run({"tessary_jar"}, macos);
    expectRuntimeRan(
        r, 0, {"-Xdock:icon=./tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"});
    EXPECT_EQ(r.output, (Strings{"tessary_jar", macos.string(), "current dir " + macos.string()}));
}

// Folders deeper than path buffers of 1024 or 2048 bytes would hold.
TEST_F(BundleRun, DeepFolders)
{
    fs::path deep = root;
    for (int i = 0; i < 24; ++i)
        deep /= std::string(120, static_cast<char>('a' + i));
    ASSERT_GT(deep.string().size(), 2048u);
    makeBundle(deep);
    const LaunchRun r = run({launcher.string(), "project.tsj"}, work);
    expectRuntimeRan(r, 0, joined(toolArguments(), {(work / "project.tsj").string()}));
    EXPECT_EQ(r.output, absoluteStartLines());
}

TEST_F(BundleRun, MissingRuntimeIsRefused)
{
    fs::remove_all(root / "jre");
    const LaunchRun r = run({launcher.string()}, work);
    expectRefused(r);
    ASSERT_FALSE(r.output.empty());
    EXPECT_EQ(r.output.back(), kInstallJava);
}

TEST_F(BundleRun, RuntimeThatCannotStartIsRefused)
{
    fs::permissions(java, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const LaunchRun r = run({launcher.string()}, work);
    expectRefused(r);
    EXPECT_FALSE(hasLine(r, kInstallJava));
    EXPECT_EQ(r.errors, "Exec error: Permission denied\n");
}

// Started from the bundle's folder, where ../../../jre/bin/java exists, but
// under a program path whose folder is gone: running that runtime anyway
// would start it relative to the wrong folder.
TEST_F(BundleRun, FolderThatCannotBeEnteredIsRefused)
{
    const fs::path gone = root / "gone/Contents/MacOS";
    const LaunchRun r = run({(gone / "tessary_jar").string()}, macos);
    expectRefused(r);
    EXPECT_TRUE(hasLine(r, "chdir " + gone.string()));
    EXPECT_EQ(r.errors, "chdir: No such file or directory\n");
}

// A start folder that no longer exists cannot anchor relative paths.
TEST_F(BundleRun, StartFolderThatCannotBeNamedIsRefused)
{
    const fs::path removed = work / "removed";
    fs::create_directories(removed);
    const LaunchRun r = run({launcher.string(), "project.tsj"}, removed, {true, 0});
    expectRefused(r);
    EXPECT_EQ(r.output, (Strings{launcher.string(), macos.string()}));
    EXPECT_EQ(r.errors, "getcwd: No such file or directory\n");
}

} // namespace
