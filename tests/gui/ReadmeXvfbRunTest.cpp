// The README's lines that start the graphical program under xvfb-run, taken
// from its section "The graphical program" and run as written with /bin/sh,
// from a folder where build/release/bin/Quillon is a script that starts this
// suite's own program as a probe. The probe starts the program (a copy of the
// sanitizer build's, in a folder of its own), waits for its main window on
// the display that xvfb-run made, notes the screen's size, the window's place
// and size and whether "Generate KPV" shows whole on the screen, closes the
// window as a window manager does and reports on one line, ending with the
// program's status. Each line runs as a desktop profile that sets
// QT_SCALE_FACTOR=1.5 starts it, the first also without the factor, and each
// run must give what the README says of it: the first line's screen holds the
// window without the factor and is too small for it with the factor; the
// second (without the factor) and the third (a larger screen) hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include "ProgramRun.h"
#include "ReadmeLines.h"
// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include "XConnection.h"

namespace {

const char kProbe[] = "--probe";

// ---- the probe ----

// The look's push buttons: sky blue, grey when disabled.
constexpr unsigned long kSkyBlue = 0x3aa4dc;
constexpr unsigned long kGrey = 0x808080;

// The longest run of `rgb` (or, with `disabledToo`, of either button colour)
// in `row` of `screen` between the columns `left` and `right`, and where it
// starts (the first when several are that long).
struct Run {
    int length = 0;
    int start = 0;
};
Run longestRun(XImage* screen, int row, int left, int right, unsigned long rgb, bool disabledToo)
{
    int run = 0;
    Run best;
    for (int column = left; column <= right; ++column) {
        const unsigned long pixel = XGetPixel(screen, column, row) & 0xFFFFFF;
        run = pixel == rgb || (disabledToo && pixel == kGrey) ? run + 1 : 0;
        if (run > best.length)
            best = {run, column - run + 1};
    }
    return best;
}

// Whether `screen` shows a push button at least 140 pixels wide whole (no
// edge of the screen cuts it) as the lowest thing in `window`, less than its
// own height above the window's bottom edge: "Generate KPV", the lowest
// widget of the KPV page that a start shows, 150 x 40 pixels at scale 1 (the
// page's wider buttons at a larger scale lie higher up).
bool generateButtonShown(XImage* screen, const QRect& window)
{
    const QRect shown = window.intersected(QRect(0, 0, screen->width, screen->height));
    if (shown.isEmpty())
        return false;
    int bottom = -1;
    for (int row = shown.bottom(); row >= shown.top(); --row) {
        const Run run = longestRun(screen, row, shown.left(), shown.right(), kSkyBlue, true);
        const bool wide = run.length >= 140;
        if (wide && bottom < 0) {
            const bool cut = (row == shown.bottom() && shown.bottom() < window.bottom())
                             || (run.start == shown.left() && shown.left() > window.left())
                             || (run.start + run.length - 1 == shown.right() && shown.right() < window.right());
            if (cut)
                return false;
            bottom = row;
        } else if (!wide && bottom >= 0) {
            return window.bottom() - bottom < bottom - row;
        }
    }
    return false;
}

// Whether `screen` shows the window's pages drawn: the sky-blue upper edge
// of the page sets' tab pane, 600 pixels wide at least, lies within it.
bool pagesDrawn(XImage* screen, const QRect& window)
{
    const QRect shown = window.intersected(QRect(0, 0, screen->width, screen->height));
    for (int row = shown.top(); row <= shown.bottom(); ++row)
        if (longestRun(screen, row, shown.left(), shown.right(), kSkyBlue, false).length >= 600)
            return true;
    return false;
}

// Starts `program` with `arguments` on the display that DISPLAY names, waits
// for its main window, looks at it, closes it and prints
//   readme-probe screen=WxH window=X,Y,WxH generate-kpv=yes|no status=N|killed
// Ends with the program's status, 1 where it could not run it to its end.
int probe(const QString& program, const QStringList& arguments)
{
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    XConnection x(display);
    if (!x.get()) {
        fprintf(stderr, "probe: cannot open the display \"%s\"\n", display.toLocal8Bit().constData());
        return 1;
    }
    QProcess quillon;
    quillon.setProcessChannelMode(QProcess::ForwardedChannels);
    quillon.start(program, arguments);
    if (!quillon.waitForStarted(30000)) {
        fprintf(stderr, "probe: cannot start %s: %s\n", program.toLocal8Bit().constData(),
                quillon.errorString().toLocal8Bit().constData());
        return 1;
    }
    const Window main = x.waitFor(quillon.processId(), "Quillon");
    if (!main) {
        fprintf(stderr, "probe: no main window on %s\n", display.toLocal8Bit().constData());
        quillon.kill();
        quillon.waitForFinished();
        return 1;
    }
    const QSize screenSize = x.screenSize();
    const QRect screen(QPoint(0, 0), screenSize);
    // Looks at the screen until it shows the button (a minute at most: the
    // window is mapped before its pages are drawn) or, for a window that
    // reaches past the screen, until it shows the pages drawn.
    bool shown = false;
    QRect window;
    for (int attempt = 0; attempt < 600 && !shown; ++attempt) {
        window = x.geometry(main);
        XImage* image = XGetImage(x.get(), DefaultRootWindow(x.get()), 0, 0, screenSize.width(),
                                  screenSize.height(), AllPlanes, ZPixmap);
        if (!image)
            break;
        shown = generateButtonShown(image, window);
        const bool past = !screen.contains(window) && pagesDrawn(image, window);
        XDestroyImage(image);
        if (past)
            break;
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const bool ended = closeUntilEnded(x, quillon, main);
    const bool normal = ended && quillon.exitStatus() == QProcess::NormalExit;
    printf("readme-probe screen=%dx%d window=%d,%d,%dx%d generate-kpv=%s status=%s\n", screenSize.width(),
           screenSize.height(), window.x(), window.y(), window.width(), window.height(), shown ? "yes" : "no",
           normal ? QByteArray::number(quillon.exitCode()).constData() : "killed");
    return normal ? quillon.exitCode() : 1;
}

// ---- the README's lines ----

// The lines of the code blocks of the README's section "The graphical
// program" that contain xvfb-run, as written; empty with `problem` set when
// the README cannot be read or has no such section.
QStringList readmeXvfbLines(QString* problem)
{
    return readmeCodeLines(
        QStringLiteral("The graphical program"),
        [](const QString& line) { return line.contains(QLatin1String("xvfb-run")); }, problem);
}

// `bytes` quoted for /bin/sh.
QByteArray shellQuoted(QByteArray bytes)
{
    return "'" + bytes.replace("'", "'\\''") + "'";
}

struct ProbeReport {
    QSize screen;
    QRect window;
    bool generateShown = false;
    QString status;
};

// The probe's line in `output`; false when there is none.
bool parseReport(const QString& output, ProbeReport& report)
{
    const QRegularExpressionMatch line =
        QRegularExpression(QStringLiteral("^readme-probe screen=(\\d+)x(\\d+) window=(-?\\d+),(-?\\d+),(\\d+)x(\\d+) "
                                          "generate-kpv=(yes|no) status=(\\S+)$"),
                           QRegularExpression::MultilineOption)
            .match(output);
    if (!line.hasMatch())
        return false;
    report.screen = QSize(line.captured(1).toInt(), line.captured(2).toInt());
    report.window = QRect(line.captured(3).toInt(), line.captured(4).toInt(), line.captured(5).toInt(),
                          line.captured(6).toInt());
    report.generateShown = line.captured(7) == QLatin1String("yes");
    report.status = line.captured(8);
    return true;
}

struct LineCase {
    const char* name;
    // Which of the README's xvfb-run lines, from 0.
    int line;
    // QT_SCALE_FACTOR in the environment the line inherits; null for none.
    const char* factor;
    // The window's least size: 1500 x 850 times the factor the program gets.
    QSize minimum;
    // Whether the line's screen holds the window, "Generate KPV" shown.
    bool fits;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

// The lines the table below names; a README with more or fewer needs the
// table looked at again.
constexpr int kReadmeLines = 3;

class ReadmeXvfbRunLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadmeXvfbRunLine, GivesWhatTheReadmeSays)
{
    const LineCase& c = GetParam();
    for (const char* tool : {"xvfb-run", "xauth"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed (the packages xvfb and xauth bring xvfb-run and xauth)";
    QString problem;
    const QStringList lines = readmeXvfbLines(&problem);
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_EQ(lines.size(), kReadmeLines) << "the README's xvfb-run lines:\n"
                                          << lines.join(QLatin1Char('\n')).toStdString();
    const QString line = lines[c.line];
    SCOPED_TRACE(line.toStdString());
    const QRegularExpressionMatch screenArgument =
        QRegularExpression(QStringLiteral("-screen 0 (\\d+)x(\\d+)x\\d+")).match(line);
    ASSERT_TRUE(screenArgument.hasMatch());
    const QSize lineScreen(screenArgument.captured(1).toInt(), screenArgument.captured(2).toInt());

    // A folder whose path /bin/sh sees only quoted, holding the program's
    // copy (its settings file goes beside it, new for each case) and the
    // script the line starts.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/readme xvfb-run é-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString programFolder = folder.filePath(QStringLiteral("program"));
    const QString scriptFolder = folder.filePath(QStringLiteral("build/release/bin"));
    ASSERT_TRUE(QDir().mkpath(programFolder) && QDir().mkpath(scriptFolder));
    const QString program = copyProgramInto(QStringLiteral(QUILLON_GUI_PATH), programFolder);
    {
        QFile script(scriptFolder + QStringLiteral("/Quillon"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec " + shellQuoted(QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")))) + " "
                     + kProbe + " " + shellQuoted(QFile::encodeName(program)) + " \"$@\"\n");
        script.close();
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // The environment of a user's shell: no display of its own (xvfb-run
    // gives one), no platform named (ctest names the off-screen one), the
    // factor of the case's profile.
    QProcessEnvironment environment = displayProgramEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS"})
        environment.remove(QString::fromLatin1(name));
    if (c.factor)
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.factor));
    // xvfb-run hands the path of its authority file, in a folder it makes in
    // TMPDIR, to Xvfb unquoted: a TMPDIR with blanks (such as a test run's own)
    // would split it. Without TMPDIR it uses /tmp, which it needs anyway (the
    // X servers' lock files lie there).
    if (environment.value(QStringLiteral("TMPDIR")).contains(QRegularExpression(QStringLiteral("\\s"))))
        environment.remove(QStringLiteral("TMPDIR"));

