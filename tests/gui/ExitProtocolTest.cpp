// The program as the maker's tools start it: on a private Xvfb display, with
// a folder of its own as application folder, closed the way a window manager
// closes a window (a WM_DELETE_WINDOW message). Checks the closing line on
// standard output and the exit status. Runs started for an MCUboot template
// open it on the Image Gen page; "Save Configuration" is clicked as a user
// clicks it (through the X server's test extension) before the close. A
// damaged settings file beside the program never stops it: each start shows
// its boxes, closes with 0 and writes the file anew. A start never waits for
// a folder that another run holds (here the test), and shows what it put
// right only once it holds no lock; a request to end the program ends the
// wait of a write for such a folder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QSize>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeldFolder.h"
#include "KilledRunRecord.h"
#include "ProgramRun.h"
#include "SignalAtCallRun.h"
// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include "XConnection.h"

namespace {

// A private X server for the suite; Xvfb chooses a free display itself. The
// suite holds one connection to it from start to end: the server never resets
// between cases, and it ends by itself once that connection goes, even when
// the suite is killed.
class XvfbServer {
public:
    XvfbServer()
    {
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1600x1000x24"), QStringLiteral("-terminate"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!server_.waitForStarted(30000))
            return;
        while (!server_.canReadLine() && server_.waitForReadyRead(60000)) {
        }
        const QByteArray number = server_.readLine().trimmed();
        if (number.isEmpty())
            return;
        display_ = QStringLiteral(":") + QString::fromLatin1(number);
        connection_ = std::make_unique<XConnection>(display_);
    }
    ~XvfbServer()
    {
        connection_.reset();
        if (!server_.waitForFinished(30000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }
    const QString& display() const { return display_; }
    // Null when the server did not start.
    const XConnection* connection() const { return connection_ && connection_->get() ? connection_.get() : nullptr; }

private:
    QProcess server_;
    QString display_;
    std::unique_ptr<XConnection> connection_;
};

XvfbServer* server = nullptr;

// A suite whose cases start the program on one Xvfb server of its own.
template <typename Case>
class OnXvfb : public ::testing::TestWithParam<Case> {
public:
    static void SetUpTestSuite() { server = new XvfbServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
};

// The environment of every run of the program in this suite.
QProcessEnvironment suiteEnvironment()
{
    return displayProgramEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
}

// Starts `program` from `folder` on the suite's server, with the
// variables `set` (NAME=value) added to the environment.
void startOnServer(QProcess& quillon, const QString& program, const QString& folder, const QStringList& arguments,
                   const QStringList& set = {})
{
    QProcessEnvironment environment = suiteEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), server->display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (const QString& assignment : set)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    quillon.setProcessEnvironment(environment);
    quillon.setWorkingDirectory(folder);
    quillon.start(program, arguments);
}

// What the test does on the Image Gen page before it closes the window.
enum class Action { CloseOnly, Save, SaveWithoutTemplate };

struct ExitCase {
    const char* name;
    // "@" stands for the path of the case's MCUboot template.
    QStringList arguments;
    // Title of a box that the command line shows before the main window
    // can be closed; null for none.
    const char* box;
    int status;
    QByteArray output;
    Action action = Action::CloseOnly;
};

// The look's colour of push buttons.
constexpr unsigned long kButtonColour = 0x3aa4dc;

const QByteArray kTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<McubootFormat>\n"
    "\t\t<GlobalParam><Command>sign</Command><Title>Exit run</Title></GlobalParam>\n"
    "\t\t<Param><Name>Version</Name><Type>Data</Type><Command>-v</Command><Default>1.0.0</Default></Param>\n"
    "\t\t<Output><Name>Out</Name><Default>out.bin</Default></Output>\n"
    "\t</McubootFormat>\n</Root>\n";

void PrintTo(const ExitCase& c, std::ostream* os)
{
    *os << c.name;
}

// A copy of the program in `folder`, with the schemas an installation has
// beside it and the MCUboot template boot.xml; the program's path, and the
// template's in `templatePath`.
QString imageGenFolder(const QString& folder, QString& templatePath)
{
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder);
    QFile::link(QFileInfo(QStringLiteral(QUILLON_GUI_PATH)).absolutePath() + QStringLiteral("/Template"),
                folder + QStringLiteral("/Template"));
    templatePath = folder + QStringLiteral("/boot.xml");
    QFile file(templatePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(kTemplate) != kTemplate.size())
        return QString();
    return program;
}

// Clicks "Save Configuration", the lowest button of `main`; it shows once
// the program has opened the template. False when it does not show.
bool clickSave(const XConnection& x, Window main)
{
    int buttonX = 0, buttonY = 0;
    if (!x.waitForLowestButton(main, kButtonColour, 120, buttonX, buttonY))
        return false;
    x.click(main, buttonX, buttonY);
    return true;
}

// A suite whose cases start a copy of the program in a folder of their own,
// with the MCUboot template boot.xml, on the suite's server.
template <typename Case>
class WithTemplate : public OnXvfb<Case> {
protected:
    void SetUp() override
    {
        ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
        program = imageGenFolder(folder.path(), templatePath);
        ASSERT_FALSE(program.isEmpty());
    }

