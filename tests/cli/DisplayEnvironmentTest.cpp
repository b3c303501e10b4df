// The command-line program under every desktop environment a user's machine
// may hand it: a Qt platform named for graphical programs (one that cannot
// start there, one that does not exist), a display that is named but cannot
// be reached, none at all, the GTK platform theme of a GNOME profile with no
// display to open, a style, an input method or a scale for graphical
// programs, plugin folders of the user's choosing, no runtime folder or one
// that is not the user's, and Qt's own options on the line. Each command
// runs as it does without any of them: the same help, the same package from
// the README's KPV line on the files of examples/, the same key file from
// the ULK command, and the same standard error, on which a normal run has
// no line of Qt's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include <unistd.h>

#include "CliHarness.h"
#include "OtherUser.h"
#include "ReadmeKpvLines.h"

namespace {

struct Environment {
    const char* name;
    // Variables removed from and set in the environment of the reference.
    QStringList unset;
    QStringList set;
    // Arguments put after the command's own.
    QStringList arguments;
};

// Everything through which a desktop's profile speaks to Qt programs. The
// reference run has none of them, and each row gives its own.
const QStringList kDesktopVariables = {"DISPLAY",        "WAYLAND_DISPLAY",  "XDG_SESSION_TYPE",
                                       "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                                       "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_IM_MODULE",
                                       "QT_SCALE_FACTOR"};

// The folder of the marker plugins, one of each kind, each of which says
// on standard error that it was loaded.
QString markerPlugins()
{
    return QStringLiteral(QUILLON_QT_PLUGIN_MARKERS);
}

// A runtime folder that is not the user's: root's own root folder for a
// user who is not root; for root, a private folder of the user nobody.
QString othersRuntimeFolder()
{
    if (::geteuid() != 0)
        return QStringLiteral("/");
    static QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.path());
    if (!folder.isValid() || ::chown(path.constData(), OtherUser::uid(), OtherUser::gid()) != 0)
        return QString();
    return folder.path();
}

