// The MCUboot command run as a black box against the imgtool stand-in: the
// image imgtool writes and the values saved back into the template (each
// exit code of the command is provoked in ExitCodeTableTest.cpp, with the
// README's table). Also the stand-in's own key printouts, checked
// against the openssl tool, since the ULK key-file writer parses them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <iostream>

#include <sys/stat.h>

#include "CliHarness.h"
#include "ImgtoolRecord.h"
#include "McuBootTemplateText.h"
#include "OpensslTool.h"
#include "OtherUser.h"
#include "UserLocale.h"

namespace {

const QStringList kP256{"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};

class McuBootCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_FALSE(makePrivateKey(folder.path(), "key.pem", kP256).isEmpty());
        ASSERT_TRUE(writeWhole(path("image.bin"), "the image"));
        ASSERT_TRUE(writeWhole(path("t.xml"), mcubootTemplate(kSignParams)));
    }

    CliRun run(const QStringList& arguments, QStringList knobs = {}, const QString& program = QString())
    {
        CliOptions options;
        options.program = program;
        options.set = knobs << QStringLiteral("IMGTOOL_STANDIN_RECORD=") + path("runs.jsonl")
                            << QStringLiteral("USER=tester") << QStringLiteral("HOME=") + home.path();
        options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_STDERR", "IMGTOOL_STANDIN_EXIT",
                                    "IMGTOOL_STANDIN_CRASH", "IMGTOOL_STANDIN_PROMPT", "IMGTOOL_STANDIN_IMAGE",
                                    "IMGTOOL_STANDIN_SILENT"};
        return runCli(arguments, folder.path(), options);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // The recorded runs, each as imgtool was given it.
    std::vector<QStringList> rawRuns() const { return imgtoolRuns(path("runs.jsonl")); }
    // The recorded runs with the image each temporary file stands for.
    std::vector<QStringList> runs() const { return imgtoolRunsByImage(path("runs.jsonl")); }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    // The home folder of the runs, where imgtool's command log goes.
    QTemporaryDir home{OtherUser::scratchTemplate()};
};

