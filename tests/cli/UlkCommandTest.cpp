// The ULK command run as a black box without any display: one key file per
// template on the line, the log option taken as the log and not as a
// template, the exit code of a run in which a key file was not written, and
// the password file beside the program.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "ImgtoolRecord.h"

namespace {

QByteArray ulkTemplate(const QByteArray& items, const QByteArray& output)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n"
           "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
           "<GlobalAlign>1</GlobalAlign></Info>\n"
        + items + "\t\t<Output><Name>Out</Name><Default>" + output + "</Default></Output>\n\t</Obdata>\n</Root>\n";
}

const QByteArray kData = "\t\t<Data><Name>A</Name><Width>4</Width><Default>0x1234</Default></Data>\n";

class UlkCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The program runs from a folder of its own, where it writes the
        // password file; it finds its schema and imgtool there as installed.
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("app")));
        program = copyProgramInto(path("app"));
        const QString bin = QFileInfo(cliProgramPath()).absolutePath();
        for (const char* data : {"Template", "Utilities"})
            ASSERT_TRUE(QFile::link(bin + QLatin1Char('/') + QLatin1String(data),
                                    path("app/") + QLatin1String(data)));
        ASSERT_TRUE(writeWhole(path("a.xml"), ulkTemplate(kData, "a.ulk")));
        ASSERT_TRUE(writeWhole(path("b.xml"), ulkTemplate(kData, "b.ulk")));
    }

    // Without a display: neither DISPLAY nor a chosen Qt platform.
    CliRun run(const QStringList& arguments)
    {
        CliOptions options;
        options.program = program;
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "IMGTOOL_STANDIN_PRINT",
                                    "IMGTOOL_STANDIN_EXIT", "IMGTOOL_STANDIN_CRASH"};
        return runCli(arguments, folder.path(), options);
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    QString program;
};

const QByteArray kKeyFile = QByteArray::fromHex("0000000C 04000000 01000000 34120000");

TEST_F(UlkCommand, OneKeyFilePerTemplateWithoutDisplay)
{
    const CliRun r = run({"-ulk", path("a.xml"), "-ulk", path("b.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("a.ulk")), kKeyFile);
    EXPECT_EQ(readWhole(path("b.ulk")), kKeyFile);
    EXPECT_EQ(r.lines.count(QStringLiteral("SUCCESS ULKey File Generation ")), 2) << r.rawOutput.constData();
}

TEST_F(UlkCommand, LogOptionIsTheLogNotATemplate)
{
    const CliRun r = run({"-ulk", path("a.xml"), "-l", path("run.log"), "--ulk", path("b.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("b.ulk")), kKeyFile);
    EXPECT_TRUE(readWhole(path("run.log")).contains("SUCCESS ULKey File Generation"));
}

TEST_F(UlkCommand, KeyFileNotWrittenFailsTheRunAfterTheLastTemplate)
{
    ASSERT_TRUE(writeWhole(path("a.xml"),
                           ulkTemplate("\t\t<File><Name>K</Name><Default>missing.bin</Default></File>\n", "a.ulk")));
    const CliRun r = run({"-ulk", path("a.xml"), path("ignored.xml"), "-ulk", path("b.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Wrong Path missing.bin for K "))) << r.rawOutput.constData();
    EXPECT_FALSE(QFile::exists(path("a.ulk")));
    EXPECT_EQ(readWhole(path("b.ulk")), kKeyFile);
}

TEST_F(UlkCommand, RefusalsEndTheRun)
{
    ASSERT_TRUE(writeWhole(path("bad.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root><Other/></Root>\n"));
    struct Case {
        const char* what;
        QStringList arguments;
        const char* line;
    };
    const Case cases[] = {
        {"template without path", {"-ulk"}, "Error: You need to specify a file path for the binary input file option"},
        {"later entry without path", {"-ulk", path("a.xml"), "-x"},
         "Error: You need to specify a file path for the binary input file option"},
        {"template refused by the schema", {"-ulk", path("bad.xml"), "-ulk", path("b.xml")},
         "Error: XML document is invalid! Please insert a valid one."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("b.ulk"));
        const CliRun r = run(c.arguments);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.hasLine(QLatin1String(c.line))) << r.rawOutput.constData();
        EXPECT_FALSE(QFile::exists(path("b.ulk")));
    }
}

TEST_F(UlkCommand, PasswordFileBesideTheProgram)
{
    ASSERT_TRUE(writeWhole(path("a.xml"), ulkTemplate("\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth>"
                                                      "<Default>pass</Default></Text>\n",
                                                      "a.ulk")));
    const CliRun r = run({"-ulk", path("a.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("app/password.bin")), QByteArray::fromHex("00000080 04000000") + "pass");
    EXPECT_EQ(readWhole(path("a.ulk")), QByteArray::fromHex("0000000C 04000000 01000000") + "pass");
    EXPECT_FALSE(r.rawOutput.contains("pass\n"));
}

} // namespace
