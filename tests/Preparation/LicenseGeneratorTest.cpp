// The license generator runner against the license generator's stand-in.
#include "DataGateWay.h"
#include "PrepLicenseGenerator.h"
#include "ToolStandIn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// This is the exact line a run must print to count as a success, CR LF included; PatternSearch
// checks that it equals PrepLicenseGenerator::kSuccessLine.
const QByteArray kSuccess = "ERROR:root:[GEN_LIC] Generating license using ECIES\r\n";
// The tool prints this first on each run that starts, so expected output is the banner followed by
// whatever the tool wrote next.
const QByteArray kBanner = "License generator stand-in\n";

// Each test gets its own temporary directory holding the three input files, and the tool logs each
// run it makes to runs.jsonl there, which the tests read back with recordedRuns.
class LicenseGenerator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        writeFile(publicKey, "public key");
        writeFile(firmwareKey, "firmware key");
        writeFile(nonce, "nonce");
    }

    // The call passes the fields' current values, so a test changes a field before calling it.
    bool generate() { return generator.generatelicense(type, publicKey, firmwareKey, version, nonce, tool, license, output); }

    QString path(const char* name) const { return work.filePath(QString::fromUtf8(name)); }

    // It is declared first because members are initialized in declaration order, and the fields
    // below call path() and work.filePath in their initializers.
    QTemporaryDir work;
    ScopedEnv recordEnv{"LICENSE_STANDIN_RECORD", work.filePath(QStringLiteral("runs.jsonl")).toUtf8()};
    QString type = QStringLiteral("1");
    QString publicKey = path("device_pub.bin");
    QString firmwareKey = path("fw.key");
    QString version = QStringLiteral("2");
    QString nonce = path("nonce.bin");
    // This is the tool's path under the program folder; tests that need it missing or unstartable
    // point this field elsewhere.
    QString tool = QString::fromStdString(DataGateWay::programFolder())
        + QStringLiteral("/Utilities/Windows/LicenseGenerator.exe");
    QString license = path("out.lic");
    QByteArray output;
    PrepLicenseGenerator generator;
};

TEST_F(LicenseGenerator, RunsTheToolWithItsCommandLine)
{
    EXPECT_TRUE(generate());
    EXPECT_EQ(output, kBanner + kSuccess);
    EXPECT_TRUE(readFile(license).startsWith("LICENSE type=1 version=2\n"));
    std::vector<RecordedRun> runs = recordedRuns(path("runs.jsonl"));
    ASSERT_EQ(runs.size(), 1u);
    // The generator writes a private file beside the license, which takes
    // the license's place once the run succeeded.
    ASSERT_EQ(runs[0].args.size(), 12);
    EXPECT_NE(runs[0].args[1], license);
    runs[0].args[1] = standsFor(runs[0].args[1]);
    EXPECT_EQ(runs[0].args, (QStringList{QStringLiteral("--license_file"), license, QStringLiteral("--license_type"),
                                         type, QStringLiteral("--fwkey_file"), firmwareKey,
                                         QStringLiteral("--devpubkey_file"), publicKey,
                                         QStringLiteral("--license_version"), version,
                                         QStringLiteral("--nonce_iv_file"), nonce}));
    // The tool ran with its standard input closed.
    EXPECT_EQ(runs[0].input, QStringLiteral("closed"));
}