    QTemporaryDir folder;
    QString templatePath;
    QString program;
};

class ExitProtocolTest : public WithTemplate<ExitCase> {};

TEST_P(ExitProtocolTest, ClosingTheWindow)
{
    const ExitCase& c = GetParam();
    const XConnection& x = *server->connection();
    QStringList arguments = c.arguments;
    arguments.replaceInStrings(QStringLiteral("@"), templatePath);
    QProcess quillon;
    startOnServer(quillon, program, folder.path(), arguments);
    ASSERT_TRUE(quillon.waitForStarted(30000));

    if (c.box) {
        const Window box = x.waitFor(quillon.processId(), c.box);
        ASSERT_NE(box, 0u) << "no " << c.box << " box";
        x.close(box);
        ASSERT_TRUE(x.waitUntilGone(quillon.processId(), c.box));
    }
    const Window main = x.waitFor(quillon.processId(), "Quillon");
    ASSERT_NE(main, 0u) << "no main window on " << server->display().toStdString() << ": "
                        << quillon.readAllStandardError().left(2000).constData();
    if (c.action != Action::CloseOnly) {
        if (c.action == Action::SaveWithoutTemplate) {
            int buttonX = 0, buttonY = 0;
            ASSERT_TRUE(x.waitForLowestButton(main, kButtonColour, 120, buttonX, buttonY));
            ASSERT_TRUE(QFile::remove(templatePath));
        }
        ASSERT_TRUE(clickSave(x, main));
        const char* title = c.action == Action::Save ? "Information" : "Error";
        const Window box = x.waitFor(quillon.processId(), title);
        ASSERT_NE(box, 0u) << "no " << title << " box after Save Configuration";
        x.close(box);
        ASSERT_TRUE(x.waitUntilGone(quillon.processId(), title));
        if (c.action == Action::Save) {
            QFile file(templatePath);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().contains("<Name>Version</Name><Value>1.0.0</Value>"));
        }
    }
    ASSERT_TRUE(closeUntilEnded(x, quillon, main));
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), c.status) << quillon.readAllStandardError().constData();
    EXPECT_EQ(quillon.readAllStandardOutput(), c.output);
}

const QByteArray kClosed("Quillon is closed\n");