TEST_F(McuBootCommand, ImageMadeAndValuesSavedBack)
{
    const QByteArray before = readWhole(path("t.xml"));
    const CliRun r = run({"-pb", path("t.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
    const QString f = folder.path();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0], (QStringList{"sign", "-k", f + "/key.pem", "-v", "1.2.3", f + "/image.bin", f + "/out.bin"}));
    EXPECT_TRUE(readWhole(path("out.bin")).startsWith("the image"));

    QByteArray after = before;
    after.replace("<Name>Version</Name>\n\t\t\t", "<Name>Version</Name>\n\t\t\t<Value>1.2.3</Value>\r\n\t\t");
    after.replace("<Name>Out</Name>\n\t\t\t", "<Name>Out</Name>\n\t\t\t<Value>out.bin</Value>\r\n\t\t");
    EXPECT_EQ(readWhole(path("t.xml")), after);
    // Nothing of the run lies below the working folder.
    EXPECT_FALSE(QFile::exists(path("C:")));
}

// The command log goes to the folder of the certificate configuration
// below the home folder, made when it is missing; a log that cannot be
// written is said, and the image is made all the same.
TEST_F(McuBootCommand, CommandLogBelowTheHomeFolder)
{
    const CliRun r = run({"--pb", path("t.xml")}, {"IMGTOOL_STANDIN_PRINT=Error: no luck"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 8);
    const QString logPath = home.filePath("Norvane/Flintmark/imgtool-command.log");
    const QByteArray log = readWhole(logPath);
    EXPECT_TRUE(log.endsWith("/out.bin\n\rError: no luck")) << log.constData();
    EXPECT_TRUE(log.contains("/Utilities/Linux/imgtool sign -k ")) << log.constData();
    EXPECT_FALSE(QFile::exists(path("C:")));

    ASSERT_TRUE(QFile::remove(logPath));
    ASSERT_TRUE(QDir().mkpath(logPath));
    const CliRun unlogged = run({"--pb", path("t.xml")});
    ASSERT_TRUE(unlogged.finished);
    EXPECT_EQ(unlogged.exitCode, 0) << unlogged.rawOutput.constData();
    EXPECT_TRUE(unlogged.hasLine("Warning: The imgtool command log cannot be written to " + logPath + ": "
                                 + UserLocale::reason(EISDIR) + "; nothing was written "))
        << unlogged.rawOutput.constData();
    EXPECT_TRUE(unlogged.hasLine(QStringLiteral("Image generated successfully "))) << unlogged.rawOutput.constData();
    EXPECT_TRUE(readWhole(path("out.bin")).startsWith("the image"));
}

// Without a home folder of the user's own (HOME unset, "/" or relative,
// another user's link, another user's folder as when root keeps a user's
// HOME) no folder
// is made for the command log and no log is written; one line says why,
// and imgtool makes the image all the same.
TEST_F(McuBootCommand, NoCommandLogWithoutAUsableHome)
{
    const QString link = path("home-link");
    const QString theirs = path("theirs");
    struct Case {
        const char* name;
        std::function<QString()> make;  // why it cannot be tried here, or empty
        const char* value;              // HOME's value; null for unset
        QString why;
    };
    const Case cases[] = {
        {"HOME unset", [] { return QString(); }, nullptr, QStringLiteral("HOME is not set")},
        {"HOME /", [] { return QString(); }, "/", QStringLiteral("HOME is the root folder")},
        {"HOME relative", [] { return QString(); }, "relative", QStringLiteral("HOME is not an absolute path")},
        {"HOME another user's link",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QFile::link(home.path(), link) && OtherUser::giveLink(link) ? QString() : QStringLiteral("no link");
         },
         "home-link", QStringLiteral("the home folder %1: it is another user's symbolic link").arg(link)},
        {"another user's home folder",
         [&] {
             const QString missing = OtherUser::missing();
             if (!missing.isEmpty())
                 return missing;
             return QDir().mkpath(theirs) && OtherUser::give(theirs) ? QString() : QStringLiteral("chown refused");
         },
         "theirs", QStringLiteral("the home folder %1 belongs to another user").arg(theirs)},
    };
    const bool rootHadNorvane = QFileInfo::exists(QStringLiteral("/Norvane"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString skip = c.make();
        if (!skip.isEmpty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << skip.toStdString() << std::endl;
            continue;
        }
        QFile::remove(path("out.bin"));
        CliOptions options;
        options.set = QStringList{QStringLiteral("IMGTOOL_STANDIN_RECORD=") + path("runs.jsonl"),
                                  QStringLiteral("USER=tester")};
        options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_IMAGE", "IMGTOOL_STANDIN_EXIT"};
        if (!c.value)
            options.unset << QStringLiteral("HOME");
        else
            options.set << QStringLiteral("HOME=") + (c.value[0] == '/' || std::strcmp(c.value, "relative") == 0
                                                          ? QString::fromLatin1(c.value)
                                                          : path(QString::fromLatin1(c.value)));
        const CliRun r = runCli({"-pb", path("t.xml")}, folder.path(), options);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(r.lines.count(QStringLiteral("Warning: The imgtool command log is not written: ") + c.why
                                + QLatin1Char(' ')),
                  1)
            << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
        EXPECT_TRUE(readWhole(path("out.bin")).startsWith("the image"));
        // No folder anywhere: not in the home folder a link or another
        // user's HOME leads to, below the working folder or at the root.
        EXPECT_TRUE(QDir(home.path()).isEmpty());
        EXPECT_TRUE(QDir(theirs).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path("relative")));
        EXPECT_FALSE(QFileInfo::exists(path("Norvane")));
        if (!rootHadNorvane) {
            EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Norvane")));
        }
    }
}

// A key or an input image that is a FIFO or a device is refused before
// imgtool runs, naming the parameter and the path: imgtool would wait on
// the FIFO for a writer, or read the device, without end. The stand-in
// really reads the FIFO, so a run that let it through would hang until the
// harness's time-out ends it and the test fails; the device is tried with
// the stand-in reading nothing, so that a run that let it through ends at
// once instead of filling the memory.
struct UnreadableInput {
    const char* name;
    const char* parameter;
    const char* file;
    bool fifo;
};

void PrintTo(const UnreadableInput& c, std::ostream* os) { *os << c.name; }

class McuBootUnreadableInputs : public McuBootCommand, public ::testing::WithParamInterface<UnreadableInput> {};

TEST_P(McuBootUnreadableInputs, RefusedBeforeImgtoolRuns)
{
    const UnreadableInput& c = GetParam();
    const QString file = c.fifo ? path(c.file) : QString::fromLatin1(c.file);
    if (c.fifo) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    }
    QByteArray params = kSignParams;
    params.replace(QByteArray(c.parameter) == "Key" ? "key.pem" : "image.bin", file.toUtf8());
    ASSERT_TRUE(writeWhole(path("t.xml"), mcubootTemplate(params)));
    const QByteArray templateBefore = readWhole(path("t.xml"));

    const CliRun r = run({"-pb", path("t.xml")}, c.fifo ? QStringList() : QStringList{"IMGTOOL_STANDIN_IMAGE=made up"});
    ASSERT_TRUE(r.finished) << "the run did not end: " << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: The file of the %1 parameter %2 is not a regular file; imgtool is "
                                         "not run ")
                              .arg(QLatin1String(c.parameter), file)))
        << r.rawOutput.constData();
    EXPECT_TRUE(rawRuns().empty());
    EXPECT_FALSE(QFile::exists(path("out.bin")));
    EXPECT_EQ(readWhole(path("t.xml")), templateBefore);
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, McuBootUnreadableInputs,
                         ::testing::Values(UnreadableInput{"KeyFifo", "Key", "key.fifo", true},
                                           UnreadableInput{"KeyDevice", "Key", "/dev/zero", false},
                                           UnreadableInput{"ImageFifo", "Image", "image.fifo", true},
                                           UnreadableInput{"ImageDevice", "Image", "/dev/zero", false}),
                         [](const ::testing::TestParamInfo<UnreadableInput>& info) { return std::string(info.param.name); });

