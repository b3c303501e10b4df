// The driver of the command-line program: help, log option, command lookup
// and exit codes, seen from outside.
#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "UserLocale.h"

namespace {

const QString kNoCommand = QStringLiteral("Error: You need to specify one of the help, kpv, zvl, orx or hsm options");
const QString kBannerLine = QStringLiteral("      -------------------------------------------------------------------");
const QString kVersionLine = QStringLiteral("                       Quillon v2.12.0                  ");
const QString kUsage = QStringLiteral("Usage :");
const QString kLastHelpLine =
    QStringLiteral("        [<File_Name>]             : Path of input XML File");

class CliDriver : public ::testing::Test {
protected:
    QTemporaryDir folder;
    CliRun run(const QStringList& arguments, const CliOptions& options = {})
    {
        return runCli(arguments, folder.path(), options);
    }
    // The run with its standard output a terminal, where lines get colours.
    CliRun runInTerminal(const QStringList& arguments)
    {
        const CliRun r = runCliInTerminal(arguments, folder.path());
        EXPECT_TRUE(r.finished) << "no terminal could be opened, or the run did not end";
        return r;
    }
    QString path(const QString& name) const { return folder.filePath(name); }
};

TEST_F(CliDriver, NoArgumentPrintsBannerAndHelp)
{
    const CliRun r = run({});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.errorOutput.constData();
    ASSERT_GE(r.lines.size(), 4);
    EXPECT_EQ(r.lines[0], kBannerLine);
    EXPECT_EQ(r.lines[1], kVersionLine);
    EXPECT_EQ(r.lines[2], kBannerLine);
    EXPECT_LT(r.lineIndex(kVersionLine), r.lineIndex(kUsage));
    EXPECT_TRUE(r.hasLine(kLastHelpLine));
}

struct DriverCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    QStringList present;
    QStringList absent;
};

class CliDriverCases : public CliDriver, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(CliDriverCases, ExitCodeAndMessages)
{
    const DriverCase& c = GetParam();
    const CliRun r = run(c.arguments);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.errorOutput.constData();
    for (const QString& line : c.present)
        EXPECT_TRUE(r.hasLine(line)) << "missing line: " << line.toStdString() << "\n" << r.rawOutput.constData();
    for (const QString& line : c.absent)
        EXPECT_FALSE(r.hasLine(line)) << "unexpected line: " << line.toStdString();
}

const QString kOtherIgnored = QStringLiteral("Warning: Other arguments ignored");

