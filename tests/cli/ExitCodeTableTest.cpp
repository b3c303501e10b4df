// The exit codes of Quillon_CLI, as the README's table gives them. The table
// below is the one table of exit codes of the tests: each row holds the
// README's words and the runs that provoke it, made with the program itself
// (against the imgtool stand-in). The README's table is read at run time and
// must equal it row for row, so that neither can change without the other.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <sys/types.h>

#include "CliHarness.h"
#include "ImgtoolRecord.h"
#include "McuBootTemplateText.h"
#include "OpensslTool.h"
#include "OtherUser.h"
#include "ProgramRun.h"
#include "TerminationRequests.h"

namespace {

// How a run is set up beyond its template.
enum class Setup {
    // No change to the files SetUp made; a case with a template text still gets that text written
    // over the template.
    None,
    NoSigningKey,   // the key the template names is not there
    NoImgtool,      // a copy of the program without imgtool beside it
    TemplateFolder, // a folder in the template's place
    Stopped,        // stopped by `signal` while imgtool works
};

// One run that ends with one code of its row.
struct ExitCase {
    // Becomes the end of the test's name, after "Code" and the exit code, so it must be unique
    // among cases with the same code and hold only letters, digits or underscores.
    const char* what;
    QByteArray templateText; // empty: the sign template
    QStringList arguments;   // "@" stands for the template's path
    // Each entry is a NAME=value assignment; the test unsets the IMGTOOL_STANDIN_ variables first,
    // so only the ones listed here reach the run.
    QStringList knobs;       // environment of the imgtool stand-in
    // Must be one of the codes its row lists; ReadmeTableIsTheTestedTable checks this for every
    // case.
    int exitCode;
    QString line;            // a line the run prints, "@" standing for the folder; empty: none checked
    bool imgtoolRuns;        // whether imgtool was started
    Setup setup = Setup::None;
    // Read only when setup is Setup::Stopped, where it is the signal sent to the program, e.g.
    // SIGINT for the run expected to end with 130.
    int signal = 0;
};

// One row of the README's table: its codes, its words and its runs.
struct ExitRow {
    // Codes as the README's first cell writes them, separated by ", ", e.g. "129, 130, 143"; the
    // check splits on exactly that separator.
    QString codes;
    // Compared with the README's second cell character for character, backticks and quotes
    // included.
    QString when;
    std::vector<ExitCase> cases;
};

// Both the README check and everyCase read this one vector, and the README rows are matched to
// these rows by position, so the order of rows is part of the contract.
const std::vector<ExitRow>& exitTable()
{
    // A function-local static, built on the first call and shared by every later one.
    static const std::vector<ExitRow> rows{
        {"0",
         "the command succeeded, or the help was shown",
         {{"Help", {}, {"-h"}, {}, 0, "Usage :", false},
          {"ImageMade", {}, {"-pb", "@"}, {}, 0, "Image generated successfully ", true}}},
        {"1",
         "any failure the run reported as an error line (inputs that cannot be read or are refused, an output that "
         "cannot be written, a template that does not validate for `-ulk`, a `-pb` parameter without a default), a "
         "command line without a command, `-hsm -info` without the options of a provisioning (after the card's "
         "information)",
         {{"NoCommand", {}, {"-x"}, {}, 1, "Error: You need to specify one of the help, kpv, zvl, orx or hsm options",
           false},
          {"MissingOptions", {}, {"-orx", "-v", "1"}, {}, 1,
           "Error: Missing options: -fir (--firmware), -k (--key), -n (--nonce), -oh (--outheader), -os (--outorx)",
           false},
          {"McuBootTemplateGivenToUlk", {}, {"-ulk", "@"}, {}, 1,
           "Error: XML document is invalid! Please insert a valid one.", false},
          {"NoTemplate", {}, {"-pb"}, {}, 1, "Error: You need to specify a file path for the binary input file option",
           false},
          {"MissingDefault",
           mcubootTemplate("<Param><Name>A</Name><Default>1</Default></Param><Param><Name>B</Name></Param>\n"),
           {"-pb", "@"}, {}, 1, "Error: Fail MCUboot Format Generation Check Default Value of B Param ", false},
          {"HsmInformationAlone", {}, {"-hsm", "-info"}, {}, 1, "", false}}},
        {"5",
         "`-pb`: the MCUboot template is missing, cannot be read, is empty or malformed, or does not validate against "
         "its schema (\"XML document is invalid!\")",
         {{"MissingTemplate", {}, {"-pb", "absent.xml"}, {}, 5,
           "Error: XML document is invalid! xml version is wrong or missed", false},
          {"TemplateIsAFolder", {}, {"-pb", "@"}, {}, 5,
           "Error: The template file @/t.xml is not a regular file; it is not read", false, Setup::TemplateFolder},
          {"EmptyTemplate", "\n", {"-pb", "@"}, {}, 5, "Error: XML document is invalid! xml version is wrong or missed",
           false},
          {"MalformedTemplate", kDeclaration + "<Root><McubootFormat>\n", {"-pb", "@"}, {}, 5,
           "Error: XML document is invalid! Please insert a valid one.", false},
          {"UlkTemplateGivenToPb", kDeclaration + "<Root><Obdata><Data><Name>A</Name></Data></Obdata></Root>\n",
           {"-pb", "@"}, {}, 5, "Error: XML document is invalid! Please insert a valid one.", false}}},
        {"6",
         "`-pb`: the MCUboot template validates but cannot be parsed as one document, such as one with text before "
         "the XML declaration on its first line (\"The template ... cannot be parsed\")",
         // The schema check reads from the second line on; the parse reads
         // the whole file.
         {{"NotParsed", kDeclaration.trimmed() + "<Broken>\n" + mcubootTemplate("").mid(kDeclaration.size()),
           {"-pb", "@"}, {}, 6,
           "Error: The template @/t.xml cannot be parsed: unexpected end of file at line 11, column 1",
           false}}},
        {"7",
         "`-pb`: imgtool was not run: imgtool itself, or a key or an image that the MCUboot template names, is not in "
         "its place (each named with the path looked for), imgtool could not be started, or the image's hidden folder "
         "could not be made",
         {{"SigningKeyMissing", {}, {"-pb", "@"}, {}, 7, "Error: The file of the Key parameter @/key.pem does not exist ",
           false, Setup::NoSigningKey},
          {"ImgtoolMissing", {}, {"-pb", "@"}, {}, 7,
           "Error: Image Generation Process Failed: imgtool not found, looked for at @/install/Utilities/Linux/imgtool ",
           false, Setup::NoImgtool}}},
        {"8",
         "`-pb`: imgtool ran and failed, or wrote no image",
         {{"ImgtoolError", {}, {"-pb", "@"}, {"IMGTOOL_STANDIN_PRINT=Usage: imgtool\nError: bad key\n"}, 8,
           "Error: Fail to Generate Image : bad key; the earlier image is kept ", true},
          {"ImgtoolWarning", {}, {"-pb", "@"}, {"IMGTOOL_STANDIN_STDERR=careful"}, 8,
           "Error: Fail to Generate Image careful; the earlier image is kept ", true},
          {"SilentFailureStatus", {}, {"-pb", "@"}, {"IMGTOOL_STANDIN_PRINT=", "IMGTOOL_STANDIN_EXIT=4"}, 8,
           "Error: Fail to Generate Image imgtool ended with status 4; the earlier image is kept ", true},
          {"SilentCrash", {}, {"-pb", "@"}, {"IMGTOOL_STANDIN_CRASH=1"}, 8, "Error: Fail to Generate Image imgtool crashed; the earlier image is kept ",
           true},
          {"NoImageWritten", {}, {"-pb", "@"}, {"IMGTOOL_STANDIN_SILENT=none"}, 8, "", true}}},
        {"9",
         "`-pb`: the ULK template that the MCUboot template links to (its `LinkedXML`) cannot be read, or a key file "
         "that a parameter takes from that ULK template is missing",
         {{"MissingLinkedKey",
           mcubootTemplate("<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link/>"
                           "<Default>x</Default></Param>\n",
                           "<Command>sign</Command><LinkedXML>ulk.xml</LinkedXML>"),
           {"-pb", "@"}, {}, 9, "Error: key File @/keys/k.pem not exist ", false},
          {"UnreadableLink",
           mcubootTemplate("<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command><Link>+1</Link>"
                           "<Default>x</Default></Param>\n",
                           "<Command>sign</Command><LinkedXML>absent.xml</LinkedXML>"),
           {"-pb", "@"}, {}, 9, "Error: Linked XML File @/absent.xml cannot be read for Size Param ", false}}},
        {"129, 130, 143",
         "the run was stopped by SIGHUP, SIGINT (Ctrl-C) or SIGTERM (128 + the signal's number): no file is left half "
         "written, and one line names the files of the sets the run wrote and says which they are, the earlier files "
         "kept or the new files in place",
         {{"StoppedBySighup", {}, {"-pb", "@"}, {}, 129, "", true, Setup::Stopped, SIGHUP},
          {"StoppedBySigint", {}, {"-pb", "@"}, {}, 130, "", true, Setup::Stopped, SIGINT},
          {"StoppedBySigterm", {}, {"-pb", "@"}, {}, 143, "", true, Setup::Stopped, SIGTERM}}},
    };
    return rows;
}

// The rows of the table that follows "Each run ends with an exit code:" in
// the README, each as its two cells.
std::vector<std::pair<QString, QString>> readmeExitTable(QString* problem)
{
    // QUILLON_README is a path given at build time, so the check reads the README of the source
    // tree, not a copy.
    QFile readme(QStringLiteral(QUILLON_README));
    // On any failure the problem is set and an empty list returned; the caller must look at the
    // problem first, since an empty list alone does not tell a failure from a table with no rows.
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read ") + readme.fileName();
        return {};
    }
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'));
    // indexOf matches whole lines only, so the intro must stand alone on its line; -1 when absent.
    const int intro = lines.indexOf(QStringLiteral("Each run ends with an exit code:"));
    // The expected layout is intro, one line not checked, the header at intro + 2 and the
    // separator at intro + 3; e.g. intro at 10 puts the header at 12 and the first row at 14. The
    // bound check keeps the header index in range.
    if (intro < 0 || intro + 3 >= lines.size() || lines[intro + 2] != QLatin1String("| code | when |")) {
        *problem = QStringLiteral("no table of exit codes after \"Each run ends with an exit code:\"");
        return {};
    }
    std::vector<std::pair<QString, QString>> rows;
    // The header and the separator line, then a row per line up to the
    // first line that is no row.
    for (int i = intro + 4; i < lines.size() && lines[i].startsWith(QLatin1String("| ")); ++i) {
        // The first cell may hold no "|" and the second is greedy, so a "|" inside the wording
        // stays in the second cell; "| 0 | the command succeeded, or the help was shown |" gives
        // "0" and the words between the separators.
        const QRegularExpressionMatch row =
            QRegularExpression(QStringLiteral("^\\| ([^|]+) \\| (.+) \\|$")).match(lines[i]);
        // One malformed row drops the rows already read, so a half table never reaches the
        // comparison.
        if (!row.hasMatch()) {
            *problem = QStringLiteral("a row of two cells expected: ") + lines[i];
            return {};
        }
        rows.emplace_back(row.captured(1), row.captured(2));
    }
    return rows;
}