TEST_F(McuBootCommand, LinkedValuesAndTheirFailures)
{
    ASSERT_TRUE(writeWhole(path("ulk.xml"),
                           kDeclaration + "<Root><Obdata><Info/><File><Name>Key</Name><Default>keys/k.pem</Default></File>"
                                          "<Data><Name>Size</Name><Default>0x1000</Default></Data></Obdata></Root>\n"));
    ASSERT_TRUE(writeWhole(path("t.xml"),
                           mcubootTemplate("<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Link/>"
                                           "<Default>x</Default></Param>\n"
                                           "<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command>"
                                           "<Link>+0x10</Link><Default>x</Default></Param>\n",
                                           "<Command>sign</Command><LinkedXML>ulk.xml</LinkedXML>")));
    CliRun r = run({"-pb", path("t.xml")}, {"IMGTOOL_STANDIN_IMAGE=made-up image"});
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_TRUE(r.hasLine("Error: key File " + folder.path() + "/keys/k.pem not exist ")) << r.rawOutput.constData();
    EXPECT_TRUE(runs().empty());

    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("keys")));
    ASSERT_TRUE(writeWhole(path("keys/k.pem"), "key"));
    r = run({"-pb", path("t.xml")}, {"IMGTOOL_STANDIN_IMAGE=made-up image"});
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    ASSERT_EQ(runs().size(), 1u);
    const QString f = folder.path();
    EXPECT_EQ(runs()[0], (QStringList{"sign", "-k", f + "/keys/k.pem", "-S", "0x1010", f + "/out.bin"}));

    ASSERT_TRUE(QFile::remove(path("ulk.xml")));
    r = run({"-pb", path("t.xml")}, {"IMGTOOL_STANDIN_IMAGE=made-up image"});
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_TRUE(r.hasLine("Error: Linked XML File " + f + "/ulk.xml cannot be read for Key Param "))
        << r.rawOutput.constData();
    EXPECT_EQ(runs().size(), 1u);
}

// A template or linked template that is a FIFO is refused at once: the
// run ends, it does not wait for a writer.
TEST_F(McuBootCommand, TemplatesThatAreFifosAreRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(path("fifo.xml").toUtf8().constData(), 0600), 0);
    CliRun r = run({"-pb", path("fifo.xml")}, {"IMGTOOL_STANDIN_PRINT="});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(r.hasLine("Error: The template file " + path("fifo.xml") + " is not a regular file; it is not read"))
        << r.rawOutput.constData();

    ASSERT_TRUE(writeWhole(path("t.xml"),
                           mcubootTemplate("<Param><Name>Size</Name><Type>Data</Type><Command>-S</Command>"
                                           "<Link>+0x10</Link><Default>x</Default></Param>\n",
                                           "<Command>sign</Command><LinkedXML>fifo.xml</LinkedXML>")));
    r = run({"-pb", path("t.xml")}, {"IMGTOOL_STANDIN_PRINT="});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_TRUE(r.hasLine("Error: Linked XML File " + path("fifo.xml") + " cannot be read for Size Param "))
        << r.rawOutput.constData();
    EXPECT_TRUE(runs().empty());
}

