// The ULK command run as a black box without any display: one key file per
// template on the line, the log option taken as the log and not as a
// template, the exit code of a run in which a key file was not written, the
// password file beside the program and written with the key file as one
// set, hostile templates refused before anything is written, a bare
// template name read from the working folder, and the values that the
// template saved (a permission mask, items of different kinds sharing a
// name) used by the next run.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "CliHarness.h"
#include "OtherUser.h"
#include "ImgtoolRecord.h"
#include "UserLocale.h"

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
        program = copyInstalledProgramInto(path("app"));
        ASSERT_FALSE(program.isEmpty());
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

    QTemporaryDir folder{OtherUser::scratchTemplate()};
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

// DoEncryption is read as a decimal number: blanks around it and a sign
// give the same key file as the bare digit.
TEST_F(UlkCommand, EncryptionFlagWithBlanksOrSignIsTheSameNumber)
{
    for (const char* flag : {" 1", "1 ", "+1", "\n\t+1 "}) {
        SCOPED_TRACE(flag);
        QByteArray xml = ulkTemplate(kData, "a.ulk");
        xml.replace("<DoEncryption>1</DoEncryption>", QByteArray("<DoEncryption>") + flag + "</DoEncryption>");
        ASSERT_TRUE(writeWhole(path("a.xml"), xml));
        QFile::remove(path("a.ulk"));
        const CliRun r = run({"-ulk", path("a.xml")});
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("a.ulk")), kKeyFile);
    }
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

// Every file of a folder and its sub-folders with its bytes, to tell that a
// refused run wrote, replaced or left behind nothing.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        // The program's own copy and the links to its data are no output.
        if (info.isSymLink() || info.isExecutable() || file.contains(QLatin1String("/app/Template"))
            || file.contains(QLatin1String("/app/Utilities")) || info.suffix() == QLatin1String("so"))
            continue;
        files[file] = info.isFile() && !info.isSymLink() ? readWhole(file) : QByteArray();
    }
    return files;
}

const QByteArray kPassword =
    "\t\t<Text><Name>P</Name><Width>16</Width><MinWidth>4</MinWidth><Default>pass</Default></Text>\n";

struct Hostile {
    const char* what;
    QByteArray items;      // the Obdata items before the Output
    QByteArray info;       // Info children, empty for the usual header
    QByteArray output;     // the Output's Default
    QString line;          // the error line, "%1" the case folder
};