std::vector<Environment> environments()
{
    return {
        {"the off-screen platform", {}, {"QT_QPA_PLATFORM=offscreen"}, {}},
        {"unreachable X display", {}, {"DISPLAY=:99"}, {}},
        {"xcb without display", {}, {"QT_QPA_PLATFORM=xcb"}, {}},
        {"xcb on an unreachable display", {}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:99"}, {}},
        {"wayland without display", {}, {"QT_QPA_PLATFORM=wayland"}, {}},
        {"wayland on an unreachable display", {}, {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-99"}, {}},
        {"unknown platform without display", {}, {"QT_QPA_PLATFORM=no-such-platform"}, {}},
        {"unknown platform on an unreachable display", {}, {"QT_QPA_PLATFORM=no-such-platform", "DISPLAY=:99"}, {}},
        {"wayland session", {}, {"XDG_SESSION_TYPE=wayland"}, {}},
        {"xcb named on the line", {}, {}, {"-platform", "xcb"}},
        {"wayland named on the line", {}, {"QT_QPA_PLATFORM=offscreen"}, {"--platform", "wayland"}},
        {"minimal named on the line", {}, {"DISPLAY=:99"}, {"-platform", "minimal"}},
        {"GTK theme without display", {}, {"QT_QPA_PLATFORMTHEME=gtk3"}, {}},
        {"GTK theme on an unreachable display", {}, {"QT_QPA_PLATFORMTHEME=gtk3", "DISPLAY=:99"}, {}},
        {"GTK theme on the off-screen platform", {}, {"QT_QPA_PLATFORMTHEME=gtk3", "QT_QPA_PLATFORM=offscreen"}, {}},
        {"GTK theme named on the line", {}, {}, {"-platformtheme", "gtk3"}},
        {"style the program does not have", {}, {"QT_STYLE_OVERRIDE=kvantum"}, {}},
        {"style named on the line", {}, {}, {"-style", "kvantum"}},
        {"plugin folder of the user's", {}, {"QT_PLUGIN_PATH=" + markerPlugins()}, {}},
        {"platform plugin folder of the user's", {},
         {"QT_QPA_PLATFORM_PLUGIN_PATH=" + markerPlugins() + "/platforms"}, {}},
        {"input method", {}, {"QT_IM_MODULE=ibus"}, {}},
        {"scale factor", {}, {"QT_SCALE_FACTOR=2"}, {}},
        {"no runtime folder", {"XDG_RUNTIME_DIR"}, {}, {}},
        {"runtime folder that cannot be made", {}, {"XDG_RUNTIME_DIR=/proc/quillon-runtime"}, {}},
        {"runtime folder of another user", {}, {"XDG_RUNTIME_DIR=" + othersRuntimeFolder()}, {}},
    };
}

// The run in `environment`; without one, the reference: none of the
// desktop's variables, and a runtime folder of the user's own.
CliRun runIn(const Environment* environment, const QStringList& arguments, const QString& folder,
             const QString& program = QString())
{
    // A state folder of the suite's own: a record another run left in the
    // user's would be put back by whichever run starts first, and its line
    // would then tell that run's output from the others'.
    static const QTemporaryDir state;
    static const QTemporaryDir runtime;
    CliOptions options;
    options.program = program;
    // The ULK command's imgtool stand-in takes no knob from outside.
    options.unset = kDesktopVariables + QStringList{"IMGTOOL_STANDIN_PRINT", "IMGTOOL_STANDIN_EXIT",
                                                    "IMGTOOL_STANDIN_CRASH"};
    options.set = QStringList{QStringLiteral("XDG_STATE_HOME=") + state.path(),
                              QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()};
    if (!environment)
        return runCli(arguments, folder, options);
    for (const QString& name : environment->unset) {
        options.set.erase(std::remove_if(options.set.begin(), options.set.end(),
                                         [&](const QString& set) { return set.startsWith(name + '='); }),
                          options.set.end());
        options.unset += name;
    }
    options.set += environment->set;
    return runCli(arguments + environment->arguments, folder, options);
}

// A reference run that ended well, with nothing on standard error.
void expectCleanReference(const CliRun& reference)
{
    ASSERT_TRUE(reference.finished) << reference.errorOutput.constData();
    ASSERT_EQ(reference.exitCode, 0) << reference.rawOutput.constData() << reference.errorOutput.constData();
    ASSERT_EQ(reference.errorOutput, QByteArray());
}

TEST(DisplayEnvironment, RowsAreWhatTheyName)
{
    // The runtime folder row needs a folder that is not the user's.
    ASSERT_FALSE(othersRuntimeFolder().isEmpty());
    // The plugin rows hold something: Qt loads the folder's marker plugins
    // where nothing keeps it from doing so, and each then says so.
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), markerPlugins());
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QUILLON_PLUGIN_FOLDER_PROBE), QStringList());
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_TRUE(probe.readAllStandardError().contains("Qt plugin marker loaded: bearer\n"));
}

TEST(DisplayEnvironment, HelpAsWithoutThem)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const CliRun reference = runIn(nullptr, {"-h"}, folder.path());
    ASSERT_NO_FATAL_FAILURE(expectCleanReference(reference));
    ASSERT_TRUE(reference.hasLine(QStringLiteral("Usage :")));
    for (const Environment& environment : environments()) {
        SCOPED_TRACE(environment.name);
        const CliRun r = runIn(&environment, {"-h"}, folder.path());
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.errorOutput.constData();
        EXPECT_EQ(r.rawOutput, reference.rawOutput);
        EXPECT_EQ(r.errorOutput, reference.errorOutput);
    }
}