INSTANTIATE_TEST_SUITE_P(
    LaunchModes, ExitProtocolTest,
    ::testing::Values(ExitCase{"normal_start", {}, nullptr, 0, {}},
                      ExitCase{"page_set_option", {"-tab", "yqt", "1"}, nullptr, 0, {}},
                      ExitCase{"no_gui_flag", {"-ng"}, nullptr, 2, kClosed},
                      // The template does not exist: the Image Gen page says so.
                      ExitCase{"no_gui_flag_with_image_template", {"-ng", "-pb", "C:\\Tools\\mcuboot.xml"}, "Error",
                               2, kClosed},
                      ExitCase{"ulk_template", {"-ulk", "ulk.xml"}, "Error", 2, kClosed},
                      ExitCase{"image_template", {"-pb", "@"}, nullptr, 2, kClosed},
                      ExitCase{"configuration_saved", {"-ng", "-pb", "@"}, nullptr, 3, kClosed, Action::Save},
                      ExitCase{"configuration_not_saved", {"-ng", "-pb", "@"}, nullptr, 4, kClosed,
                               Action::SaveWithoutTemplate},
                      ExitCase{"ulk_without_template", {"-ulk"}, "Error", 0, {}}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// ---- a save stopped by a request to end the program ----

// Where the save is stopped: at the sync of its finished temporary file,
// while it is written (the save fails, the earlier template stays), or at
// the rename that puts it in place (the request waits until it is there).
struct StoppedSaveCase {
    const char* name;
    const char* call;
    int signal;
    bool saved;
};

void PrintTo(const StoppedSaveCase& c, std::ostream* os)
{
    *os << c.name;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class StoppedSave : public WithTemplate<StoppedSaveCase> {
protected:
    void TearDown() override { QDir(preloadFolder).removeRecursively(); }
    QString preloadFolder;
};

// "Save Configuration" of the Image Gen page stopped by a request: the
// program ends by itself with the signal's conventional status, and its
// stop line says which template the folder holds, the earlier one or the
// saved one, as the file's bytes show.
TEST_P(StoppedSave, SaysWhichTemplateTheFolderHolds)
{
    const StoppedSaveCase& c = GetParam();
    const XConnection& x = *server->connection();
    const QString preload = SignalAtCallRun::copyLibrary(QStringLiteral(QUILLON_SIGNAL_AT_CALL), preloadFolder);
    ASSERT_FALSE(preload.isEmpty());
    const QString mark = preloadFolder + QStringLiteral("/sent");
    const QString log = preloadFolder + QStringLiteral("/calls.log");

    // A run on the template that clicks Save Configuration, its calls
    // logged; its main window.
    const auto startAndSave = [&](QProcess& quillon, const char* call, int at, int signal) {
        startOnServer(quillon, program, folder.path(), {"-ng", "-pb", templatePath},
                      SignalAtCallRun::environment(preload, QLatin1String(call), at, signal, mark, log));
        const Window main = quillon.waitForStarted(30000) ? x.waitFor(quillon.processId(), "Quillon") : 0;
        EXPECT_NE(main, 0u) << quillon.readAllStandardError().left(2000).constData();
        EXPECT_TRUE(main != 0 && clickSave(x, main));
        return main;
    };

    // Which of the run's calls is the save's, from a run that is not
    // stopped: its temporary file's sync, or its rename into boot.xml.
    int at = 0;
    {
        QProcess quillon;
        const Window main = startAndSave(quillon, "none", 0, 0);
        ASSERT_FALSE(HasFailure());
        const Window box = x.waitFor(quillon.processId(), "Information");
        ASSERT_NE(box, 0u) << "no Information box after Save Configuration";
        x.close(box);
        ASSERT_TRUE(x.waitUntilGone(quillon.processId(), "Information"));
        ASSERT_TRUE(closeUntilEnded(x, quillon, main));
        int calls = 0;
        const QByteArray own = QLatin1String(c.call) == QLatin1String("rename") ? " " + QFile::encodeName(templatePath)
                                                                                 : QByteArray("/.boot.xml.~");
        for (const QByteArray& line : fileBytes(log).split('\n')) {
            if (!line.startsWith(QByteArray(c.call) + ' '))
                continue;
            ++calls;
            if (at == 0 && line.contains(own))
                at = calls;
        }
        ASSERT_GT(at, 0) << fileBytes(log).constData();
    }

    // The earlier template again, and the run stopped at that call.
    {
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(kTemplate), kTemplate.size());
    }
    QFile::remove(log);
    QProcess quillon;
    startAndSave(quillon, c.call, at, c.signal);
    ASSERT_FALSE(HasFailure());
    if (!quillon.waitForFinished(120000)) {
        quillon.kill();
        quillon.waitForFinished();
        FAIL() << "the program did not end on the signal";
    }
    ASSERT_TRUE(QFile::exists(mark)) << "the signal was not sent";
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), 128 + c.signal);
    const QByteArray held = fileBytes(templatePath);
    EXPECT_EQ(held.contains("<Value>1.0.0</Value>"), c.saved) << held.constData();
    if (!c.saved) {
        EXPECT_EQ(held, kTemplate);
    }
    const QString line = QStringLiteral("Stopped by %1: no file is left half written; %2: boot.xml in %3\n")
                             .arg(c.signal == SIGTERM ? "SIGTERM" : "SIGINT",
                                  c.saved ? "the new file is in place" : "the earlier file is kept", folder.path());
    const QByteArray errors = quillon.readAllStandardError();
    EXPECT_TRUE(errors.contains(line.toUtf8())) << errors.right(2000).constData();
}

INSTANTIATE_TEST_SUITE_P(StopPoints, StoppedSave,
                         ::testing::Values(StoppedSaveCase{"while_written", "fsync", SIGTERM, false},
                                           StoppedSaveCase{"in_its_rename", "rename", SIGINT, true}),
                         [](const ::testing::TestParamInfo<StoppedSaveCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- a damaged settings file beside the program ----

struct DamagedSettingsCase {
    const char* name;
    // The file's text; "<folder>" stands for the case's folder.
    QByteArray text;
    // Titles of the boxes the start shows, in order.
    std::vector<const char*> boxes;
    // Names of FIFOs made in the case's folder.
    QStringList fifos = {};
    // The size the window is saved with at close; any within the screen
    // when invalid.
    QSize size = {};
};

void PrintTo(const DamagedSettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedSettingsTest : public OnXvfb<DamagedSettingsCase> {};

// The program starts, its boxes are closed as a user closes them, the window
// is closed, the program ends with 0 and the file is written anew with the
// defaults: padding 0xFF, the settings file on, a window within the screen.
TEST_P(DamagedSettingsTest, StartsClosesAndWritesTheDefaults)
{
    const DamagedSettingsCase& c = GetParam();
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();

    QTemporaryDir folder;
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    for (const QString& fifo : c.fifos)
        ASSERT_EQ(mkfifo(QFile::encodeName(folder.filePath(fifo)).constData(), 0600), 0);
    const QString settingsPath = QFileInfo(program).absolutePath() + QStringLiteral("/Settings.ini");
    {
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = c.text;
        text.replace("<folder>", folder.path().toUtf8());
        file.write(text);
    }
    QProcess quillon;
    startOnServer(quillon, program, folder.path(), QStringList());
    ASSERT_TRUE(quillon.waitForStarted(30000));

    for (const char* title : c.boxes) {
        const Window box = x.waitFor(quillon.processId(), title);
        ASSERT_NE(box, 0u) << "no " << title << " box: " << quillon.readAllStandardError().left(2000).constData();
        x.close(box);
        ASSERT_TRUE(x.waitUntilUnmapped(box));
    }
    const Window main = x.waitFor(quillon.processId(), "Quillon");
    ASSERT_NE(main, 0u) << "no main window: " << quillon.readAllStandardError().left(2000).constData();
    ASSERT_TRUE(closeUntilEnded(x, quillon, main));
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), 0) << quillon.readAllStandardError().left(4000).constData();

    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("Settings\\Pad=true")) << saved.constData();
    EXPECT_TRUE(saved.contains("Settings\\SetCheck=true")) << saved.constData();
    EXPECT_FALSE(saved.contains("=@Variant")) << saved.constData();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("\nSize=@Size\\((\\d+) (\\d+)\\)\n")).match(QString::fromUtf8(saved));
    ASSERT_TRUE(size.hasMatch()) << saved.constData();
    if (c.size.isValid()) {
        EXPECT_EQ(QSize(size.captured(1).toInt(), size.captured(2).toInt()), c.size);
        return;
    }
    // The screen is 1600 x 1000, the window's minimum 1500 x 850.
    EXPECT_GE(size.captured(1).toInt(), 1500);
    EXPECT_LE(size.captured(1).toInt(), 1600);
    EXPECT_GE(size.captured(2).toInt(), 850);
    EXPECT_LE(size.captured(2).toInt(), 1000);
}