TEST_F(UlkCommand, HostileTemplatesAreRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(::mkfifo(path("fifo.bin").toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(writeWhole(path("k.bin"), "KEY"));
    ASSERT_TRUE(QFile::link(path("k.bin"), path("link.bin")));
    const QByteArray header = "<ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>";
    const QByteArray fileItem = "\t\t<File><Name>K</Name><Default>k.bin</Default></File>\n";
    const Hostile cases[] = {
        {"Bool of the largest width", "\t\t<Bool><Name>B</Name><Width>2147483647</Width><Default>0</Default>"
                                      "<True>1</True><False>0</False></Bool>\n",
         {}, "out.ulk", "Error: Fail ULkey Generation Wrong Width 2147483647 for B, a key file holds less than 64 KiB "},
        {"List of a width of 10^9", "\t\t<List><Name>L</Name><Width>1000000000</Width><Default>1</Default>"
                                    "<Val>1</Val></List>\n",
         {}, "out.ulk", "Error: Fail ULkey Generation Wrong Width 1000000000 for L, a key file holds less than 64 KiB "},
        {"Permission of the largest width", "\t\t<Permission><Name>M</Name><Width>2147483647</Width>"
                                            "<Default>0x4077</Default></Permission>\n",
         {}, "out.ulk", "Error: Fail ULkey Generation Wrong Width 2147483647 for M, a key file holds less than 64 KiB "},
        {"widths that add up to 64 KiB", "\t\t<Bool><Name>B</Name><Width>40000</Width><Default>0</Default>"
                                         "<True>1</True><False>0</False></Bool>\n"
                                         "\t\t<Bool><Name>C</Name><Width>40000</Width><Default>0</Default>"
                                         "<True>1</True><False>0</False></Bool>\n",
         {}, "out.ulk", "Error: Fail ULkey Generation the key data reaches 64 KiB, more than a key file holds "},
        {"key file that is a FIFO", "\t\t<File><Name>K</Name><Default>fifo.bin</Default></File>\n", {}, "out.ulk",
         "Error: Cannot Open Input File fifo.bin for K, it is not a regular file "},
        {"key file that is a device", "\t\t<File><Name>K</Name><Default>/dev/zero</Default></File>\n", {}, "out.ulk",
         "Error: Cannot Open Input File /dev/zero for K, it is not a regular file "},
        {"key file that is a folder", "\t\t<File><Name>K</Name><Default>app</Default></File>\n", {}, "out.ulk",
         "Error: Cannot Open Input File app for K, it is not a regular file "},
        {"DoEncryption in hexadecimal", kData, "<ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>0x1</DoEncryption>",
         "out.ulk", "Error:  Wrong DoEncryption value \"0x1\". Only Decimal values of 32 bits are authorized."},
        {"DoEncryption beyond 32 bits", kData,
         "<ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>4294967297</DoEncryption>", "out.ulk",
         "Error:  Wrong DoEncryption value \"4294967297\". Only Decimal values of 32 bits are authorized."},
        {"ObDestAddress that is no number", kData, "<ObDestAddress>zz</ObDestAddress><DoEncryption>1</DoEncryption>",
         "out.ulk",
         "Error:  Wrong ObDestAddress value \"zz\". Only hexadecimal values of 32 bits written "
         "with \"0x\" are authorized, e.g. 0x08000000."},
        {"ObDestAddress without its 0x prefix", kData,
         "<ObDestAddress>08000000</ObDestAddress><DoEncryption>1</DoEncryption>", "out.ulk",
         "Error:  Wrong ObDestAddress value \"08000000\". Only hexadecimal values of 32 bits "
         "written with \"0x\" are authorized, e.g. 0x08000000."},
        {"empty ObDestAddress", kData, "<ObDestAddress></ObDestAddress><DoEncryption>1</DoEncryption>", "out.ulk",
         "Error:  Wrong ObDestAddress value \"\". Only hexadecimal values of 32 bits written "
         "with \"0x\" are authorized, e.g. 0x08000000."},
        {"ObDestAddress beyond 32 bits", kData,
         "<ObDestAddress>0x1FFFFFFFF</ObDestAddress><DoEncryption>1</DoEncryption>", "out.ulk",
         "Error:  Wrong ObDestAddress value \"0x1FFFFFFFF\". Only hexadecimal values of 32 bits "
         "written with \"0x\" are authorized, e.g. 0x08000000."},
        {"Output naming the template", kData, {}, "h.xml",
         "Error: The output file %1/h.xml names the same file as the template %1/h.xml; nothing was written "},
        {"Output naming the key file", fileItem, {}, "k.bin",
         "Error: The output file %1/k.bin names the same file as the key file of K %1/k.bin; nothing was written "},
        {"Output naming the key file through a link", fileItem, {}, "link.bin",
         "Error: The output file %1/link.bin names the same file as the key file of K %1/k.bin; nothing was written "},
        {"Output naming the password file", kPassword, {}, "app/password.bin",
         "Error: The password file %1/app/password.bin names the same file as the output file %1/app/password.bin; "
         "nothing was written "},
    };
    ASSERT_TRUE(writeWhole(path("out.ulk"), "old key file"));
    ASSERT_TRUE(writeWhole(path("app/password.bin"), "old password"));
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray xml = ulkTemplate(c.items, c.output);
        if (!c.info.isEmpty())
            xml.replace(header, c.info);
        ASSERT_TRUE(writeWhole(path("h.xml"), xml));
        const std::map<QString, QByteArray> before = snapshot(folder.path());
        const CliRun r = run({"-ulk", path("h.xml")});
        ASSERT_TRUE(r.finished) << "the run did not end: " << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(c.line.arg(folder.path()))) << c.line.arg(folder.path()).toStdString() << "\n"
                                                          << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("SUCCESS")) << r.rawOutput.constData();
        // Nothing written, replaced or left behind; the template as it was.
        EXPECT_EQ(snapshot(folder.path()), before);
        EXPECT_EQ(readWhole(path("h.xml")), xml);
    }
}