TEST(ExitCodeTable, ReadmeTableIsTheTestedTable)
{
    QString problem;
    const std::vector<std::pair<QString, QString>> readme = readmeExitTable(&problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const std::vector<ExitRow>& tested = exitTable();
    // An ASSERT rather than an EXPECT, so the loop below never indexes past either table.
    ASSERT_EQ(readme.size(), tested.size());
    for (std::size_t i = 0; i < readme.size(); ++i) {
        EXPECT_EQ(readme[i].first.toStdString(), tested[i].codes.toStdString());
        EXPECT_EQ(readme[i].second.toStdString(), tested[i].when.toStdString());
        // Every code a row names is provoked by a run of its own.
        for (const QString& code : tested[i].codes.split(QStringLiteral(", "))) {
            bool provoked = false;
            for (const ExitCase& c : tested[i].cases)
                provoked = provoked || QString::number(c.exitCode) == code;
            EXPECT_TRUE(provoked) << "no run provokes the code " << code.toStdString();
        }
        for (const ExitCase& c : tested[i].cases)
            EXPECT_TRUE(tested[i].codes.split(QStringLiteral(", ")).contains(QString::number(c.exitCode))) << c.what;
    }
}

// Flattens the rows in table order; each case becomes one parameter of ExitCodes, and its row
// plays no further part in the run.
std::vector<ExitCase> everyCase()
{
    std::vector<ExitCase> all;
    for (const ExitRow& row : exitTable())
        all.insert(all.end(), row.cases.begin(), row.cases.end());
    return all;
}

class ExitCodes : public ::testing::TestWithParam<ExitCase> {
protected:
    // Runs before each case in fresh folders, so no case sees files another case wrote; a failed
    // ASSERT here stops that case before its run.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(home.isValid());
        // An EC P-256 key named key.pem, the file that Setup::NoSigningKey removes; an empty
        // result fails the setup.
        ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                         .isEmpty());
        ASSERT_TRUE(writeWhole(path("image.bin"), "the image"));
        // The default template; cases with their own template text write over it in the test body.
        ASSERT_TRUE(writeWhole(path("t.xml"), mcubootTemplate(kSignParams)));
        // The ULK template that the linking cases name, without its key.
        ASSERT_TRUE(writeWhole(path("ulk.xml"), kDeclaration
                                                    + "<Root><Obdata><Info/><File><Name>Key</Name><Default>keys/k.pem"
                                                      "</Default></File></Obdata></Root>\n"));
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // HOME and XDG_STATE_HOME point into the test's own home folder, so files the run keeps there,
    // such as the command log the stop line names, stay inside the test; the record file is what
    // imgtoolRuns reads afterwards.
    QStringList environment(const ExitCase& c) const
    {
        return QStringList(c.knobs) << QStringLiteral("IMGTOOL_STANDIN_RECORD=") + path("runs.jsonl")
                                    << QStringLiteral("USER=tester") << QStringLiteral("HOME=") + home.path()
                                    << QStringLiteral("XDG_STATE_HOME=") + home.path();
    }

    // A run stopped by `signal` once the imgtool stand-in is at work.
    CliRun stoppedRun(const QStringList& arguments, const ExitCase& c)
    {
        CliRun r;
        // The run counts as having imgtool at work once this file holds a number above zero.
        const QString hang = path("imgtool.pid");
        QProcessEnvironment env = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
        const QStringList assignments = environment(c) << QStringLiteral("IMGTOOL_STANDIN_HANG=") + hang;
        for (const QString& assignment : assignments)
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(folder.path());
        program.start(cliProgramPath(), arguments);
        if (!program.waitForStarted())
            return r;
        // Each turn waits up to 50 ms for the program to end, so the loop does not spin; a program
        // that ends before imgtool writes the file fails the case rather than hanging.
        while (!QFile::exists(hang) || readWhole(hang).toLongLong() <= 0) {
            if (program.state() == QProcess::NotRunning || program.waitForFinished(50)) {
                r.rawOutput = program.readAllStandardOutput();
                ADD_FAILURE() << "the run ended before imgtool was at work: " << r.rawOutput.constData();
                return r;
            }
        }
        ::kill(static_cast<pid_t>(program.processId()), c.signal);
        // A run killed by the signal itself is not a normal exit and counts as unfinished; only a
        // program that handles the signal and exits on its own passes, with 128 plus the signal's
        // number.
        r.finished = program.waitForFinished(120000) && program.exitStatus() == QProcess::NormalExit;
        r.exitCode = program.exitCode();
        r.rawOutput = program.readAllStandardOutput();
        r.errorOutput = program.readAllStandardError();
        // Lines are taken from the text without colour sequences, so hasLine and the error filter
        // below compare plain words.
        r.lines = stripColours(r.rawOutput).split(QLatin1Char('\n'));
        return r;
    }

    // Both folders are removed with the fixture, so each case starts without earlier records, logs
    // or outputs.
    QTemporaryDir folder{OtherUser::scratchTemplate()};
    QTemporaryDir home{OtherUser::scratchTemplate()};
};