// imgtool writes the image to a temporary file beside the output, which
// replaces the output only once imgtool succeeded: a failed or cut short
// write keeps the earlier image byte-identical and leaves no temporary file.
TEST_F(McuBootCommand, FailedImageKeepsTheEarlierOne)
{
    // An image larger than the file-size limit below.
    ASSERT_TRUE(writeWhole(path("image.bin"), QByteArray(16 * 1024, 'i')));
    const QByteArray earlier = "the earlier image";
    ASSERT_TRUE(writeWhole(path("out.bin"), earlier));
    const QStringList unrelated = QDir(folder.path()).entryList(QDir::Files);

    struct Case {
        const char* what;
        QStringList knobs;
        bool limited; // run under a file-size limit of 4 KiB
        QString line;
    };
    const Case cases[] = {
        // imgtool names the file it was given; the message names the
        // output instead of the hidden temporary file.
        {"file-size limit", {}, true,
         "Error: Fail to Generate Image : Unable to write " + path("out.bin") + ": File too large; the earlier image is kept "},
        {"tool killed while writing", {"IMGTOOL_STANDIN_PARTIAL=100"}, false,
         "Error: Fail to Generate Image imgtool crashed; the earlier image is kept "},
        {"tool error", {"IMGTOOL_STANDIN_PRINT=Error: disk full\n"}, false,
         "Error: Fail to Generate Image : disk full; the earlier image is kept "},
        {"silent failure status", {"IMGTOOL_STANDIN_PRINT=", "IMGTOOL_STANDIN_EXIT=1"}, false,
         "Error: Fail to Generate Image imgtool ended with status 1; the earlier image is kept "},
        // Success reported, no image made.
        {"silent run without an image", {"IMGTOOL_STANDIN_SILENT=none"}, false,
         "Error: Fail to Generate Image " + path("out.bin")
             + ": imgtool ended without writing the image; the earlier image is kept "},
        {"silent run with an empty image", {"IMGTOOL_STANDIN_SILENT=empty"}, false,
         "Error: Fail to Generate Image " + path("out.bin")
             + ": imgtool ended without writing the image; the earlier image is kept "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray templateBefore = readWhole(path("t.xml"));
        CliRun r;
        if (c.limited) {
            const QStringList script = {"-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\"", cliProgramPath(),
                                        "-pb", path("t.xml")};
            r = run(script, c.knobs, QStringLiteral("/bin/bash"));
        } else {
            r = run({"-pb", path("t.xml")}, c.knobs);
        }
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 8) << r.rawOutput.constData();
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(r.hasLine(c.line)) << r.rawOutput.constData();
        }
        EXPECT_EQ(readWhole(path("out.bin")), earlier);
        EXPECT_EQ(readWhole(path("t.xml")), templateBefore);
        // Nothing beside the earlier files: the run's record aside, no
        // temporary file is left.
        QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("runs.jsonl"));
        EXPECT_EQ(left, unrelated);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
        // imgtool was given the output's name in a hidden folder beside
        // the output (so that it writes the format of the output's suffix),
        // never the output.
        ASSERT_FALSE(runs().empty());
        const QString given = rawRuns().back().last();
        EXPECT_TRUE(given.startsWith(path(".out.bin.~"))) << given.toStdString();
        EXPECT_TRUE(given.endsWith(QLatin1String("/out.bin"))) << given.toStdString();
    }

    // A successful run puts the whole image in place with the earlier
    // image's mode.
    ASSERT_TRUE(QFile::setPermissions(path("out.bin"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ReadGroup));
    const CliRun r = run({"-pb", path("t.xml")});
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(readWhole(path("out.bin")).startsWith(QByteArray(16 * 1024, 'i')));
    struct stat written {};
    ASSERT_EQ(::stat(QFile::encodeName(path("out.bin")).constData(), &written), 0);
    EXPECT_EQ(written.st_mode & 0777, 0640u);
    QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("runs.jsonl"));
    EXPECT_EQ(left, unrelated);

    // An output that is a link keeps it: the file it points to is replaced.
    ASSERT_TRUE(QDir(folder.path()).mkdir("images"));
    ASSERT_TRUE(QFile::rename(path("out.bin"), path("images/real.bin")));
    ASSERT_TRUE(QFile::link(path("images/real.bin"), path("out.bin")));
    ASSERT_TRUE(writeWhole(path("image.bin"), "a newer image"));
    ASSERT_EQ(run({"-pb", path("t.xml")}).exitCode, 0);
    EXPECT_TRUE(QFileInfo(path("out.bin")).isSymLink());
    EXPECT_TRUE(readWhole(path("images/real.bin")).startsWith("a newer image"));
    EXPECT_EQ(QDir(path("images")).entryList(QDir::Files | QDir::Hidden), QStringList{"real.bin"});
}

