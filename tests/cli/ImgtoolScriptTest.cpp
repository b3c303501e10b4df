// The script that the README gives for starting an installed imgtool from
// the programs' folder, taken from the README as written and run where
// blanks stand in every path: the program's folder, the virtual
// environment's and the files imgtool is given. The imgtool of the
// virtual environment is the test layout's stand-in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "ImgtoolRecord.h"
#include "OpensslTool.h"
#include "OtherUser.h"

namespace {

// The placeholder the README writes for the virtual environment's imgtool.
const char kPlaceholder[] = "/path/to/venv/bin/imgtool";

// The lines of the first code block after the README's words on the
// two-line script, with their indentation removed; empty when there is none.
QByteArray readmeScript(QString* problem)
{
    QFile readme(QStringLiteral(QUILLON_README));
    if (!readme.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read ") + readme.fileName();
        return {};
    }
    const QList<QByteArray> lines = readme.readAll().split('\n');
    int at = 0;
    while (at < lines.size() && !lines[at].contains("two-line script"))
        ++at;
    while (at < lines.size() && lines[at].trimmed() != "```sh")
        ++at;
    QByteArray script;
    for (++at; at < lines.size() && lines[at].trimmed() != "```"; ++at)
        script += lines[at].trimmed() + '\n';
    if (at >= lines.size() || !script.startsWith("#!/bin/sh\n") || !script.contains(kPlaceholder))
        *problem = QStringLiteral("no script block with \"#!/bin/sh\" and ") + QLatin1String(kPlaceholder)
                   + QStringLiteral(" after \"two-line script\" in the README");
    return script;
}

TEST(ReadmeImgtoolScript, RunsImgtoolFromPathsWithBlanks)
{
    QString problem;
    QByteArray script = readmeScript(&problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // The script's two lines, nothing more.
    EXPECT_EQ(script.count('\n'), 2) << script.constData();

    QTemporaryDir scratch(OtherUser::scratchTemplate());
    ASSERT_TRUE(scratch.isValid());
    const QString root = scratch.path();
    // The virtual environment's imgtool, under a path with a blank.
    const QString venvTool = root + QStringLiteral("/my venv/bin/imgtool");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(venvTool).absolutePath()));
    const QString standIn = QFileInfo(cliProgramPath()).absolutePath() + QStringLiteral("/Utilities/Linux/imgtool");
    ASSERT_TRUE(QFile::copy(standIn, venvTool));
    ASSERT_TRUE(QFile::setPermissions(venvTool, QFile::permissions(venvTool) | QFileDevice::ExeOwner));

    // The programs installed in a folder with a blank, the script in their
    // Utilities folder as the README says.
    const QString programFolder = root + QStringLiteral("/Quillon install");
    ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("/Utilities/Linux")));
    const QString program = copyProgramInto(programFolder);
    ASSERT_FALSE(program.isEmpty());
    ASSERT_TRUE(QFile::link(QFileInfo(cliProgramPath()).absolutePath() + QStringLiteral("/Template"),
                            programFolder + QStringLiteral("/Template")));
    script.replace(kPlaceholder, QFile::encodeName(venvTool));
    const QString scriptPath = programFolder + QStringLiteral("/Utilities/Linux/imgtool");
    ASSERT_TRUE(writeWhole(scriptPath, script));
    ASSERT_TRUE(QFile::setPermissions(scriptPath, QFile::permissions(scriptPath) | QFileDevice::ExeOwner));

    // An MCUboot run whose key, image and output have blanks in their paths.
    const QString work = root + QStringLiteral("/my images");
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_FALSE(makePrivateKey(work, "signing key.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"})
                     .isEmpty());
    ASSERT_TRUE(writeWhole(work + QStringLiteral("/app image.bin"), "the image"));
    ASSERT_TRUE(writeWhole(
        work + QStringLiteral("/t.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n\t\t<GlobalParam><Command>sign</Command>"
        "</GlobalParam>\n\t\t<Param><Name>Key</Name><Type>File</Type><Command>-k</Command><Default>signing key.pem"
        "</Default></Param>\n\t\t<Param><Name>Image</Name><Type>File</Type><Default>app image.bin</Default></Param>\n"
        "\t\t<Output><Name>Out</Name><Default>signed image.bin</Default></Output>\n\t</McubootFormat>\n</Root>\n"));
    CliOptions options;
    options.program = program;
    options.set = QStringList{QStringLiteral("IMGTOOL_STANDIN_RECORD=") + root + QStringLiteral("/runs.jsonl"),
                              QStringLiteral("HOME=") + root, QStringLiteral("XDG_STATE_HOME=") + root};
    options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_STDERR", "IMGTOOL_STANDIN_EXIT",
                                "IMGTOOL_STANDIN_CRASH", "IMGTOOL_STANDIN_IMAGE", "IMGTOOL_STANDIN_SILENT"};
    const CliRun r = runCli({"-pb", work + QStringLiteral("/t.xml")}, work, options);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(QStringLiteral("Image generated successfully "))) << r.rawOutput.constData();
    EXPECT_TRUE(readWhole(work + QStringLiteral("/signed image.bin")).startsWith("the image"));
    // imgtool got each path whole, through the script.
    const std::vector<QStringList> runs = imgtoolRunsByImage(root + QStringLiteral("/runs.jsonl"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (QStringList{"sign", "-k", work + "/signing key.pem", work + "/app image.bin",
                                    work + "/signed image.bin"}));
}

} // namespace