TEST_P(ExitCodes, RunEndsWithItsCode)
{
    const ExitCase& c = GetParam();
    // An empty template text keeps the sign template SetUp wrote.
    if (!c.templateText.isEmpty()) {
        ASSERT_TRUE(writeWhole(path("t.xml"), c.templateText));
    }
    CliOptions options;
    switch (c.setup) {
    case Setup::NoSigningKey:
        ASSERT_TRUE(QFile::remove(path("key.pem")));
        break;
    // The copy gets only the schema in its Template folder, so the program finds its schema but no
    // imgtool, and the error names the path looked for under install.
    case Setup::NoImgtool: {
        // The program with its schemas, without the imgtool of its folder.
        const QString programFolder = path("install");
        ASSERT_TRUE(QDir().mkpath(programFolder + "/Template"));
        options.program = copyProgramInto(programFolder);
        const QString schema = QFileInfo(cliProgramPath()).absolutePath() + "/Template/McuBootPrototype.xsd";
        ASSERT_TRUE(QFile::copy(schema, programFolder + "/Template/McuBootPrototype.xsd"));
        break;
    }
    // The file must be removed first; mkpath on an existing file's path would not give a folder.
    case Setup::TemplateFolder:
        ASSERT_TRUE(QFile::remove(path("t.xml")));
        ASSERT_TRUE(QDir().mkpath(path("t.xml")));
        break;
    case Setup::None:
    // A stopped run needs no change to the files; the difference lies in how stoppedRun drives the
    // process.
    case Setup::Stopped:
        break;
    }
    QStringList arguments;
    // "@" is replaced only when it is the whole argument; other arguments pass unchanged.
    for (const QString& argument : c.arguments)
        arguments << (argument == QLatin1String("@") ? path("t.xml") : argument);
    // Taken after the setup, so the template text or folder of this case is what a failed run must
    // leave untouched.
    const QByteArray before = readWhole(path("t.xml"));
    // The earlier image that a failing run must keep; the expected lines for codes 8 and 129 to
    // 143 name out.bin as kept.
    ASSERT_TRUE(writeWhole(path("out.bin"), "earlier image"));

    options.set = environment(c);
    // Unset so that values in the test's own environment cannot change the run; only the case's
    // knobs are set again.
    options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_STDERR", "IMGTOOL_STANDIN_EXIT",
                                "IMGTOOL_STANDIN_CRASH", "IMGTOOL_STANDIN_PROMPT", "IMGTOOL_STANDIN_IMAGE",
                                "IMGTOOL_STANDIN_SILENT", "IMGTOOL_STANDIN_HANG"};
    const CliRun r = c.setup == Setup::Stopped ? stoppedRun(arguments, c) : runCli(arguments, folder.path(), options);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, c.exitCode) << r.rawOutput.constData();
    // Every "@" in the expected line becomes the folder path, e.g. "@/key.pem" becomes the full
    // path of key.pem.
    QString line = c.line;
    line.replace(QLatin1Char('@'), folder.path());
    if (!line.isEmpty()) {
        EXPECT_TRUE(r.hasLine(line)) << "missing line: " << line.toStdString() << "\n" << r.rawOutput.constData();
    }
    // A non-empty record file means imgtool was started at least once, which must agree with the
    // case.
    EXPECT_EQ(!imgtoolRuns(path("runs.jsonl")).empty(), c.imgtoolRuns);
    if (c.setup == Setup::Stopped) {
        // The stop line alone, none of the failures the stop caused: the
        // command log that the run wrote before imgtool in place, the
        // earlier image kept.
        const QStringList errors = r.lines.filter(QRegularExpression(QStringLiteral("^Error: ")));
        // The filter keeps lines starting with "Error: ", so exactly one such line may appear; the
        // signal name, home folder and work folder are filled in from this case.
        EXPECT_EQ(errors, QStringList{QStringLiteral("Error: Stopped by %1: no file is left half written; the new file "
                                                     "is in place: imgtool-command.log in %2/Norvane/Flintmark; the "
                                                     "earlier file is kept: out.bin in %3")
                                          .arg(TerminationRequests::signalName(c.signal), home.path(), folder.path())})
            << r.rawOutput.constData();
    }
    // Whatever the code, a run that made no image leaves the template and
    // the earlier image as they were.
    if (c.exitCode != 0) {
        EXPECT_EQ(readWhole(path("t.xml")), before);
        EXPECT_EQ(readWhole(path("out.bin")), QByteArray("earlier image"));
    }
}

// Names read like "Code7_ImgtoolMissing"; gtest refuses duplicate or non-alphanumeric names, which
// is why the what field must stay unique per code.
INSTANTIATE_TEST_SUITE_P(EveryRow, ExitCodes, ::testing::ValuesIn(everyCase()),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return "Code" + std::to_string(info.param.exitCode) + "_" + info.param.what;
                         });

} // namespace