// Where there was no earlier image, a failed imgtool run ends on one line
// that says that nothing was written, as every other failed write does:
// the tool's closing line break is not kept, no image and no temporary file
// is left, and the template keeps its bytes.
TEST_F(McuBootCommand, FailedImageWithoutAnEarlierOne)
{
    struct Case {
        const char* what;
        QStringList knobs;
        QString line;
    };
    const Case cases[] = {
        {"tool error", {"IMGTOOL_STANDIN_PRINT=Usage: imgtool\nError: bad key\n"},
         "Error: Fail to Generate Image : bad key; nothing was written "},
        {"tool warning", {"IMGTOOL_STANDIN_STDERR=careful\n"}, "Error: Fail to Generate Image careful; nothing was written "},
        {"silent failure status", {"IMGTOOL_STANDIN_PRINT=", "IMGTOOL_STANDIN_EXIT=1"},
         "Error: Fail to Generate Image imgtool ended with status 1; nothing was written "},
        {"tool killed while writing", {"IMGTOOL_STANDIN_PARTIAL=100"},
         "Error: Fail to Generate Image imgtool crashed; nothing was written "},
        {"silent run without an image", {"IMGTOOL_STANDIN_SILENT=none"},
         "Error: Fail to Generate Image " + path("out.bin")
             + ": imgtool ended without writing the image; nothing was written "},
    };
    const QByteArray templateBefore = readWhole(path("t.xml"));
    const QStringList before = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = run({"-pb", path("t.xml")}, c.knobs);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 8) << r.rawOutput.constData();
        // The failure is the last line the run prints; only the empty line
        // that closes every message of the program follows it.
        const int at = r.lineIndex(c.line);
        ASSERT_GE(at, 0) << r.rawOutput.constData();
        for (int i = at + 1; i < r.lines.size(); ++i)
            EXPECT_EQ(r.lines[i], QString()) << r.rawOutput.constData();
        EXPECT_FALSE(QFile::exists(path("out.bin")));
        EXPECT_EQ(readWhole(path("t.xml")), templateBefore);
        QStringList left = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("runs.jsonl"));
        EXPECT_EQ(left, before);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

// The rule of every output: an image its user may not write is refused
// before imgtool runs and kept, although the folder would let a rename
// replace it; so is a folder in the image's place. Tried as an unprivileged
// user, whom file modes stop (root passes them).
TEST_F(McuBootCommand, OutputThatCannotBeReplacedIsRefusedBeforeImgtool)
{
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    for (const char* name : {"key.pem", "image.bin", "t.xml"})
        ASSERT_TRUE(OtherUser::give(path(name)));
    ASSERT_TRUE(writeWhole(path("out.bin"), "read-only image"));
    ASSERT_TRUE(OtherUser::give(path("out.bin")));
    ASSERT_TRUE(QFile::setPermissions(path("out.bin"), QFileDevice::ReadOwner | QFileDevice::ReadGroup
                                                           | QFileDevice::ReadOther));
    const QByteArray templateBefore = readWhole(path("t.xml"));

    const CliRun r = runCliAsNobody({"-pb", path("t.xml")}, folder.path());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 7) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Failed to create output file ") + path("out.bin") + ": "
                          + UserLocale::reason(EACCES) + "; the earlier file is kept"))
        << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("out.bin")), QByteArray("read-only image"));
    EXPECT_EQ(readWhole(path("t.xml")), templateBefore);
    EXPECT_TRUE(rawRuns().empty());
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    EXPECT_EQ(QDir(folder.path()).entryList({"out.bin*"}, QDir::Files | QDir::Hidden), QStringList{"out.bin"});

    // A folder in the image's place, as root: refused before imgtool too.
    ASSERT_TRUE(QFile::remove(path("out.bin")));
    ASSERT_TRUE(QDir(folder.path()).mkpath("out.bin/inside"));
    const CliRun folderRun = run({"-pb", path("t.xml")});
    EXPECT_EQ(folderRun.exitCode, 7) << folderRun.rawOutput.constData();
    EXPECT_TRUE(folderRun.hasLine(QStringLiteral("Error: Failed to create output file ") + path("out.bin") + ": "
                                  + UserLocale::reason(EISDIR) + "; nothing was written"))
        << folderRun.rawOutput.constData();
    EXPECT_TRUE(rawRuns().empty());
    EXPECT_TRUE(QDir(path("out.bin/inside")).exists());
}

