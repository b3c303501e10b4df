// The launcher's plan: the folder it moves into and the Java command line it
// builds from its own command line and the folder it was started in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LaunchPlan.h"

namespace {

using Strings = std::vector<std::string>;

struct PlanCase {
    const char* name;
    Strings arguments;
    std::string startDirectory;
    std::string changeTo;
    // The runtime's arguments after "java".
    Strings javaArguments;
};

void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaunchPlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(LaunchPlanCases, FolderAndJavaCommandLine)
{
    const PlanCase& c = GetParam();
    const LaunchPlan plan = planLaunch(c.arguments, c.startDirectory);
    EXPECT_EQ(plan.changeTo, c.changeTo);
    EXPECT_EQ(plan.runtimePath, "../../../jre/bin/java");
    Strings expected{"java"};
    expected.insert(expected.end(), c.javaArguments.begin(), c.javaArguments.end());
    EXPECT_EQ(plan.javaArguments, expected);
}

const std::string kMacOS = "/Applications/Tool.app/Contents/MacOS";
const std::string kIcons = "-Xdock:icon=/Applications/Tool.app/Contents/Resources/";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchPlanCases,
    ::testing::Values(
        PlanCase{"BundleTool", {kMacOS + "/tessary_jar"}, "/",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"}},
        // The icon name is in lower case, the dock name as started.
        PlanCase{"MixedCaseName", {kMacOS + "/Partscout_jar"}, "/",
                 kMacOS,
                 {kIcons + "partscout_jar.icns", "-Xdock:name=Partscout_jar", "-jar", "../../../Partscout.jar"}},
        PlanCase{"TessaryInstaller", {kMacOS + "/SetupTessary_linux_jar"}, "/",
                 kMacOS,
                 {kIcons + "tessary.icns", "-Xdock:name=SetupTessary_linux_jar", "-jar", "../../../SetupTessary.exe"}},
        PlanCase{"PartscoutInstallerMacos", {kMacOS + "/SetupPartscout_macos_jar"}, "/",
                 kMacOS,
                 {kIcons + "partscout.icns", "-Xdock:name=SetupPartscout_macos_jar", "-jar", "../../../SetupPartscout.exe"}},
        // ".linux" wins over an earlier ".macos"; everything after it goes.
        PlanCase{"LinuxBeforeMacos", {kMacOS + "/SetupTool_macos_linux_jar"}, "/",
                 kMacOS,
                 {kIcons + "setuptool_macos_linux_jar.icns", "-Xdock:name=SetupTool_macos_linux_jar", "-jar",
                  "../../../SetupTool.macos.exe"}},
        // The installer's jar test is case-sensitive, the icon's is not.
        PlanCase{"LowerCaseSetupKeepsJar", {kMacOS + "/setupTessary_linux_jar"}, "/",
                 kMacOS,
                 {kIcons + "tessary.icns", "-Xdock:name=setupTessary_linux_jar", "-jar",
                  "../../../setupTessary.linux.jar"}},
        PlanCase{"SetupWithoutPlatformKeepsJar", {kMacOS + "/SetupTool_jar"}, "/",
                 kMacOS,
                 {kIcons + "setuptool_jar.icns", "-Xdock:name=SetupTool_jar", "-jar", "../../../SetupTool.jar"}},
        PlanCase{"BothInstallerNamesGiveTessary", {kMacOS + "/SetupPartscoutSetupTessary_jar"}, "/",
                 kMacOS,
                 {kIcons + "tessary.icns", "-Xdock:name=SetupPartscoutSetupTessary_jar", "-jar",
                  "../../../SetupPartscoutSetupTessary.jar"}},
        // Without "_" the name is the jar itself, next to the program.
        PlanCase{"NameWithoutUnderscore", {kMacOS + "/tessary"}, "/",
                 kMacOS,
                 {kIcons + "tessary.icns", "-Xdock:name=tessary", "-jar", "tessary"}},
        // Found through the search path: no folder to move into.
        PlanCase{"NoFolder", {"tessary_jar"}, "/Users/me",
                 "",
                 {"-Xdock:icon=./tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"}},
        // A relative program folder is made absolute, icon included, so both
        // stay valid after the change of folder.
        PlanCase{"RelativeFolder", {"Tool.app/Contents/MacOS/tessary_jar"}, "/Users/me",
                 "/Users/me/Tool.app/Contents/MacOS",
                 {"-Xdock:icon=/Users/me/Tool.app/Contents/Resources/tessary_jar.icns", "-Xdock:name=tessary_jar",
                  "-jar", "../../../tessary.jar"}},
        PlanCase{"DotSlash", {"./tessary_jar"}, "/Users/me",
                 "/Users/me/.",
                 {"-Xdock:icon=/Users/me/./tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar",
                  "../../../tessary.jar"}},
        PlanCase{"RelativeFromRoot", {"Tool.app/Contents/MacOS/tessary_jar"}, "/",
                 "/Tool.app/Contents/MacOS",
                 {"-Xdock:icon=/Tool.app/Contents/Resources/tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar",
                  "../../../tessary.jar"}},
        PlanCase{"ProgramInRootFolder", {"/tessary_jar"}, "/Users/me",
                 "/",
                 {"-Xdock:icon=/tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"}},
        // "MacOs" in any letter case; the bundle's own is the last one.
        PlanCase{"LowerCaseMacos", {"/Apps/Tool.app/Contents/macos/tessary_jar"}, "/",
                 "/Apps/Tool.app/Contents/macos",
                 {"-Xdock:icon=/Apps/Tool.app/Contents/Resources/tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar",
                  "../../../tessary.jar"}},
        PlanCase{"MacosAboveBundle", {"/Users/macosdev/Tool.app/Contents/MacOS/tessary_jar"}, "/",
                 "/Users/macosdev/Tool.app/Contents/MacOS",
                 {"-Xdock:icon=/Users/macosdev/Tool.app/Contents/Resources/tessary_jar.icns",
                  "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"}},
        PlanCase{"FolderWithoutMacos", {"/opt/tools/tessary_jar"}, "/",
                 "/opt/tools",
                 {"-Xdock:icon=/opt/tools/tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar"}},
        // Further arguments follow the jar unchanged and in order.
        PlanCase{"FurtherArguments", {kMacOS + "/tessary_jar", "-v", "two words", ""}, "/Users/me",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar", "-v",
                  "two words", ""}},
        // A project file named relative to the start folder is anchored there.
        PlanCase{"RelativeProject", {kMacOS + "/tessary_jar", "project.tsj"}, "/Users/me/work",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar",
                  "/Users/me/work/project.tsj"}},
        PlanCase{"RelativeProjectFromRoot", {kMacOS + "/tessary_jar", "sub/project.tsj"}, "/",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar",
                  "/sub/project.tsj"}},
        PlanCase{"AbsoluteProject", {kMacOS + "/tessary_jar", "/data/project.tsj"}, "/Users/me/work",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar",
                  "/data/project.tsj"}},
        // Only the last argument is anchored.
        PlanCase{"ProjectNotLast", {kMacOS + "/tessary_jar", "project.tsj", "-v"}, "/Users/me/work",
                 kMacOS,
                 {kIcons + "tessary_jar.icns", "-Xdock:name=tessary_jar", "-jar", "../../../tessary.jar",
                  "project.tsj", "-v"}},
        // Without further arguments the jar is the last entry and the same
        // rule applies to it.
        PlanCase{"JarNamedLikeProject", {kMacOS + "/demo_tsj_jar"}, "/Users/me/work",
                 kMacOS,
                 {kIcons + "demo_tsj_jar.icns", "-Xdock:name=demo_tsj_jar", "-jar",
                  "/Users/me/work/../../../demo.tsj.jar"}},
        // Started without any program path: nothing to derive, nothing to
        // read past.
        PlanCase{"NoProgramPath", {}, "/Users/me",
                 "",
                 {"-Xdock:icon=./.icns", "-Xdock:name=", "-jar", ""}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(LaunchPlan, LongPathsAreKeptWhole)
{
    // Far beyond the 1024- and 2048-byte buffers such a launcher might have.
    std::string deep;
    for (int i = 0; i < 600; ++i)
        deep += "/folder" + std::to_string(i);
    const std::string start = deep + "/start";
    const LaunchPlan plan = planLaunch({deep + "/Tool.app/Contents/MacOS/tessary_jar", "project.tsj"}, start);
    EXPECT_EQ(plan.changeTo, deep + "/Tool.app/Contents/MacOS");
    ASSERT_EQ(plan.javaArguments.size(), 6u);
    EXPECT_EQ(plan.javaArguments[1], "-Xdock:icon=" + deep + "/Tool.app/Contents/Resources/tessary_jar.icns");
    EXPECT_EQ(plan.javaArguments[5], start + "/project.tsj");
}

struct FolderCase {
    std::string linkTarget;
    std::string folder;
};

class ExecutableFolderCases : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ExecutableFolderCases, CutAtLastSlash)
{
    EXPECT_EQ(executableFolder(GetParam().linkTarget), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    LinkTargets, ExecutableFolderCases,
    ::testing::Values(FolderCase{"/Applications/Tool.app/Contents/MacOS/tessary_jar",
                                 "/Applications/Tool.app/Contents/MacOS"},
                      // The link cannot be read: an empty line.
                      FolderCase{"", ""},
                      FolderCase{"/bundlestart", ""},
                      FolderCase{"bundlestart", "bundlestart"}));

} // namespace