INSTANTIATE_TEST_SUITE_P(
    Lookup, CliDriverCases,
    ::testing::Values(
        DriverCase{"HelpWithValue", {"-h", "foo"}, 0, {kOtherIgnored, kUsage, kLastHelpLine}, {kNoCommand}},
        DriverCase{"QuestionMark", {"-?"}, 0, {kUsage}, {kOtherIgnored}},
        DriverCase{"LongHelp", {"--help"}, 0, {kUsage}, {}},
        // Help wins wherever it stands and whatever else is on the line.
        DriverCase{"HelpAfterCommand", {"-kpv", "-fir", "x.hex", "--help"}, 0, {kUsage}, {kNoCommand}},
        DriverCase{"HelpIsCaseSensitive", {"-H"}, 1, {kNoCommand}, {kUsage}},
        DriverCase{"ValuesWithoutOption", {"foo", "bar"}, 1, {kNoCommand}, {kUsage}},
        DriverCase{"UnknownOption", {"-frobnicate"}, 1, {kNoCommand}, {}},
        // A value that starts with "-" opens an entry of its own.
        DriverCase{"NegativeNumberIsAnOption", {"-x", "-5"}, 1, {kNoCommand}, {}},
        // A log file that cannot be opened does not stop the run.
        DriverCase{"LogFileInMissingFolder", {"-l", "missing/a.log"}, 1,
                   {"Warning: The log file missing/a.log cannot be written (" + UserLocale::reason(ENOENT)
                        + "), messages go to the console only",
                    kNoCommand},
                   {}},
        DriverCase{"LogFileIsAFolder", {"-l", "."}, 1,
                   {"Warning: The log file . cannot be written (" + UserLocale::reason(EISDIR)
                        + "), messages go to the console only",
                    kNoCommand},
                   {}},
        // The signing command (order 3) runs before the commands after it.
        // Each refusal of missing options keeps its words and names on a
        // second line the options that are missing.
        DriverCase{"Sign", {"--sign"}, 1,
                   {"Error: One or more mandatory options are missing, please refer to help menu",
                    "Error: Missing options: -bin (--binary), -prvk (--privatekey), -v (--version), -o (--outfile)"},
                   {kNoCommand}},
        DriverCase{"SignBeforeZvl", {"-zvl", "-sign"}, 1,
                   {"Error: One or more mandatory options are missing, please refer to help menu"}, {kNoCommand}},
        // The MCUboot command (order 8) runs before the ULK command.
        DriverCase{"McuBoot", {"-pb", "t.xml"}, 5, {"Error: XML document is invalid! xml version is wrong or missed"},
                   {kNoCommand}},
        DriverCase{"McuBootBeforeUlk", {"--ulk", "a.xml", "--pb", "t.xml"}, 5,
                   {"Error: XML document is invalid! xml version is wrong or missed"}, {kNoCommand}},
        // Each command runs as soon as its option stands on the line.
        DriverCase{"PersonalizationData", {"-gpdata", "a"}, 1,
                   {"Error: You need to specify the input perso data file and the output file"}, {kNoCommand}},
        DriverCase{"Zvl", {"-zvl"}, 1,
                   {"Error: One or more mandatory options are missing",
                    "Error: Missing options: -elf (--elfile), -s (--sec), -k (--key), -n (--nonce), -sv (--sver), -o "
                    "(--outfile), -c (--clear)"},
                   {kNoCommand}},
        DriverCase{"Orx", {"--orx"}, 1,
                   {"Error: One or more mandatory options are missing",
                    "Error: Missing options: -fir (--firmware), -k (--key), -n (--nonce), -v (--ver), -oh "
                    "(--outheader), -os (--outorx)"},
                   {kNoCommand}},
        DriverCase{"Kpv", {"-kpv", "-v", "1"}, 1,
                   {"Error: One or more mandatory options are missing",
                    "Error: Missing options: -fir (--firmware), -k (--key), -n (--nonce), -o (--outfile), -ob (--obfile)"},
                   {kNoCommand}},
        DriverCase{"Yqt", {"-yqt"}, 1,
                   {"Error: One or more mandatory options are missing for Z23 YQT",
                    "Error: Missing options: -ru (--rma_unlock), -rr (--rma_relock), -b (--blob), -pk (--pubk), -k "
                    "(--key), -n (--nonce), -o (--out)"},
                   {kNoCommand}},
        DriverCase{"HsmProvisioning", {"-hsm", "-mc", "5"}, 1,
                   {"Error: One or more mandatory options are missing",
                    "Error: Missing options: -k (--key), -n (--nonce), -id (--id)"},
                   {kNoCommand}},
        // The personalization-data command comes first in the lookup.
        DriverCase{"PersonalizationDataBeforeKpv", {"-kpv", "--gpdata"}, 1,
                   {"Error: You need to specify the input perso data file and the output file"}, {kNoCommand}},
        // Without a card module beside it the HSM command cannot read a card.
        DriverCase{"Hsm", {"-hsm", "-info"}, 1, {"Error: Failed to get available HSM info from slot 2"}, {kNoCommand}},
        // Commands that this program does not offer yet end like a missing command.
        DriverCase{"Ulk", {"--ulk", "t.xml"}, 1,
                   {QStringLiteral("Error: XML document is invalid! xml version is wrong or missed")}, {kNoCommand}}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST_F(CliDriver, LogOptionWithSeveralValuesLogsToTheFirst)
{
    const QString missing = QStringLiteral("Error: One or more mandatory options are missing for Z23 YQT");
    const CliRun r = run({"-l", "a.log", "b.log", "-yqt"});
    EXPECT_EQ(r.exitCode, 1) << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Only one parameter must be given with the log option, others are ignored"));
    EXPECT_TRUE(r.hasLine(missing));
    EXPECT_FALSE(QFile::exists(path("b.log")));
    const QStringList logLines = QString::fromUtf8(readWhole(path("a.log"))).split('\n', Qt::SkipEmptyParts);
    // The banner and the log option's own note come before the log is open.
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d " + QRegularExpression::escape(missing) + "$")
                    .match(logLines[0])
                    .hasMatch())
        << logLines[0].toStdString();
}

TEST_F(CliDriver, LogOptionWithoutValueWritesTraceLogBesideTheProgram)
{
    QTemporaryDir programFolder;
    const QString program = copyProgramInto(programFolder.path());
    for (const char* option : {"-l", "--log"}) {
        QFile::remove(programFolder.filePath("trace.log"));
        const CliRun r = run({option}, CliOptions{{}, program, {}});
        EXPECT_EQ(r.exitCode, 1) << r.errorOutput.constData();
        EXPECT_TRUE(r.hasLine("Warning: No log file name given, logs saved under trace.log")) << option;
        const QByteArray log = readWhole(programFolder.filePath("trace.log"));
        EXPECT_TRUE(log.endsWith(" " + kNoCommand.toUtf8() + "\n")) << option << log.constData();
        EXPECT_FALSE(QFile::exists(path("trace.log")));
    }
}

TEST_F(CliDriver, ConsoleLinesCarryTheColourOfTheirLevel)
{
    const CliRun r = runInTerminal({"-l", "x.log"});
    EXPECT_TRUE(r.rawOutput.contains("\x1b[36m\x1b[01m" + kVersionLine.toUtf8() + "\n\x1b[39;49m"));
    EXPECT_TRUE(r.rawOutput.contains("\x1b[00;31m" + kNoCommand.toUtf8() + "\n\x1b[39;49m"));
    // The log file carries no colour sequences.
    EXPECT_FALSE(readWhole(path("x.log")).contains('\x1b'));
}

TEST_F(CliDriver, HelpColoursTitlesAndPlainLines)
{
    const CliRun r = runInTerminal({"-h"});
    EXPECT_TRUE(r.rawOutput.contains("\x1b[90mUsage :\n\x1b[39;49m"));
    EXPECT_TRUE(r.rawOutput.contains("\x1b[00;32mKPV preparation options\n\n\x1b[39;49m"));
    EXPECT_TRUE(r.rawOutput.contains("\x1b[39;49m -kpv, --kpv                      : Generate KPV image,\n\x1b[39;49m"));
    // The help names the ULK keys option as the KPV command reads it.
    EXPECT_TRUE(r.hasLine("    -ulk, --ulkeys                : Add ULK key files, insert file paths separated by space"));
}

// The whole usage text, line by line, as a user reads it on the console.
TEST_F(CliDriver, HelpIsTheWholeUsageText)
{
    const CliRun r = runInTerminal({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.errorOutput.constData();
    const QStringList expected = QString::fromUtf8(readWhole(QStringLiteral(CLI_FIXTURES "/usage.txt"))).split('\n');
    ASSERT_GT(expected.size(), 100);
    const int first = r.lineIndex(kUsage);
    ASSERT_GE(first, 0);
    const QStringList shown = r.lines.mid(first);
    for (int i = 0; i < std::max(shown.size(), expected.size()); ++i)
        EXPECT_EQ(shown.value(i).toStdString(), expected.value(i).toStdString()) << "line " << i + 1;
    // Every group title is a level-2 line followed by a blank line.
    for (const char* title : {"Information options", "KPV preparation options", "ZVL preparation options",
                              "ORX preparation options", "YQT Payload preparation options", "HSM provisioning",
                              "ECC Sign binary commands", "Imgtool Commands "})
        EXPECT_TRUE(r.rawOutput.contains("\x1b[00;32m" + QByteArray(title) + "\n\n\x1b[39;49m")) << title;
}

// Colour sequences only go to a terminal: a pipe or a file gets the same
// lines without them, the error line of a failed run included.
TEST_F(CliDriver, NoColourSequencesInAPipeOrAFile)
{
    CliOptions intoFile;
    intoFile.program = QStringLiteral("/bin/bash");
    for (const QStringList& arguments : {QStringList{"-h"}, QStringList{"-l", "x.log"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun terminal = runInTerminal(arguments);
        ASSERT_TRUE(terminal.rawOutput.contains('\x1b'));

        const CliRun pipe = run(arguments);
        ASSERT_TRUE(pipe.finished) << pipe.errorOutput.constData();
        EXPECT_EQ(pipe.exitCode, terminal.exitCode);
        EXPECT_FALSE(pipe.rawOutput.contains('\x1b'));
        EXPECT_EQ(pipe.rawOutput, stripColours(terminal.rawOutput).toUtf8());

        const CliRun file = run(QStringList{"-c", "exec \"$0\" \"$@\" > out.txt", cliProgramPath()} + arguments,
                                intoFile);
        ASSERT_TRUE(file.finished) << file.errorOutput.constData();
        EXPECT_EQ(file.exitCode, terminal.exitCode);
        EXPECT_EQ(readWhole(path("out.txt")), pipe.rawOutput);
    }
}

} // namespace