// The README's first KPV line, the package of the main job, in a folder of
// its own with its inputs, and the package of its reference run.
class ReadmeKpvLineOnDesktops : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QString problem;
        const QStringList lines = readmeKpvLines(&problem);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        ASSERT_FALSE(lines.isEmpty());
        const QStringList words =
            lines.first().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        const int output = words.indexOf(QStringLiteral("-o"));
        ASSERT_GT(output, 0);
        ASSERT_LT(output + 1, words.size());
        for (const char* name : {"firmware.hex", "key.bin", "nonce.bin", "option-bytes.csv"}) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_EXAMPLES "/") + QLatin1String(name),
                                    folder.filePath(QLatin1String(name))))
                << name;
        }
        arguments = words.mid(1);
        packagePath = folder.filePath(words[output + 1]);
        reference = ::runIn(nullptr, arguments, folder.path());
        ASSERT_NO_FATAL_FAILURE(expectCleanReference(reference));
        package = readWhole(packagePath);
        ASSERT_FALSE(package.isEmpty());
    }

    // The line in `environment`, its package made anew.
    CliRun runUnder(const Environment& environment)
    {
        QFile::remove(packagePath);
        return ::runIn(&environment, arguments, folder.path());
    }

    QTemporaryDir folder;
    QStringList arguments;
    QString packagePath;
    CliRun reference;
    QByteArray package;
};

TEST_F(ReadmeKpvLineOnDesktops, WritesTheSamePackageUnderEveryDesktop)
{
    for (const Environment& environment : environments()) {
        SCOPED_TRACE(environment.name);
        const CliRun r = runUnder(environment);
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines, reference.lines);
        EXPECT_EQ(r.errorOutput, reference.errorOutput);
        EXPECT_EQ(readWhole(packagePath), package);
    }
}

// Qt's graphical applications take their own options off the line (the
// program built one until it no longer needed it); the program takes them
// off as they did, so that none reaches a command. An option that Qt takes
// with the next word only when one follows is, at the end of the line, a
// word of the command's, as it was.
TEST_F(ReadmeKpvLineOnDesktops, QtOptionsOnTheLineAreNoneOfTheCommands)
{
    struct Case {
        const char* name;
        QStringList arguments;
        // The note on an option the command does not know, "" for none.
        const char* note;
    };
    const Case cases[] = {
        {"every option of Qt's, each with its word",
         {"-platformtheme", "qt5ct", "--platform", "xcb", "-platformpluginpath", "/nowhere", "-plugin", "evdevtouch",
          "-qwindowgeometry", "10x10", "-qwindowtitle", "T", "-qwindowicon", "i.png", "-reverse", "-testability",
          "-style", "fusion", "--style=windows", "-session", "s1", "-qmljsdebugger", "port:1",
          "-qmljsdebugger=port:2", "-stylesheet", "a.qss", "-stylesheet=b.qss", "-widgetcount", "-qdebug",
          "-qdevel"},
         ""},
        {"a platform option at the end of the line", {"-platformtheme"}, ""},
        {"the word of a platform option, an option itself", {"-platform", "-o"}, ""},
        {"a style option at the end of the line", {"-style"},
         "Warning: There is no -style option with the kpv command, it will be ignored"},
        {"an option of X11 programs alone", {"-display", ":0"},
         "Warning: There is no -display option with the kpv command, it will be ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun r = runUnder(Environment{c.name, {}, {}, c.arguments});
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        QStringList lines = r.lines;
        if (*c.note) {
            EXPECT_EQ(lines.removeAll(QLatin1String(c.note)), 1);
        }
        EXPECT_EQ(lines, reference.lines);
        EXPECT_EQ(r.errorOutput, reference.errorOutput);
        EXPECT_EQ(readWhole(packagePath), package);
    }
}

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
    ASSERT_NO_FATAL_FAILURE(expectCleanReference(reference));
    ASSERT_EQ(readWhole(folder.filePath(QStringLiteral("a.ulk"))), keyFile);

    for (const Environment& environment : environments()) {
        SCOPED_TRACE(environment.name);
        QFile::remove(folder.filePath(QStringLiteral("a.ulk")));
        const CliRun r = runIn(&environment, arguments, folder.path(), program);
        EXPECT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
        EXPECT_EQ(r.lines, reference.lines);
        EXPECT_EQ(r.errorOutput, reference.errorOutput);
        EXPECT_EQ(readWhole(folder.filePath(QStringLiteral("a.ulk"))), keyFile);
    }
}

} // namespace