// A template the user may read but not write (a shared or installed one)
// cannot take the values the run saves back into it: the run is refused
// before any work (no command log, no imgtool, no image), naming the
// template with the system's reason and saying that nothing was written,
// with the exit code of any reported failure. Tried as the user nobody,
// whom file modes stop; the user's own template is made as always.
TEST_F(McuBootCommand, TemplateItsUserMayNotWriteIsRefusedBeforeAnyWork)
{
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    for (const char* name : {"key.pem", "image.bin"})
        ASSERT_TRUE(OtherUser::give(path(name)));
    // A home folder of nobody's, where the command log would go.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("home")));
    ASSERT_TRUE(OtherUser::give(path("home")));
    const QStringList set{QStringLiteral("HOME=") + path("home"), QStringLiteral("USER=nobody"),
                          QStringLiteral("IMGTOOL_STANDIN_RECORD=") + path("runs.jsonl")};
    const QByteArray text = readWhole(path("t.xml"));
    struct Case {
        const char* name;
        bool give;    // the template is nobody's
        mode_t mode;  // the template's mode
        bool refused;
    };
    const Case cases[] = {
        {"root's template that all may read", false, 0644, true},
        {"the user's own template, read-only", true, 0444, true},
        {"the user's own template", true, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("out.bin"));
        QFile::remove(path("runs.jsonl"));
        QFile::remove(path("t.xml"));
        ASSERT_TRUE(writeWhole(path("t.xml"), text));
        if (c.give) {
            ASSERT_TRUE(OtherUser::give(path("t.xml")));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path("t.xml")).constData(), c.mode), 0);
        const CliRun r = runCliAsNobody({"-pb", path("t.xml")}, folder.path(), set);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        if (!c.refused) {
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
            EXPECT_TRUE(readWhole(path("out.bin")).startsWith("the image"));
            EXPECT_TRUE(readWhole(path("t.xml")).contains("<Value>1.2.3</Value>"));
            EXPECT_TRUE(QFile::exists(path("home/Norvane/Flintmark/imgtool-command.log")));
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Save Configuration File Failed The template %1 cannot be "
                                             "written: %2; nothing was written ")
                                  .arg(path("t.xml"), UserLocale::reason(EACCES))))
            << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("already Opened")) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("successfully")) << r.rawOutput.constData();
        EXPECT_TRUE(rawRuns().empty());
        EXPECT_FALSE(QFile::exists(path("out.bin")));
        EXPECT_FALSE(QFile::exists(path("home/Norvane")));
        EXPECT_EQ(readWhole(path("t.xml")), text);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

