// The command-line program under every display environment a user's machine
// may hand it: a Qt platform named for graphical programs (one that cannot
// start there, one that does not exist), a display that is named but cannot
// be reached, none at all, a platform named on the line. Each command runs as
// it does in the environment the suite gives it (the off-screen platform, no
// display): the same help, the same package from the README's KPV line on
// the files of examples/, the same key file from the ULK command.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "CliHarness.h"
#include "ReadmeKpvLines.h"

namespace {

struct Environment {
    const char* name;
    // Variables removed from and set in the suite's environment.
    QStringList unset;
    QStringList set;
    // Arguments put after the command's own.
    QStringList arguments;
};

const QStringList kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};

const Environment kEnvironments[] = {
    {"no display, no platform", kNoDisplay + QStringList{"QT_QPA_PLATFORM"}, {}, {}},
    {"unreachable X display", {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, {"DISPLAY=:99"}, {}},
    {"xcb without display", kNoDisplay, {"QT_QPA_PLATFORM=xcb"}, {}},
    {"xcb on an unreachable display", {"WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}, {}},
    {"wayland without display", kNoDisplay, {"QT_QPA_PLATFORM=wayland"}, {}},
    {"wayland on an unreachable display", {"DISPLAY"}, {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-99"}, {}},
    {"unknown platform without display", kNoDisplay, {"QT_QPA_PLATFORM=no-such-platform"}, {}},
    {"unknown platform on an unreachable display", {"WAYLAND_DISPLAY"},
     {"QT_QPA_PLATFORM=no-such-platform", "DISPLAY=:99"}, {}},
    {"wayland session", kNoDisplay + QStringList{"QT_QPA_PLATFORM"}, {"XDG_SESSION_TYPE=wayland"}, {}},
    {"xcb named on the line", kNoDisplay + QStringList{"QT_QPA_PLATFORM"}, {}, {"-platform", "xcb"}},
    {"wayland named on the line", kNoDisplay, {"QT_QPA_PLATFORM=offscreen"}, {"--platform", "wayland"}},
    {"minimal named on the line", {"QT_QPA_PLATFORM"}, {"DISPLAY=:99"}, {"-platform", "minimal"}},
};

// The run in `environment`; without one, in the suite's own (the off-screen
// platform and no display), which every other run is held against.
CliRun runIn(const Environment* environment, const QStringList& arguments, const QString& folder,
             const QString& program = QString())
{
    // A state folder of the suite's own: a record another run left in the
    // user's would be put back by whichever run starts first, and its line
    // would then tell that run's output from the others'.
    static const QTemporaryDir state;
    CliOptions options;
    options.program = program;
    // The ULK command's imgtool stand-in takes no knob from outside.
    options.unset = QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_EXIT", "IMGTOOL_STANDIN_CRASH"};
    options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path()};
    if (!environment) {
        options.unset += kNoDisplay;
        options.set += QStringLiteral("QT_QPA_PLATFORM=offscreen");
        return runCli(arguments, folder, options);
    }
    options.unset += environment->unset;
    options.set += environment->set;
    return runCli(arguments + environment->arguments, folder, options);
}

TEST(DisplayEnvironment, HelpAsWithoutThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const CliRun reference = runIn(nullptr, {"-h"}, folder.path());
    ASSERT_TRUE(reference.finished) << reference.errorOutput.constData();
    ASSERT_EQ(reference.exitCode, 0) << reference.errorOutput.constData();
    ASSERT_TRUE(reference.hasLine(QStringLiteral("Usage :")));
    for (const Environment& environment : kEnvironments) {
        SCOPED_TRACE(environment.name);
        const CliRun r = runIn(&environment, {"-h"}, folder.path());
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.errorOutput.constData();
        EXPECT_EQ(r.rawOutput, reference.rawOutput);
    }
}

TEST(DisplayEnvironment, ReadmeKpvLineWritesTheSamePackage)
{
    QString problem;
    const QStringList lines = readmeKpvLines(&problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_FALSE(lines.isEmpty());
    // The first line, the KPV package of the main job, on its inputs.
    const QStringList words = lines.first().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const int output = words.indexOf(QStringLiteral("-o"));
    ASSERT_GT(output, 0);
    ASSERT_LT(output + 1, words.size());
    const QString written = words[output + 1];

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"firmware.hex", "key.bin", "nonce.bin", "option-bytes.csv"}) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_EXAMPLES "/") + QLatin1String(name), folder.filePath(QLatin1String(name))))
            << name;
    }
    const CliRun reference = runIn(nullptr, words.mid(1), folder.path());
    ASSERT_TRUE(reference.finished) << reference.errorOutput.constData();
    ASSERT_EQ(reference.exitCode, 0) << reference.rawOutput.constData();
    const QByteArray package = readWhole(folder.filePath(written));
    ASSERT_FALSE(package.isEmpty());

    for (const Environment& environment : kEnvironments) {
        SCOPED_TRACE(environment.name);
        QFile::remove(folder.filePath(written));
        const CliRun r = runIn(&environment, words.mid(1), folder.path());
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines, reference.lines);
        EXPECT_EQ(readWhole(folder.filePath(written)), package);
    }
}

// The ULK command builds its key-file writer's page container, a widget
// that is never shown, on the same application.
TEST(DisplayEnvironment, UlkCommandWritesTheSameKeyFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The program in a folder of its own, where it finds its schema and
    // writes the password file, as installed.
    const QString program = copyInstalledProgramInto(folder.filePath(QStringLiteral("app")));
    ASSERT_FALSE(program.isEmpty());
    ASSERT_TRUE(writeWhole(folder.filePath(QStringLiteral("a.xml")),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<Obdata>\n"
                           "\t\t<Info><ObDestAddress>0x0C000000</ObDestAddress><DoEncryption>1</DoEncryption>"
                           "<GlobalAlign>1</GlobalAlign></Info>\n"
                           "\t\t<Data><Name>A</Name><Width>4</Width><Default>0x1234</Default></Data>\n"
                           "\t\t<Output><Name>Out</Name><Default>a.ulk</Default></Output>\n\t</Obdata>\n</Root>\n"));
    // The destination address, the item count, the item's width in words
    // and its value, little-endian.
    const QByteArray keyFile = QByteArray::fromHex("0000000C 04000000 01000000 34120000");
    const QStringList arguments = {"-ulk", folder.filePath(QStringLiteral("a.xml"))};

    const CliRun reference = runIn(nullptr, arguments, folder.path(), program);
    ASSERT_TRUE(reference.finished) << reference.errorOutput.constData();
    ASSERT_EQ(reference.exitCode, 0) << reference.rawOutput.constData();
    ASSERT_EQ(readWhole(folder.filePath(QStringLiteral("a.ulk"))), keyFile);

    for (const Environment& environment : kEnvironments) {
        SCOPED_TRACE(environment.name);
        QFile::remove(folder.filePath(QStringLiteral("a.ulk")));
        const CliRun r = runIn(&environment, arguments, folder.path(), program);
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines, reference.lines);
        EXPECT_EQ(readWhole(folder.filePath(QStringLiteral("a.ulk"))), keyFile);
    }
}

} // namespace
