// The samples of examples/templates run as the README shows them: from a
// copy of the folder, with the bare template name. The ULK sample writes its
// key file as shipped; the MCUboot sample signs once the user has put a key
// and an image where the README says, and until then each error names what
// is missing and the path looked for (key, image, imgtool), with nothing
// written and imgtool not started. A Text item refused for its length is
// named.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "ImgtoolRecord.h"
#include "OpensslTool.h"
#include "OtherUser.h"

namespace {

const QString kExamples = QStringLiteral(TEMPLATE_EXAMPLES);

// Copies the files of `source` and of its subfolders into `target`.
bool copyTree(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target))
        return false;
    QDirIterator entries(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString from = entries.next();
        const QString to = target + QLatin1Char('/') + QDir(source).relativeFilePath(from);
        if (entries.fileInfo().isDir() ? !QDir().mkpath(to) : !QFile::copy(from, to))
            return false;
    }
    return true;
}

class Samples : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // A copy of the samples under a name with a blank and a letter
        // other than ASCII, as a user may choose.
        samples = folder.filePath(QStringLiteral("my templates \u00e9"));
        ASSERT_TRUE(copyTree(kExamples, samples));
    }

    QString sample(const QString& name) const { return samples + QLatin1Char('/') + name; }

    // The program in a folder of its own, where the ULK command writes the
    // password file, with the schemas beside it and, when `withImgtool`,
    // the test layout's tools (the imgtool stand-in) as well.
    QString programFolder(bool withImgtool)
    {
        const QString into = folder.filePath(withImgtool ? QStringLiteral("app") : QStringLiteral("app without tools"));
        if (withImgtool)
            return copyInstalledProgramInto(into);
        if (!QDir().mkpath(into))
            return QString();
        const QString program = copyProgramInto(into);
        const QString bin = QFileInfo(cliProgramPath()).absolutePath();
        return QFile::link(bin + QStringLiteral("/Template"), into + QStringLiteral("/Template")) ? program : QString();
    }

    CliRun run(const QStringList& arguments, const QString& program)
    {
        CliOptions options;
        options.program = program;
        options.set = QStringList{QStringLiteral("IMGTOOL_STANDIN_RECORD=") + folder.filePath(QStringLiteral("runs.jsonl")),
                                  QStringLiteral("USER=tester")};
        options.unset = QStringList{"DISPLAY", "WAYLAND_DISPLAY", "IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_STDERR",
                                    "IMGTOOL_STANDIN_EXIT", "IMGTOOL_STANDIN_CRASH", "IMGTOOL_STANDIN_PROMPT",
                                    "IMGTOOL_STANDIN_IMAGE", "IMGTOOL_STANDIN_SILENT", "IMGTOOL_STANDIN_PARTIAL",
                                    "IMGTOOL_STANDIN_HANG"};
        return runCli(arguments, samples, options);
    }

    std::vector<QStringList> imgtoolRunsSoFar() const
    {
        return imgtoolRunsByImage(folder.filePath(QStringLiteral("runs.jsonl")));
    }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    QString samples;
};