TEST_F(LicenseGenerator, ValuesReachTheToolUnchanged)
{
    // Every value holds shell metacharacters, spaces, quotes or glob characters. Each must arrive
    // as one unchanged argument, and the absence of a pwned file afterwards shows that no shell
    // interpreted them.
    type = QStringLiteral("$(touch pwned); echo x");
    version = QStringLiteral("1 2 \"3\"");
    license = path("lic `id` & 'x'.lic");
    const QString folder = path("a b|c");
    ASSERT_TRUE(QDir().mkpath(folder));
    nonce = folder + QStringLiteral("/n*nce.bin");
    writeFile(nonce, "nonce");
    EXPECT_TRUE(generate());
    const std::vector<RecordedRun> runs = recordedRuns(path("runs.jsonl"));
    ASSERT_EQ(runs.size(), 1u);
    // The value positions are 1 license, 3 type, 9 version and 11 nonce.
    EXPECT_EQ(standsFor(runs[0].args.at(1)), license);
    EXPECT_EQ(runs[0].args.at(3), type);
    EXPECT_EQ(runs[0].args.at(9), version);
    EXPECT_EQ(runs[0].args.at(11), nonce);
    EXPECT_TRUE(QFileInfo(license).isFile());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

struct MissingCase {
    const char* name;
    // A false flag points that field at a path that does not exist.
    bool publicKey, firmwareKey, nonce, tool; // present
    const char* prefix;
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LicenseMissingFiles : public LicenseGenerator, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(LicenseMissingFiles, NameTheLastMissingFileWithoutStartingTheTool)
{
    const MissingCase& c = GetParam();
    if (!c.publicKey)
        publicKey = path("absent_pub.bin");
    if (!c.firmwareKey)
        firmwareKey = path("absent.key");
    if (!c.nonce)
        nonce = path("absent_nonce.bin");
    if (!c.tool)
        tool = path("absent.exe");
    // The missing-file message goes in front of what output already held, and neither a run nor a
    // license file results.
    output = "earlier text";
    EXPECT_FALSE(generate());
    EXPECT_EQ(output, QByteArray(c.prefix) + "earlier text");
    EXPECT_TRUE(recordedRuns(path("runs.jsonl")).empty());
    EXPECT_FALSE(QFileInfo::exists(license));
}

#define FAILED "Failed to generate License file, "
// Inputs are checked in the order public key, firmware key, nonce, then the tool, and only the
// last missing one is named. With all three inputs missing the nonce is named, with both keys
// missing the firmware key is named, and a missing tool outranks the rest.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LicenseMissingFiles,
    ::testing::Values(MissingCase{"all_inputs", false, false, false, true, FAILED "Nonce file not found !!\n"},
                      MissingCase{"public_key", false, true, true, true, FAILED "PBKey file not found !!\n"},
                      MissingCase{"firmware_key", true, false, true, true, FAILED "FWKey file not found !!\n"},
                      MissingCase{"nonce", true, true, false, true, FAILED "Nonce file not found !!\n"},
                      MissingCase{"keys", false, false, true, true, FAILED "FWKey file not found !!\n"},
                      MissingCase{"public_key_and_nonce", false, true, false, true, FAILED "Nonce file not found !!\n"},
                      MissingCase{"tool", true, true, true, false, FAILED "License Generator tool not found !!\n"},
                      MissingCase{"tool_and_inputs", false, false, false, false,
                                  FAILED "License Generator tool not found !!\n"}),
    caseName<MissingCase>);
#undef FAILED

struct OutcomeCase {
    const char* name;
    const char* mode;   // the stand-in's knob
    bool staleLicense;  // a license file from an earlier run is there
    bool result;
    const char* prefix; // put in front of the tool's output
    const char* tail;   // what the tool wrote after its banner
    bool written;       // the license file holds a new license
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LicenseOutcomes : public LicenseGenerator, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LicenseOutcomes, NeedTheSuccessLineAndALicenseWrittenByTheRun)
{
    const OutcomeCase& c = GetParam();
    // The mode picks the tool's behaviour from the cases below: empty succeeds, no-file prints the
    // success line without writing a license, no-line writes a license without the line, and
    // lf-only ends the line with LF only.
    ScopedEnv mode("LICENSE_STANDIN_MODE", c.mode);
    const QByteArray stale = "stale license of an earlier run";
    if (c.staleLicense)
        writeFile(license, stale);
    // Once the tool has started, output is replaced rather than extended, which is why earlier
    // text is absent from every expected value here.
    output = "earlier text";
    EXPECT_EQ(generate(), c.result);
    EXPECT_EQ(output.toStdString(), (QByteArray(c.prefix) + kBanner + c.tail).toStdString());
    if (c.written)
        EXPECT_TRUE(readFile(license).startsWith("LICENSE type=1"));
    else if (c.staleLicense)
        EXPECT_EQ(readFile(license), stale);
    else
        EXPECT_FALSE(QFileInfo::exists(license));
    // The generator's private file is gone, whatever the outcome.
    EXPECT_EQ(hiddenEntries(work.path()), QStringList());
}

// A failed run's output loses its closing line break and ends with what
// became of the earlier license, kept or none written.
#define SUCCESS_LINE "ERROR:root:[GEN_LIC] Generating license using ECIES"
#define NOTHING "; nothing was written\n"
#define KEPT "; the earlier file is kept\n"
// Success needs both the CR LF line and a license written by this run. The failure prefix appears
// only in the no-file cases, where the line was printed, and a stale license keeps its bytes in
// every failing case.
INSTANTIATE_TEST_SUITE_P(
    Runs, LicenseOutcomes,
    ::testing::Values(
        OutcomeCase{"success", "", false, true, "", kSuccess.constData(), true},
        OutcomeCase{"success_over_stale", "", true, true, "", kSuccess.constData(), true},
        OutcomeCase{"line_without_license", "no-file", false, false, "Failed to generate License file !!\n",
                    SUCCESS_LINE NOTHING, false},
        OutcomeCase{"line_with_stale_license", "no-file", true, false, "Failed to generate License file !!\n",
                    SUCCESS_LINE KEPT, false},
        // A license written by a run that failed never takes the place of
        // the earlier one.
        OutcomeCase{"license_without_line", "no-line", false, false, "", "INFO:root:license written" NOTHING, false},
        OutcomeCase{"license_without_line_over_stale", "no-line", true, false, "", "INFO:root:license written" KEPT,
                    false},
        OutcomeCase{"line_without_carriage_return", "lf-only", false, false, "", SUCCESS_LINE NOTHING, false},
        OutcomeCase{"line_without_carriage_return_over_stale", "lf-only", true, false, "", SUCCESS_LINE KEPT,
                    false}),
    caseName<OutcomeCase>);
#undef KEPT
#undef NOTHING
#undef SUCCESS_LINE

// A generator that cannot be started leaves no output of its own: the
// failure line ends with what became of the earlier license.
TEST_F(LicenseGenerator, ToolThatCannotStartGivesTheFailureLine)
{
    // This file lacks execute permission, so starting it fails before the script can print
    // anything.
    tool = path("not-executable.exe");
    writeFile(tool, "#!/bin/sh\necho never\n");
    // The pass without a stale license runs first, while no license exists yet; the second pass
    // then writes one.
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "earlier license" : "no earlier license");
        if (stale)
            writeFile(license, "stale license");
        output = "earlier text";
        EXPECT_FALSE(generate());
        EXPECT_EQ(output, stale ? "Failed to generate License file !!; the earlier file is kept\n"
                                : "Failed to generate License file !!; nothing was written\n");
        if (stale)
            EXPECT_EQ(readFile(license), "stale license");
        else
            EXPECT_FALSE(QFileInfo::exists(license));
        EXPECT_EQ(hiddenEntries(work.path()), QStringList());
    }
}