// 20,000 firmware files that are gone, and their addresses.
QByteArray manyMissingFiles()
{
    QByteArray files("[Window]\nKPV\\firmware%20files=");
    QByteArray addresses("KPV\\Addresses=");
    for (int i = 0; i < 20000; ++i) {
        files += (i ? ", " : "") + QByteArray("<folder>/gone") + QByteArray::number(i) + ".bin";
        addresses += (i ? ", " : "") + QByteArray::number(4096 + i);
    }
    return files + "\n" + addresses + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    DamagedFiles, DamagedSettingsTest,
    ::testing::Values(
        DamagedSettingsCase{"window_of_30000_by_30000", "[Window]\nSize=@Size(30000 30000)\n", {}},
        DamagedSettingsCase{"window_within_the_screen", "[Window]\nSize=@Size(1550 900)\n", {}, {}, QSize(1550, 900)},
        DamagedSettingsCase{"list_of_2_to_the_31_entries",
                            "[Window]\nSize=@Size(1500 850)\nKPV\\Addresses=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n",
                            {"Warning"}},
        DamagedSettingsCase{"no_settings_group", "[Window]\npath=/tmp\n", {}},
        DamagedSettingsCase{"no_ini_text", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe\n", 14), {"Warning"}},
        DamagedSettingsCase{"file_list_naming_a_fifo",
                            "[Window]\nKPV\\firmware%20files=<folder>/pipe.hex\nZVL\\ELF%20file=<folder>/pipe.hex\n", {"Warning"},
                            {"pipe.hex"}},
        DamagedSettingsCase{"twenty_thousand_missing_files", manyMissingFiles(), {"Warning"}},
        DamagedSettingsCase{"damaged_and_a_fifo",
                            "[Window]\nSettings\\Pad=banana\nKPV\\zvl%20files=<folder>/pipe.zvl\n", {"Warning", "Warning"},
                            {"pipe.zvl"}}),
    [](const ::testing::TestParamInfo<DamagedSettingsCase>& info) { return std::string(info.param.name); });

// A start on a damaged settings file (20,000 files that are gone, and a list
// in Qt's binary notation) creates nothing in a temporary folder of its own,
// not even for a moment (the folder is watched), and leaves nothing there
// when it is ended: the file is read in memory, with no copy of it anywhere
// else. The program is ended at the first thing made in the folder, or once
// it shows the box of the damaged file.
class KilledWhileReadingSettings : public OnXvfb<int> {};

TEST_P(KilledWhileReadingSettings, LeavesNothingInTheTemporaryFolder)
{
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();
    QTemporaryDir folder;
    QTemporaryDir temporary;
    // Qt makes its runtime folder in the temporary folder when none is set.
    QTemporaryDir runtime;
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    const QString settingsPath = QFileInfo(program).absolutePath() + QStringLiteral("/Settings.ini");
    QByteArray text = manyMissingFiles() + "HSM\\Firmware%20identifier=KEEP\n"
                      "KPV\\zvl%20files=@Variant(\\0\\0\\0\\v\\x7f\\xff\\xff\\xff)\n";
    text.replace("<folder>", folder.path().toUtf8());
    {
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{watch};
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(temporary.path()).constData(), IN_CREATE | IN_MOVED_TO), 0);

    QProcess quillon;
    startOnServer(quillon, program, folder.path(), QStringList(),
                  {QStringLiteral("TMPDIR=") + temporary.path(), QStringLiteral("XDG_RUNTIME_DIR=") + runtime.path()});
    ASSERT_TRUE(quillon.waitForStarted(30000));
    bool made = false;
    bool shown = false;
    for (int attempt = 0; attempt < 1200 && !made && !shown; ++attempt) {
        pollfd ready{watch, POLLIN, 0};
        made = ::poll(&ready, 1, 50) > 0;
        shown = !made && x.find(quillon.processId(), "Warning");
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(quillon.processId()), GetParam()), 0);
    if (!quillon.waitForFinished(60000)) {
        quillon.kill();
        quillon.waitForFinished();
        FAIL() << "the program did not end on the signal";
    }
    const QByteArray errors = quillon.readAllStandardError();
    EXPECT_FALSE(made) << "the start made something in its temporary folder";
    EXPECT_TRUE(made || shown) << "no Warning box: " << errors.left(2000).constData();
    if (GetParam() == SIGTERM) {
        // Stopped while it writes nothing: at once, but with its line and
        // the signal's conventional status.
        EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(quillon.exitCode(), 128 + SIGTERM);
        EXPECT_TRUE(errors.contains("Stopped by SIGTERM: no file is left half written; each set of files is whole, "
                                    "as it was before the run or as the run wrote it\n"))
            << errors.right(2000).constData();
    }
    EXPECT_EQ(QDir(temporary.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .join(QLatin1Char(' '))
                  .toStdString(),
              "");
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileReadingSettings, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGKILL");
                         });