TEST_F(Samples, UlkSampleWritesItsKeyFileAsShipped)
{
    const QString program = programFolder(true);
    ASSERT_FALSE(program.isEmpty());
    const CliRun r = run({"-ulk", "ulk-template.xml"}, program);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("SUCCESS ULKey File Generation "))) << r.rawOutput.constData();

    // The key file the template's Output item names, beside the template;
    // it holds the password, so only its owner reads it.
    const QByteArray keyFile = readWhole(sample("keys.ulk"));
    EXPECT_FALSE(keyFile.isEmpty());
    EXPECT_EQ(QFileInfo(sample("keys.ulk")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // The password file beside the program: the marker word, the length and
    // the sample's placeholder password.
    const QString passwordFile = QFileInfo(program).absolutePath() + QStringLiteral("/password.bin");
    EXPECT_EQ(readWhole(passwordFile), QByteArray::fromHex("00000080 09000000") + "change-me");
    EXPECT_EQ(hiddenEntries(samples), QStringList());

    // The values the run used were saved into the template; a second run
    // from it writes the same key file.
    ASSERT_TRUE(QFile::remove(sample("keys.ulk")));
    const CliRun again = run({"-ulk", "ulk-template.xml"}, program);
    EXPECT_EQ(again.exitCode, 0) << again.rawOutput.constData();
    EXPECT_EQ(readWhole(sample("keys.ulk")), keyFile);
}

// A password of the wrong length names its item and the lengths allowed;
// neither the key file nor the password file is written.
TEST_F(Samples, UlkPasswordRefusalNamesTheItem)
{
    const QString program = programFolder(true);
    ASSERT_FALSE(program.isEmpty());
    const QByteArray shipped = readWhole(sample("ulk-template.xml"));
    ASSERT_TRUE(shipped.contains("<Default>change-me</Default>"));
    const struct {
        const char* what;
        QByteArray replacement;
        QString line;
    } cases[] = {
        {"no password", "", "Error:  \"Password\" text is empty, it must hold 8 to 16 bytes "},
        {"empty password", "<Default></Default>", "Error:  \"Password\" text is empty, it must hold 8 to 16 bytes "},
        {"short password", "<Default>short</Default>",
         "Error:   \" 5 \" : is Wrong width value for \"Password\", its text must hold 8 to 16 bytes "},
        // Eighteen bytes in nine letters of two bytes each.
        {"long password", "<Default>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</Default>",
         "Error:   \" 18 \" : is Wrong width value for \"Password\", its text must hold 8 to 16 bytes "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray text = shipped;
        text.replace("<Default>change-me</Default>", c.replacement);
        ASSERT_TRUE(writeWhole(sample("ulk-template.xml"), text));
        const CliRun r = run({"-ulk", "ulk-template.xml"}, program);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.hasLine(c.line)) << r.rawOutput.constData();
        EXPECT_FALSE(QFile::exists(sample("keys.ulk")));
        EXPECT_FALSE(QFile::exists(QFileInfo(program).absolutePath() + QStringLiteral("/password.bin")));
        EXPECT_EQ(readWhole(sample("ulk-template.xml")), text);
    }
}

TEST_F(Samples, McuBootSampleSignsOnceKeyAndImageAreInPlace)
{
    const QString program = programFolder(true);
    ASSERT_FALSE(program.isEmpty());
    ASSERT_FALSE(makePrivateKey(sample("keys"), "root.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                     .isEmpty());
    ASSERT_TRUE(QDir(samples).mkpath(QStringLiteral("build")));
    const QByteArray image(300, '\x5a');
    ASSERT_TRUE(writeWhole(sample("build/app.bin"), image));

    const CliRun r = run({"-pb", "mcuboot-template.xml"}, program);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
    // The slot size comes from the linked ULK sample.
    ASSERT_EQ(imgtoolRunsSoFar().size(), 1u);
    EXPECT_EQ(imgtoolRunsSoFar()[0],
              (QStringList{"sign", "-k", sample("keys/root.pem"), "-H", "0x400", "-S", "0x20000", "-v", "1.0.0",
                           sample("build/app.bin"), sample("build/app_signed.bin")}));
    const QByteArray signedImage = readWhole(sample("build/app_signed.bin"));
    EXPECT_TRUE(signedImage.startsWith(image));
    EXPECT_GT(signedImage.size(), image.size());
    EXPECT_TRUE(readWhole(sample("mcuboot-template.xml")).contains("<Value>build/app_signed.bin</Value>"));
}

// Each missing input of the MCUboot sample is named with the path looked
// for, all in one run; nothing is written, the template is kept and
// imgtool is not started.
TEST_F(Samples, McuBootSampleNamesWhatIsMissing)
{
    const QString withTool = programFolder(true);
    const QString withoutTool = programFolder(false);
    ASSERT_FALSE(withTool.isEmpty());
    ASSERT_FALSE(withoutTool.isEmpty());
    const QString keyLine = "Error: The file of the Signing key parameter " + sample("keys/root.pem") + " does not exist ";
    const QString imageLine = "Error: The file of the Input image parameter " + sample("build/app.bin") + " does not exist ";
    const QString toolLine = "Error: Image Generation Process Failed: imgtool not found, looked for at "
        + QFileInfo(withoutTool).absolutePath() + "/Utilities/Linux/imgtool ";
    const struct {
        const char* what;
        bool key;
        bool image;
        bool tool;
        QStringList lines;
    } cases[] = {
        {"as shipped, no imgtool", false, false, false, {keyLine, imageLine, toolLine}},
        {"as shipped", false, false, true, {keyLine, imageLine}},
        {"without the key", false, true, true, {keyLine}},
        {"without the image", true, false, true, {imageLine}},
        {"without imgtool", true, true, false, {toolLine}},
    };
    const QByteArray shipped = readWhole(sample("mcuboot-template.xml"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(sample("keys/root.pem"));
        QDir(sample("build")).removeRecursively();
        if (c.key) {
            ASSERT_TRUE(writeWhole(sample("keys/root.pem"), "key"));
        }
        if (c.image) {
            ASSERT_TRUE(QDir(samples).mkpath(QStringLiteral("build")) && writeWhole(sample("build/app.bin"), "image"));
        }

        const CliRun r = run({"-pb", "mcuboot-template.xml"}, c.tool ? withTool : withoutTool);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 7);
        QStringList errors = r.lines.filter(QRegularExpression(QStringLiteral("^Error: ")));
        EXPECT_EQ(errors, c.lines) << r.rawOutput.constData();
        EXPECT_TRUE(imgtoolRunsSoFar().empty());
        EXPECT_FALSE(QFile::exists(sample("build/app_signed.bin")));
        EXPECT_EQ(readWhole(sample("mcuboot-template.xml")), shipped);
        if (QFileInfo(sample("build")).isDir()) {
            EXPECT_EQ(hiddenEntries(sample("build")), QStringList());
        }
    }
}

} // namespace