TEST_F(LicenseGenerator, OneRunnerServesSeveralRuns)
{
    // Both runs share one PrepLicenseGenerator. The second license carrying version 7 shows that
    // no value from the first run sticks.
    EXPECT_TRUE(generate());
    license = path("second.lic");
    version = QStringLiteral("7");
    EXPECT_TRUE(generate());
    EXPECT_TRUE(readFile(license).startsWith("LICENSE type=1 version=7\n"));
    EXPECT_EQ(recordedRuns(path("runs.jsonl")).size(), 2u);
}

// A license named like one of the files the generator reads, in any
// spelling, is refused before the tool starts; the inputs keep their bytes.
TEST_F(LicenseGenerator, LicenseNamingAnInputIsRefusedBeforeTheToolRuns)
{
    // A path through '..', a symlink and a hard link each reach an input file, so the check must
    // compare the files themselves, not how their paths are spelled.
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    ASSERT_TRUE(QFile::link(nonce, path("nonce-link.bin")));
    ASSERT_EQ(::link(QFile::encodeName(publicKey).constData(), QFile::encodeName(path("pub-hard.bin")).constData()), 0);
    const struct {
        QString license;
        const char* role;
        QString input;
    } cases[] = {
        {firmwareKey, "firmware key file", firmwareKey},
        {path("sub/../fw.key"), "firmware key file", firmwareKey},
        {path("nonce-link.bin"), "nonce file", nonce},
        {path("pub-hard.bin"), "public key file", publicKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.license.toStdString());
        license = c.license;
        output.clear();
        EXPECT_FALSE(generate());
        // The message names the license as given and the input it collides with, spelled as that
        // input's field holds it.
        EXPECT_EQ(output, "Failed to generate License file, The license file " + c.license.toUtf8()
                              + " names the same file as the " + c.role + " " + c.input.toUtf8()
                              + "; nothing was written\n");
        // No run is recorded for any case, and the checks after the loop show each input still
        // holds its original text.
        EXPECT_TRUE(recordedRuns(path("runs.jsonl")).empty());
    }
    EXPECT_EQ(readFile(publicKey), "public key");
    EXPECT_EQ(readFile(firmwareKey), "firmware key");
    EXPECT_EQ(readFile(nonce), "nonce");
}

// printOccurrences tells whether the pattern occurs in the text. An empty pattern is found in
// anything, a longer pattern is never found, matching is case-sensitive, a leading NUL byte does
// not stop the search, and the success line needs its full CR LF ending.
TEST(LicenseSuccessLine, PatternSearch)
{
    PrepLicenseGenerator generator;
    struct Case {
        QByteArray text;
        QByteArray pattern;
        bool found;
    };
    const Case cases[] = {
        {"abc", "b", true},
        {"abc", "abcd", false},
        {"", "a", false},
        {"abc", "", true},
        {"x" + kSuccess + "y", kSuccess, true},
        {"ERROR:root:[GEN_LIC] Generating license using ECIES\n", kSuccess, false},
        {"ERROR:root:[GEN_LIC] Generating license using ECIES\r", kSuccess, false},
        {"error:root:[GEN_LIC] Generating license using ECIES\r\n", kSuccess, false},
        {QByteArray("\0", 1) + kSuccess, kSuccess, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(generator.printOccurrences(c.text, c.pattern), c.found) << c.text.toStdString();
    EXPECT_EQ(PrepLicenseGenerator::kSuccessLine, kSuccess);
}

} // namespace