TEST_F(McuBootCommand, SecondRunSignsLikeTheFirst)
{
    // The empty Link right after Name must survive the save-back, or the
    // second run would pass the saved Value instead of the linked size.
    ASSERT_TRUE(writeWhole(path("ulk.xml"), kDeclaration + "<Root><Obdata><Info/><Data><Name>Size</Name>"
                                                           "<Default>0x1000</Default></Data></Obdata></Root>\n"));
    ASSERT_TRUE(writeWhole(path("t.xml"),
                           mcubootTemplate("\t\t<Param>\n\t\t\t<Name>Size</Name>\n\t\t\t<Link/>\n\t\t\t<Value>0x1</Value>\n"
                                           "\t\t\t<Type>Data</Type>\n\t\t\t<Command>-S</Command>\n"
                                           "\t\t\t<Default>x</Default>\n\t\t</Param>\n",
                                           "<Command>sign</Command><LinkedXML>ulk.xml</LinkedXML>")));
    for (int i = 0; i < 2; ++i) {
        const CliRun r = run({"-pb", path("t.xml")}, {"IMGTOOL_STANDIN_IMAGE=made-up image"});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    }
    const QString f = folder.path();
    ASSERT_EQ(runs().size(), 2u);
    EXPECT_EQ(runs()[0], (QStringList{"sign", "-S", "0x1000", f + "/out.bin"}));
    EXPECT_EQ(runs()[1], runs()[0]);
    EXPECT_TRUE(readWhole(path("t.xml")).contains("<Name>Size</Name>\n\t\t\t<Link/>\n\t\t\t<Value>0x1</Value>\n"));
}

TEST_F(McuBootCommand, BareTemplateNameFromItsOwnFolder)
{
    // Run in the template's folder with the file name alone: the key, the
    // image and the output "data/out.bin" are all found or made there.
    QByteArray text = mcubootTemplate(kSignParams);
    text.replace("<Default>out.bin</Default>", "<Default>data/out.bin</Default>");
    ASSERT_TRUE(writeWhole(path("t.xml"), text));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("data")));
    const CliRun r = run({"-pb", "t.xml"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const QString f = folder.path();
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0], (QStringList{"sign", "-k", f + "/key.pem", "-v", "1.2.3", f + "/image.bin", f + "/data/out.bin"}));
    EXPECT_TRUE(readWhole(path("data/out.bin")).startsWith("the image"));
    EXPECT_TRUE(readWhole(path("t.xml")).contains("<Value>data/out.bin</Value>"));
}

TEST_F(McuBootCommand, ImgtoolMissingBesideTheProgram)
{
    // A copy of the program in a folder of its own, with the schema but
    // without the imgtool of the installation.
    const QString programFolder = path("install");
    ASSERT_TRUE(QDir().mkpath(programFolder + "/Template"));
    const QString program = copyProgramInto(programFolder);
    const QString schema = QFileInfo(cliProgramPath()).absolutePath() + "/Template/McuBootPrototype.xsd";
    ASSERT_TRUE(QFile::copy(schema, programFolder + "/Template/McuBootPrototype.xsd"));
    const CliRun r = run({"-pb", path("t.xml")}, {}, program);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 7) << r.rawOutput.constData();
    // The error names the tool and the one path it was looked for at.
    EXPECT_TRUE(r.hasLine("Error: Image Generation Process Failed: imgtool not found, looked for at " + programFolder
                          + "/Utilities/Linux/imgtool "))
        << r.rawOutput.constData();
    EXPECT_FALSE(QFile::exists(path("out.bin")));
}

// An imgtool in its place that cannot be started: the line names it with
// the system's reason and ends, as the run's last words, with what became
// of the image, the earlier one kept or none written.
TEST_F(McuBootCommand, ImgtoolThatCannotBeStartedSaysWhatBecameOfTheImage)
{
    const QString programFolder = path("install");
    ASSERT_TRUE(QDir().mkpath(programFolder + "/Template"));
    ASSERT_TRUE(QDir().mkpath(programFolder + "/Utilities/Linux"));
    const QString program = copyProgramInto(programFolder);
    const QString schema = QFileInfo(cliProgramPath()).absolutePath() + "/Template/McuBootPrototype.xsd";
    ASSERT_TRUE(QFile::copy(schema, programFolder + "/Template/McuBootPrototype.xsd"));
    // No mode bit lets anyone run it, root included.
    const QString tool = programFolder + "/Utilities/Linux/imgtool";
    ASSERT_TRUE(writeWhole(tool, "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString start = "Error: Image Generation Process Failed: imgtool " + tool + " cannot be started: ";
    const QByteArray templateBefore = readWhole(path("t.xml"));
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier image" : "no earlier image");
        if (earlier) {
            ASSERT_TRUE(writeWhole(path("out.bin"), "the earlier image"));
        }
        const CliRun r = run({"-pb", path("t.xml")}, {}, program);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 7) << r.rawOutput.constData();
        int at = -1;
        for (int i = 0; i < r.lines.size() && at < 0; ++i) {
            if (r.lines[i].startsWith(start))
                at = i;
        }
        ASSERT_GE(at, 0) << r.rawOutput.constData();
        EXPECT_TRUE(r.lines[at].endsWith(earlier ? QStringLiteral("; the earlier image is kept ")
                                                 : QStringLiteral("; nothing was written ")))
            << r.rawOutput.constData();
        // Only the empty line that closes every message follows it.
        for (int i = at + 1; i < r.lines.size(); ++i)
            EXPECT_EQ(r.lines[i], QString()) << r.rawOutput.constData();
        if (earlier)
            EXPECT_EQ(readWhole(path("out.bin")), QByteArray("the earlier image"));
        else
            EXPECT_FALSE(QFile::exists(path("out.bin")));
        EXPECT_EQ(readWhole(path("t.xml")), templateBefore);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
    }
}