    QProcess shell;
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(folder.path());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    ASSERT_TRUE(shell.waitForStarted(30000));
    if (!shell.waitForFinished(300000)) {
        shell.kill();
        shell.waitForFinished();
        FAIL() << "the line did not end within 5 minutes";
    }
    const QString output = QString::fromLocal8Bit(shell.readAllStandardOutput());
    const std::string errors = shell.readAllStandardError().right(3000).toStdString();
    ProbeReport report;
    ASSERT_TRUE(parseReport(output, report)) << output.toStdString() << errors;
    EXPECT_EQ(shell.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shell.exitCode(), 0) << errors;
    EXPECT_EQ(report.status, QStringLiteral("0")) << errors;
    EXPECT_EQ(report.screen, lineScreen);
    EXPECT_GE(report.window.width(), c.minimum.width());
    EXPECT_GE(report.window.height(), c.minimum.height());
    const QRect screen(QPoint(0, 0), report.screen);
    EXPECT_EQ(screen.contains(report.window), c.fits)
        << "window at " << report.window.x() << "," << report.window.y() << ", " << report.window.width() << " x "
        << report.window.height() << " on a screen of " << report.screen.width() << " x " << report.screen.height();
    EXPECT_EQ(report.generateShown, c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadmeXvfbRunLine,
    ::testing::Values(LineCase{"first_without_factor", 0, nullptr, QSize(1500, 850), true},
                      LineCase{"first_with_factor", 0, "1.5", QSize(2250, 1275), false},
                      // It removes the factor.
                      LineCase{"second_with_factor", 1, "1.5", QSize(1500, 850), true},
                      LineCase{"third_with_factor", 2, "1.5", QSize(2250, 1275), true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

} // namespace

// The suite's main; with --probe PROGRAM [ARGUMENTS...] it is the probe
// that the README's lines start.
int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    if (argc >= 3 && std::strcmp(argv[1], kProbe) == 0) {
        QStringList arguments;
        for (int at = 3; at < argc; ++at)
            arguments.append(QString::fromLocal8Bit(argv[at]));
        return probe(QFile::decodeName(argv[2]), arguments);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