// ---- a warning far longer than the screen holds ----

// A settings file that names ten missing firmware files, each path some
// 2,900 characters long: the start's warning names them all, some 29,000
// characters.
QByteArray longMissingNames()
{
    QByteArray files("[Window]\nKPV\\firmware%20files=");
    QByteArray addresses("KPV\\Addresses=");
    for (int i = 0; i < 10; ++i) {
        files += (i ? ", " : "") + QByteArray("<folder>/") + QByteArray("a folder of the board revision C/").repeated(85) +
                 "gone" + QByteArray::number(i) + ".bin";
        addresses += (i ? ", " : "") + QByteArray::number(4096 + i);
    }
    return files + "\n" + addresses + "\n";
}

class LongWarningTest : public OnXvfb<int> {};

// The start's warning box lies within the screen; its OK button, which the
// test finds by its colour as a user finds it by eye, lies there too, and
// a click on it closes the box; the program then closes as usual.
TEST_F(LongWarningTest, BoxFitsTheScreenAndItsButtonCloses)
{
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();
    QTemporaryDir folder;
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    {
        QFile file(QFileInfo(program).absolutePath() + QStringLiteral("/Settings.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(longMissingNames().replace("<folder>", folder.path().toUtf8()));
    }
    QProcess quillon;
    startOnServer(quillon, program, folder.path(), QStringList());
    ASSERT_TRUE(quillon.waitForStarted(30000));

    const Window box = x.waitFor(quillon.processId(), "Warning");
    ASSERT_NE(box, 0u) << "no Warning box: " << quillon.readAllStandardError().left(2000).constData();
    const QRect screen(QPoint(0, 0), x.screenSize());
    const QRect placed = x.geometry(box);
    EXPECT_TRUE(screen.contains(placed)) << "a box of " << placed.width() << " x " << placed.height() << " at "
                                         << placed.x() << ", " << placed.y();
    int buttonX = 0, buttonY = 0;
    ASSERT_TRUE(x.waitForLowestButton(box, kButtonColour, 60, buttonX, buttonY)) << "no OK button in view";
    EXPECT_TRUE(screen.contains(placed.topLeft() + QPoint(buttonX, buttonY)));
    x.click(box, buttonX, buttonY);
    ASSERT_TRUE(x.waitUntilUnmapped(box)) << "the click left the box up";

    const Window main = x.waitFor(quillon.processId(), "Quillon");
    ASSERT_NE(main, 0u) << "no main window: " << quillon.readAllStandardError().left(2000).constData();
    ASSERT_TRUE(closeUntilEnded(x, quillon, main));
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), 0) << quillon.readAllStandardError().left(4000).constData();
}

// ---- the display the program starts on ----

// An X display number that no server answers on this machine: neither its
// socket file nor its abstract socket is there.
QString unreachableDisplay()
{
    QFile sockets(QStringLiteral("/proc/net/unix"));
    const QByteArray listening = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    for (int number = 1000;; ++number) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        if (!QFileInfo::exists(QString::fromLatin1(socket)) && !listening.contains("@" + socket + "\n"))
            return QStringLiteral(":") + QString::number(number);
    }
}

// The environment of a start that chooses its display: the test's own
// without any display, platform or desktop session of the user's, with a
// runtime folder of its own (no Wayland socket of a session in it), then
// `set` (NAME=value) added.
QProcessEnvironment displayEnvironment(const QString& runtime, const QStringList& set)
{
    QProcessEnvironment environment = suiteEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    for (const QString& assignment : set)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    return environment;
}