// The stand-in's key printouts: the C byte array that the ULK key-file
// writer turns back into bytes.
class ImgtoolStandIn : public ::testing::Test {
protected:
    QByteArray tool(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(folder.path());
        process.start(QFileInfo(cliProgramPath()).absolutePath() + "/Utilities/Linux/imgtool", arguments);
        EXPECT_TRUE(process.waitForFinished(-1));
        return process.readAll();
    }

    // The bytes of a printed array, read the way the key-file writer reads
    // them.
    static QByteArray arrayBytes(QByteArray text)
    {
        int at = text.indexOf('\n');
        at = text.indexOf('\n', at + 1);
        text = text.mid(at + 1 + 6);
        int joint;
        while ((joint = text.indexOf("\n ")) >= 0)
            text.remove(joint, 4);
        text = text.left(text.indexOf(",\n"));
        QByteArray bytes;
        for (const QByteArray& piece : text.split(','))
            bytes.append(static_cast<char>(piece.trimmed().replace("0x", "").toInt(nullptr, 16)));
        return bytes;
    }

    QTemporaryDir folder;
};

TEST_F(ImgtoolStandIn, KeyPrintoutsMatchTheOpensslTool)
{
    EXPECT_TRUE(tool({"keygen", "-k", "k.pem", "-t", "ecdsa-p256", "-e", "k_pub.pem"}).isEmpty());
    QByteArray publicDer;
    ASSERT_TRUE(runOpenssl({"pkey", "-in", "k.pem", "-pubout", "-outform", "DER"}, folder.path(), &publicDer));
    QByteArray publicFileDer;
    ASSERT_TRUE(runOpenssl({"pkey", "-pubin", "-in", "k_pub.pem", "-outform", "DER"}, folder.path(), &publicFileDer));
    EXPECT_EQ(publicFileDer, publicDer);

    const QByteArray printed = tool({"getpub", "-k", "k.pem"});
    EXPECT_TRUE(printed.startsWith("/* ")) << printed.constData();
    EXPECT_EQ(arrayBytes(printed), publicDer);
    EXPECT_EQ(publicDer.size(), 91);

    // The minimal private key is a key openssl reads, with the same public key.
    const QByteArray minimal = arrayBytes(tool({"getpriv", "--minimal", "-k", "k.pem"}));
    ASSERT_TRUE(writeWhole(folder.filePath("min.der"), minimal));
    QByteArray minimalPublic;
    ASSERT_TRUE(runOpenssl({"pkey", "-inform", "DER", "-in", "min.der", "-pubout", "-outform", "DER"}, folder.path(),
                           &minimalPublic));
    EXPECT_EQ(minimalPublic, publicDer);
    const QByteArray raw = arrayBytes(tool({"getpriv", "--minimal", "--raw", "-k", "k.pem"}));
    EXPECT_EQ(raw.size(), 32);
    EXPECT_TRUE(minimal.endsWith(raw));

    QByteArray pkcs8;
    ASSERT_TRUE(runOpenssl({"pkcs8", "-topk8", "-nocrypt", "-in", "k.pem", "-outform", "DER"}, folder.path(), &pkcs8));
    EXPECT_EQ(arrayBytes(tool({"getpriv", "-k", "k.pem"})), pkcs8);

    EXPECT_TRUE(tool({"getpub", "-k", "absent.pem"}).startsWith("Error"));
    EXPECT_TRUE(tool({"keygen", "-k", "x.pem", "-t", "nonsense"}).startsWith("Error"));
}

} // namespace