// A template that is a FIFO is refused at once: the run ends, it does not
// wait for a writer.
TEST_F(UlkCommand, TemplateThatIsAFifoIsRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(path("fifo.xml").toUtf8().constData(), 0600), 0);
    const CliRun r = run({"-ulk", path("fifo.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: The template file " + path("fifo.xml") + " is not a regular file; it is not read"))
        << r.rawOutput.constData();
}

TEST_F(UlkCommand, KeyFileAndPasswordFileAreOneSet)
{
    ASSERT_TRUE(writeWhole(path("a.xml"), ulkTemplate(kPassword, "a.ulk")));
    ASSERT_TRUE(writeWhole(path("a.ulk"), "old key file"));
    ASSERT_TRUE(writeWhole(path("app/password.bin"), "old password"));

    // The key file cannot take its place (a folder stands there): the
    // password file stays as it was, and no success is told.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("b.ulk")));
    ASSERT_TRUE(writeWhole(path("b.xml"), ulkTemplate(kPassword, "b.ulk")));
    CliRun r = run({"-ulk", path("b.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Fail ULkey Generation The " + path("b.ulk")
                          + " is a folder, a file cannot take its place : " + UserLocale::reason(EISDIR)
                          + "; nothing was written "))
        << r.rawOutput.constData();
    EXPECT_FALSE(r.rawOutput.contains("Password file Generated")) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("app/password.bin")), QByteArray("old password"));

    // The password file cannot take its place: the key file stays as it was.
    ASSERT_TRUE(QFile::remove(path("app/password.bin")));
    ASSERT_TRUE(QDir(path("app")).mkdir(QStringLiteral("password.bin")));
    r = run({"-ulk", path("a.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Failed to create Password file")
                && r.hasLine("The " + path("app/password.bin") + " is a folder, a file cannot take its place : "
                             + UserLocale::reason(EISDIR) + "; nothing was written "))
        << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("a.ulk")), QByteArray("old key file"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("~")), QStringList());
    EXPECT_EQ(QDir(path("app")).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("~")), QStringList());

    // Both in place: the password message comes after both, and both files
    // are kept from other users, the key file too, as it holds the password.
    ASSERT_TRUE(QDir(path("app")).rmdir(QStringLiteral("password.bin")));
    r = run({"-ulk", path("a.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("a.ulk")), QByteArray::fromHex("0000000C 04000000 01000000") + "pass");
    EXPECT_EQ(readWhole(path("app/password.bin")), QByteArray::fromHex("00000080 04000000") + "pass");
    for (const QString& file : {path("a.ulk"), path("app/password.bin")})
        EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                              | QFileDevice::WriteOther),
                  QFileDevice::Permissions())
            << file.toStdString();

    // Another user on the machine, in folders open to everyone, reads the
    // template but neither the key file nor the password file.
    if (!OtherUser::missing({folder.path()}).isEmpty())
        return;
    const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(folder.path(), open));
    ASSERT_TRUE(QFile::setPermissions(path("app"), open));
    const auto readByAnother = [](const QString& file) {
        return QProcess::execute(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                             "cat", file}) == 0;
    };
    EXPECT_TRUE(readByAnother(path("a.xml")));
    EXPECT_FALSE(readByAnother(path("a.ulk")));
    EXPECT_FALSE(readByAnother(path("app/password.bin")));
}