struct DisplayCase {
    const char* name;
    // NAME=value; "@x" stands for the suite's X display, "@gone" for one
    // that no server answers.
    QStringList set;
    QStringList arguments;
    // The program's last line on standard error when it cannot start
    // ("@gone" as above); empty when its window comes up on the X display.
    QString line;
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayChoiceTest : public OnXvfb<DisplayCase> {};

// Where the platform named cannot start and the X display is there, the
// window comes up on it and closes as usual, without Qt's advice to
// reinstall the program. Where nothing can start, the program ends with
// its own line naming what it needs and what chose the platform, status 1
// and no signal (so no core file).
TEST_P(DisplayChoiceTest, StartsOnTheDisplayThereIsOrSaysWhatItNeeds)
{
    const DisplayCase& c = GetParam();
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();
    QTemporaryDir folder;
    QTemporaryDir runtime;
    ASSERT_TRUE(folder.isValid() && runtime.isValid());
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    const QString gone = unreachableDisplay();
    QStringList set = c.set;
    set.replaceInStrings(QStringLiteral("@x"), server->display());
    set.replaceInStrings(QStringLiteral("@gone"), gone);

    QProcess quillon;
    quillon.setProcessEnvironment(displayEnvironment(runtime.path(), set));
    quillon.setWorkingDirectory(folder.path());
    quillon.start(program, c.arguments);
    ASSERT_TRUE(quillon.waitForStarted(30000));

    if (c.line.isEmpty()) {
        const Window main = x.waitFor(quillon.processId(), "Quillon");
        ASSERT_NE(main, 0u) << "no main window on " << server->display().toStdString() << ": "
                            << quillon.readAllStandardError().left(2000).constData();
        ASSERT_TRUE(closeUntilEnded(x, quillon, main));
    } else if (!quillon.waitForFinished(120000)) {
        quillon.kill();
        quillon.waitForFinished();
        FAIL() << "the program did not end without a display";
    }
    const QByteArray errors = quillon.readAllStandardError();
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit) << errors.right(2000).constData();
    EXPECT_EQ(quillon.exitCode(), c.line.isEmpty() ? 0 : 1) << errors.right(2000).constData();
    EXPECT_FALSE(errors.contains("Reinstalling")) << errors.constData();
    if (!c.line.isEmpty()) {
        QString line = c.line;
        line.replace(QStringLiteral("@gone"), gone);
        const QList<QByteArray> lines = errors.trimmed().split('\n');
        EXPECT_EQ(QString::fromLocal8Bit(lines.last()), line) << errors.constData();
        EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("core*")}, QDir::Files), QStringList());
    }
}

const QString kNeeds = QStringLiteral("Quillon needs a display: ");
const QString kNothingThere =
    QStringLiteral(", and no other display could be opened (DISPLAY is not set, WAYLAND_DISPLAY is not set)");

INSTANTIATE_TEST_SUITE_P(
    Platforms, DisplayChoiceTest,
    ::testing::Values(
        DisplayCase{"nothing_named_on_x", {"DISPLAY=@x"}, {}, {}},
        DisplayCase{"wayland_named_on_x", {"DISPLAY=@x", "QT_QPA_PLATFORM=wayland"}, {}, {}},
        DisplayCase{"wayland_option_on_x", {"DISPLAY=@x"}, {"-platform", "wayland"}, {}},
        // The option wins over the variable, as in Qt.
        DisplayCase{"wayland_option_over_offscreen_on_x", {"DISPLAY=@x", "QT_QPA_PLATFORM=offscreen"},
                    {"-tab", "yqt", "1", "-platform", "wayland"}, {}},
        DisplayCase{"unknown_platform_on_x", {"DISPLAY=@x", "QT_QPA_PLATFORM=nosuch"}, {}, {}},
        DisplayCase{"xcb_named_display_gone",
                    {"DISPLAY=@gone", "QT_QPA_PLATFORM=xcb"},
                    {},
                    kNeeds
                        + "the platform \"xcb\" that QT_QPA_PLATFORM names could not start, and no other display "
                          "could be opened (DISPLAY is \"@gone\", WAYLAND_DISPLAY is not set)"},
        DisplayCase{"wayland_named_nothing_there", {"QT_QPA_PLATFORM=wayland"}, {},
                    kNeeds + "the platform \"wayland\" that QT_QPA_PLATFORM names could not start" + kNothingThere},
        DisplayCase{"wayland_option_nothing_there", {}, {"-platform", "wayland"},
                    kNeeds + "the platform \"wayland\" that the option -platform names could not start"
                        + kNothingThere},
        DisplayCase{"unknown_platform_nothing_there", {"QT_QPA_PLATFORM=nosuch"}, {},
                    kNeeds + "the platform \"nosuch\" that QT_QPA_PLATFORM names could not start" + kNothingThere},
        DisplayCase{"nothing_named_nothing_there", {}, {},
                    kNeeds
                        + "Qt's default platform \"xcb\" could not start (neither QT_QPA_PLATFORM nor the option "
                          "-platform names one)"
                        + kNothingThere}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

// A Wayland compositor of the test's own (weston without any output of its
// own), on a socket in a private runtime folder; skipped where weston is
// missing or cannot start.
class WestonDisplay {
public:
    explicit WestonDisplay(const QString& runtime) : runtime_(runtime)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        weston_.setProcessEnvironment(environment);
        weston_.setProcessChannelMode(QProcess::MergedChannels);
        weston_.start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"),
                                                 QStringLiteral("--socket=") + kSocket,
                                                 QStringLiteral("--idle-time=0"), QStringLiteral("--no-config")});
        if (!weston_.waitForStarted(30000)) {
            why_ = QStringLiteral("weston cannot be started: ") + weston_.errorString();
            return;
        }
        for (int attempt = 0; attempt < 600 && !QFileInfo::exists(socketPath()); ++attempt) {
            if (weston_.waitForFinished(50)) {
                why_ = QStringLiteral("weston ended at start: ") + QString::fromLocal8Bit(weston_.readAll().right(2000));
                return;
            }
        }
        if (!QFileInfo::exists(socketPath()))
            why_ = QStringLiteral("weston made no socket in 30 s: ") + QString::fromLocal8Bit(weston_.readAll().right(2000));
    }
    ~WestonDisplay()
    {
        if (weston_.state() == QProcess::NotRunning)
            return;
        weston_.terminate();
        if (!weston_.waitForFinished(30000)) {
            weston_.kill();
            weston_.waitForFinished();
        }
    }
    // Why there is no compositor; empty when there is one.
    const QString& why() const { return why_; }
    static QString socket() { return kSocket; }

private:
    QString socketPath() const { return runtime_ + QStringLiteral("/") + kSocket; }

    static inline const QString kSocket = QStringLiteral("quillon-test");
    QString runtime_;
    QProcess weston_;
    QString why_;
};

// xcb named, no X display, a Wayland display there: the window comes up on
// Wayland. The protocol the program speaks shows it (WAYLAND_DEBUG): a
// top-level surface titled "Quillon" that the compositor configures.
TEST(DisplayChoice, XcbNamedWithOnlyAWaylandDisplayThere)
{
    // The socket's path must fit a socket address (108 bytes): the runtime
    // folder lies in /tmp, whatever the temporary folder is.
    QTemporaryDir runtime(QStringLiteral("/tmp/quillon-runtime-XXXXXX"));
    QTemporaryDir folder;
    ASSERT_TRUE(runtime.isValid() && folder.isValid());
    WestonDisplay weston(runtime.path());
    if (!weston.why().isEmpty())
        GTEST_SKIP() << weston.why().toStdString();
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    QProcess quillon;
    quillon.setProcessEnvironment(displayEnvironment(
        runtime.path(), {QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("WAYLAND_DISPLAY=") + weston.socket(),
                         QStringLiteral("WAYLAND_DEBUG=client")}));
    quillon.setWorkingDirectory(folder.path());
    quillon.setReadChannel(QProcess::StandardError);
    quillon.start(program, QStringList());
    ASSERT_TRUE(quillon.waitForStarted(30000));
    const QRegularExpression shown(QStringLiteral("-> xdg_toplevel@(\\d+)\\.set_title\\(\"Quillon\"\\)"));
    QByteArray errors;
    bool configured = false;
    for (int attempt = 0; attempt < 1200 && !configured && quillon.state() == QProcess::Running; ++attempt) {
        if (!quillon.waitForReadyRead(50))
            continue;
        errors += quillon.readAllStandardError();
        const QString text = QString::fromLocal8Bit(errors);
        const QRegularExpressionMatch title = shown.match(text);
        configured = title.hasMatch()
                     && text.indexOf(QStringLiteral("xdg_toplevel@%1.configure(").arg(title.captured(1)),
                                     title.capturedEnd()) >= 0;
    }
    // Still running where its window came up: ended as a request ends it.
    if (quillon.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(quillon.processId()), SIGTERM);
    if (!quillon.waitForFinished(60000)) {
        quillon.kill();
        quillon.waitForFinished();
    }
    errors += quillon.readAllStandardError();
    EXPECT_TRUE(configured) << "no window on Wayland: " << errors.right(3000).constData();
    EXPECT_FALSE(errors.contains("Reinstalling"));
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), 128 + SIGTERM);
}

// ---- folders that another run holds ----

// The program on a server of the suite's own, closed as a window manager
// closes it.
class FolderHeldAtStart : public ::testing::Test {
public:
    static void SetUpTestSuite() { server = new XvfbServer; }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

protected:
    // Closes the main window (again while the program is not yet handling
    // events) and waits for the program's end; its exit code, -1 when it
    // had to be killed.
    static int closeMainWindow(const XConnection& x, QProcess& quillon)
    {
        const Window main = x.waitFor(quillon.processId(), "Quillon");
        if (!closeUntilEnded(x, quillon, main))
            return -1;
        return quillon.exitStatus() == QProcess::NormalExit ? quillon.exitCode() : -1;
    }
};