// A template the user may read but not write (a shared or installed one),
// or one in a folder that takes no new file of the user's, cannot take the
// values the run saves back into it: the run is refused before any work,
// naming the template with the system's reason and saying that nothing was
// written, so that the key file and the template's values stay one set.
// Tried as the user nobody, whom file modes stop; the user's own template,
// beside the others, is made as always.
TEST_F(UlkCommand, TemplateItsUserMayNotWriteIsRefusedBeforeAnyWork)
{
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("shared")));
    const QString output = path("t.ulk");
    const QByteArray text = ulkTemplate(kData, QFile::encodeName(output));
    struct Case {
        const char* name;
        QString templatePath;
        bool give;       // the template is nobody's
        mode_t mode;     // the template's mode
        bool refused;
    };
    const Case cases[] = {
        {"root's template that all may read", path("t.xml"), false, 0644, true},
        {"the user's own template, read-only", path("t.xml"), true, 0444, true},
        {"the user's template in root's folder", path("shared/t.xml"), true, 0644, true},
        {"the user's own template", path("t.xml"), true, 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(output);
        ASSERT_TRUE(writeWhole(c.templatePath, text));
        ASSERT_EQ(::chmod(QFile::encodeName(c.templatePath).constData(), c.mode), 0);
        if (c.give) {
            ASSERT_TRUE(OtherUser::give(c.templatePath));
        }
        const CliRun r = runCliAsNobody({"-ulk", c.templatePath}, folder.path());
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        if (!c.refused) {
            EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
            EXPECT_EQ(readWhole(output), kKeyFile);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
        EXPECT_TRUE(r.hasLine(QStringLiteral("Error: Fail ULkey XML Generation The template %1 cannot be written: "
                                             "%2; nothing was written ")
                                  .arg(c.templatePath, UserLocale::reason(EACCES))))
            << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("already Opened")) << r.rawOutput.constData();
        EXPECT_FALSE(r.rawOutput.contains("SUCCESS")) << r.rawOutput.constData();
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(readWhole(c.templatePath), text);
        EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
        EXPECT_TRUE(hiddenEntries(path("shared")).isEmpty());
        ASSERT_TRUE(QFile::remove(c.templatePath));
    }
}

TEST_F(UlkCommand, BareTemplateNameReadsFromTheWorkingFolder)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("keys")));
    ASSERT_TRUE(writeWhole(path("keys/k.bin"), "KEY"));
    ASSERT_TRUE(writeWhole(path("t.xml"),
                           ulkTemplate("\t\t<File><Name>K</Name><Default>keys/k.bin</Default></File>\n", "t.ulk")));
    const CliRun r = run({"-ulk", "t.xml"});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("t.ulk")), QByteArray::fromHex("0000000C 03000000 01000000") + "KEY");
    EXPECT_TRUE(readWhole(path("t.xml")).contains("<Value>keys/k.bin</Value>"));
}

TEST_F(UlkCommand, IgnoredValuesAreNamed)
{
    const CliRun r = run({"-ulk", path("a.xml"), "first", "second", "-ulk", path("b.xml")});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    for (const char* value : {"first", "second"})
        EXPECT_TRUE(r.hasLine(QStringLiteral("Warning: The value %1 after the template %2 is ignored: give each "
                                             "template its own -ulk option")
                                  .arg(QLatin1String(value), path("a.xml"))))
            << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("a.ulk")), kKeyFile);
    EXPECT_EQ(readWhole(path("b.ulk")), kKeyFile);
}

TEST_F(UlkCommand, SavedValuesAreTheOnesTheNextRunUses)
{
    // The permission mask that the form saved is the one written, not the
    // Default; a List named like a Data item keeps its own saved value.
    ASSERT_TRUE(writeWhole(path("a.xml"),
                           ulkTemplate("\t\t<Permission><Name>M</Name><Width>4</Width><Default>0x4077</Default>\n"
                                       "\t\t\t<Value>0x00000073</Value></Permission>\n"
                                       "\t\t<Data><Name>X</Name><Width>1</Width><Default>0x05</Default></Data>\n"
                                       "\t\t<List><Name>X</Name>\n\t\t<Width>1</Width><Default>0x02</Default>"
                                       "<Val>0x02</Val></List>\n",
                                       "a.ulk")));
    const QByteArray expected = QByteArray::fromHex("0000000C 06000000 01000000 73000000 05 02");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const CliRun r = run({"-ulk", path("a.xml")});
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
        EXPECT_EQ(readWhole(path("a.ulk")).toHex(' '), expected.toHex(' '));
    }
    const QByteArray saved = readWhole(path("a.xml"));
    EXPECT_TRUE(saved.contains("<Value>0x00000073</Value>")) << saved.constData();
    EXPECT_FALSE(saved.contains("<Data><Name>X</Name><Value>")) << saved.constData();
    EXPECT_TRUE(saved.contains("<List><Name>X</Name>\n\t\t<Value>0x02</Value>\r\n\t\t<Width>")) << saved.constData();
}

} // namespace