// Whether no process holds the lock of the file or folder at `path`.
bool lockFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The record of a killed run whose folder the test holds: the start shows
// its line that the files are left for a later start (a box, while the test
// still holds the folder) and no longer holds the record's lock while the
// box waits; the record and the run's file stay. The next start, the folder
// free, removes the file and the record, and its box holds no lock of the
// folder either.
TEST_F(FolderHeldAtStart, StartsAtOnceAndShowsItsLineWithoutAnyLock)
{
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();
    QTemporaryDir folder;
    QTemporaryDir state;
    ASSERT_TRUE(folder.isValid() && state.isValid());
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    const QString busy = folder.filePath(QStringLiteral("sortie é"));
    ASSERT_TRUE(QDir().mkpath(busy));
    const QString temporary = busy + QStringLiteral("/.out.kpv.~Ab3dE9xQ");
    {
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("unfinished");
    }
    const QString record =
        plantKilledRun(state.path(), QStringLiteral("heldHeld"), {{busy + QStringLiteral("/out.kpv"), temporary}});
    ASSERT_FALSE(record.isEmpty());
    const QStringList set{QStringLiteral("XDG_STATE_HOME=") + state.path()};

    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "the folder held" : "the folder free");
        HeldFolder holder(busy);
        if (!held)
            holder.release();
        ASSERT_EQ(holder.held(), held);
        QProcess quillon;
        startOnServer(quillon, program, folder.path(), QStringList(), set);
        ASSERT_TRUE(quillon.waitForStarted(30000));
        const Window box = x.waitFor(quillon.processId(), "Warning");
        ASSERT_NE(box, 0u) << "no box of the start: " << quillon.readAllStandardError().left(2000).constData();
        // While the box waits for its answer, the program holds no lock of
        // the record or of the folder.
        if (held) {
            EXPECT_TRUE(lockFree(record));
            EXPECT_TRUE(QFile::exists(temporary));
        } else {
            EXPECT_TRUE(lockFree(busy));
            EXPECT_FALSE(QFile::exists(record));
            EXPECT_FALSE(QFile::exists(temporary));
        }
        x.close(box);
        ASSERT_TRUE(x.waitUntilUnmapped(box));
        EXPECT_EQ(closeMainWindow(x, quillon), 0) << quillon.readAllStandardError().left(4000).constData();
        EXPECT_EQ(QFile::exists(record), held);
    }
}

// A request to end the program (SIGTERM) while "Save Configuration" waits
// for the template's folder, which the test holds: the program ends with
// the stop line and 128 + 15, the template as it was and nothing hidden
// beside it.
TEST_F(FolderHeldAtStart, RequestToEndTheProgramEndsTheWait)
{
    ASSERT_NE(server->connection(), nullptr) << "Xvfb did not start";
    const XConnection& x = *server->connection();
    QTemporaryDir folder;
    QTemporaryDir state;
    ASSERT_TRUE(folder.isValid() && state.isValid());
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), folder.path());
    QFile::link(QFileInfo(QStringLiteral(QUILLON_GUI_PATH)).absolutePath() + QStringLiteral("/Template"),
                folder.filePath(QStringLiteral("Template")));
    const QString templates = folder.filePath(QStringLiteral("modèles"));
    ASSERT_TRUE(QDir().mkpath(templates));
    const QString templatePath = templates + QStringLiteral("/boot.xml");
    {
        QFile file(templatePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kTemplate);
    }
    HeldFolder holder(templates);
    ASSERT_TRUE(holder.held());
    QProcess quillon;
    startOnServer(quillon, program, folder.path(), {"-ng", "-pb", templatePath},
                  {QStringLiteral("XDG_STATE_HOME=") + state.path()});
    ASSERT_TRUE(quillon.waitForStarted(30000));
    const Window main = x.waitFor(quillon.processId(), "Quillon");
    ASSERT_NE(main, 0u) << quillon.readAllStandardError().left(2000).constData();
    int buttonX = 0, buttonY = 0;
    ASSERT_TRUE(x.waitForLowestButton(main, kButtonColour, 120, buttonX, buttonY));
    x.click(main, buttonX, buttonY);
    const Window box = x.waitFor(quillon.processId(), "Waiting");
    EXPECT_NE(box, 0u) << "no box of the wait";
    ::kill(static_cast<pid_t>(quillon.processId()), SIGTERM);
    const bool finished = quillon.waitForFinished(120000);
    if (!finished) {
        quillon.kill();
        quillon.waitForFinished();
    }
    ASSERT_TRUE(finished) << "the request did not end the wait";
    EXPECT_EQ(quillon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillon.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(quillon.readAllStandardError().contains("Stopped by SIGTERM"));
    QFile file(templatePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kTemplate);
    EXPECT_EQ(QDir(templates).entryList(QDir::Files | QDir::Hidden), QStringList{"boot.xml"});
}

} // namespace
