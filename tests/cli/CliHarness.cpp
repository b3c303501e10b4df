/*
 * Runs the command-line program under test as a child process and collects its exit status, its
 * raw output and that output split into lines without colours. A run can be plain with a chosen
 * environment, have its standard output on a pseudo-terminal, run under a file-size limit through
 * bash, or run as the user nobody through setpriv. The size-limited and nobody runs both end in
 * runCli, with the real program moved into the argument list. The nobody runs rely on a layout
 * computed once per process: the build folder itself when nobody can use it, else a copy in a
 * private scratch folder.
 */
#include "CliHarness.h"

#include "OtherUser.h"

#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

QString cliProgramPath()
{
    return QStringLiteral(QUILLON_CLI_PATH);
}

QString stripColours(const QByteArray& output)
{
    // Matches colour sequences such as "\x1b[1;31m" and "\x1b[0m"; it is static, so it is compiled
    // once.
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    return QString::fromUtf8(output).remove(colour);
}

// Removals happen before insertions, so a name in both lists ends up set. Each assignment splits
// at its first '=', so "A=b=c" gives A the value "b=c".
CliRun runCli(const QStringList& arguments, const QString& workingFolder, const CliOptions& options)
{
    QProcessEnvironment environment = programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS));
    for (const QString& name : options.unset)
        environment.remove(name);
    for (const QString& assignment : options.set)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    process.start(options.program.isEmpty() ? cliProgramPath() : options.program, arguments);
    CliRun run;
    // A run still going after 120 s is killed and returned as constructed, with no output read.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.rawOutput = process.readAllStandardOutput();
    run.errorOutput = process.readAllStandardError();
    // When the output ends in a newline, the last element of the list is empty.
    run.lines = stripColours(run.rawOutput).split(QLatin1Char('\n'));
    return run;
}

namespace {

// A suite started as a background job of a shell without job control (a
// script's "&") inherits SIGINT ignored, and the programs it starts would
// keep it ignored, as they keep any stop signal they are started without.
// The runs that stop a program with SIGINT need the disposition a terminal
// gives it, so the suite takes the default back once, before any run.
const bool kInterruptAsFromATerminal = [] {
    // Passing a null new action only reads the current disposition.
    struct sigaction previous {};
    if (::sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
        std::signal(SIGINT, SIG_DFL);
    return true;
}();

// A process whose standard output is the terminal `terminal`, set in the
// child after the pipes are.
class TerminalProcess : public QProcess {
public:
    explicit TerminalProcess(int terminal) : terminal_(terminal) {}

protected:
    // Runs in the child after QProcess has set up its pipes and before exec, so dup2 replaces the
    // stdout pipe with the terminal while stderr stays a pipe.
    void setupChildProcess() override { ::dup2(terminal_, STDOUT_FILENO); }

private:
    int terminal_;
};

} // namespace

CliRun runCliInTerminal(const QStringList& arguments, const QString& workingFolder)
{
    CliRun run;
    int master = -1;
    int terminal = -1;
    // When no pseudo-terminal can be opened, the run comes back unfinished and empty.
    if (::openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return run;
    // Raw mode turns off output processing, so the program's bytes arrive unchanged, without "\n"
    // becoming "\r\n". Close-on-exec keeps the master out of the child; the child's stdout
    // survives because dup2 clears that flag on its copy.
    termios mode {};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal, F_SETFD, FD_CLOEXEC);

    // Read while the program runs, so that a full terminal never holds it
    // up; the read ends (EIO) once the program's end of it is closed.
    QByteArray output;
    // Only this thread touches `output` until join, so no lock is needed.
    std::thread reader([master, &output] {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(master, buffer, sizeof buffer);
            if (count > 0)
                output.append(buffer, static_cast<int>(count));
            else if (count < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    });
    TerminalProcess process(terminal);
    process.setProcessEnvironment(programEnvironment(QStringLiteral(QUILLON_LSAN_SUPPRESSIONS)));
    process.setWorkingDirectory(workingFolder);
    process.start(cliProgramPath(), arguments);
    // Closing the parent's copy of the terminal leaves only the child's, so the reader gets EIO
    // once the program's end closes.
    process.waitForStarted();
    ::close(terminal);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    // The join must come before `output` is read.
    reader.join();
    ::close(master);
    run.rawOutput = output;
    run.errorOutput = process.readAllStandardError();
    run.lines = stripColours(run.rawOutput).split(QLatin1Char('\n'));
    return run;
}

// bash applies `ulimit -f` with `kib`, then exec replaces bash with the program, given as $0 with
// the arguments as "$@", so the limit applies to the program itself. The caller's set and unset
// lists are passed through in `limited`.
CliRun runCliUnderFileSizeLimit(int kib, const QStringList& arguments, const QString& workingFolder,
                                const CliOptions& options)
{
    CliOptions limited = options;
    limited.program = QStringLiteral("/bin/bash");
    const QStringList script = {QStringLiteral("-c"),
                                QStringLiteral("trap - XFSZ; ulimit -f %1; exec \"$0\" \"$@\"").arg(kib),
                                options.program.isEmpty() ? cliProgramPath() : options.program};
    return runCli(script + arguments, workingFolder, limited);
}

namespace {

// The program's folder as nobody can use it: the build's own test layout
// when nobody can read the program, its libraries and the leak checker's
// suppressions there, else a copy of what a run needs (the program, its
// libraries, the data folders and tools beside it, the suppressions) in a
// private folder nobody can enter, made once per process.
struct NobodyLayout {
    QString program;
    QString suppressions;
    QString reason; // why there is no layout, when `program` is empty
};

// Every lib*.so* in the program's folder is checked at its canonical path, so a symbolic link
// counts by its target.
bool reachableByNobody(const QString& program, const QString& suppressions)
{
    if (!OtherUser::reaches(program, R_OK | X_OK) || !OtherUser::reaches(suppressions, R_OK))
        return false;
    const QDir folder = QFileInfo(program).absoluteDir();
    for (const QString& library : folder.entryList({QStringLiteral("lib*.so*")}, QDir::Files))
        if (!OtherUser::reaches(QFileInfo(folder.absoluteFilePath(library)).canonicalFilePath(), R_OK))
            return false;
    return true;
}

// Puts `source` (a symbolic link is followed) at `target`, readable by all
// and executable where the source is: a hard link when its mode allows as
// much already, a copy otherwise.
bool placeForAll(const QString& source, const QString& target)
{
    const QFileInfo file(QFileInfo(source).canonicalFilePath());
    const bool executable = file.permission(QFileDevice::ExeOwner);
    const QFileDevice::Permissions forAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther
        | (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                      : QFileDevice::Permissions());
    // A hard link shares the source's inode and so its mode; it is used only when that mode
    // already holds every bit of `forAll`. If the link fails, a copy is made and its mode set.
    if ((file.permissions() & forAll) == forAll
        && ::link(QFile::encodeName(file.filePath()).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    return QFile::copy(file.filePath(), target) && QFile::setPermissions(target, forAll);
}

bool placeFolderForAll(const QString& source, const QString& target)
{
    // Folders get mode 0755, so nobody can enter and list them.
    if (!QDir().mkpath(target)
        || !QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                              | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return false;
    const QDir folder(source);
    // Hidden entries are placed too, folders by recursion; the first failure stops the walk.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString into = target + QLatin1Char('/') + entry.fileName();
        if (!(entry.isDir() ? placeFolderForAll(entry.absoluteFilePath(), into)
                            : placeForAll(entry.absoluteFilePath(), into)))
            return false;
    }
    return true;
}

NobodyLayout makeNobodyLayout()
{
    const QString program = cliProgramPath();
    const QString suppressions = QStringLiteral(QUILLON_LSAN_SUPPRESSIONS);
    if (reachableByNobody(program, suppressions))
        return {program, suppressions, QString()};

    // Being static, the copy lasts for the whole process and is made only on the first call that
    // needs it.
    static QTemporaryDir copy(OtherUser::scratchTemplate());
    const QString reason = QStringLiteral("the user nobody cannot reach the program %1, nor a copy of its folder in %2")
                               .arg(program, copy.path());
    // Others get read and enter permission on the scratch folder, or nobody could reach anything
    // inside it.
    if (!copy.isValid() || !QFile::setPermissions(copy.path(), QFile::permissions(copy.path()) | QFileDevice::ReadOther
                                                                   | QFileDevice::ExeOther))
        return {QString(), QString(), reason};
    const QDir folder = QFileInfo(program).absoluteDir();
    bool placed = placeForAll(program, copy.filePath(QFileInfo(program).fileName()))
        && placeForAll(suppressions, copy.filePath(QStringLiteral("lsan.supp")));
    // Because `placed &&` short-circuits, nothing more is placed after the first failure.
    for (const QString& library : folder.entryList({QStringLiteral("lib*.so*")}, QDir::Files))
        placed = placed && placeForAll(folder.absoluteFilePath(library), copy.filePath(library));
    for (const QString& data : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        placed = placed && placeFolderForAll(folder.absoluteFilePath(data), copy.filePath(data));
    const NobodyLayout layout{copy.filePath(QFileInfo(program).fileName()), copy.filePath(QStringLiteral("lsan.supp")),
                              QString()};
    // The copy is checked again, and the reason is returned even when a copy exists that nobody
    // still cannot reach.
    if (!placed || !reachableByNobody(layout.program, layout.suppressions))
        return {QString(), QString(), reason};
    return layout;
}

const NobodyLayout& nobodyLayout()
{
    // Computed at first use; later calls reuse the result, a failed one too.
    static const NobodyLayout layout = makeNobodyLayout();
    return layout;
}

} // namespace

QString nobodyCannotRun(const QString& workingFolder)
{
    // A problem with the working folder is reported first; otherwise the layout's reason, which is
    // empty when a layout exists.
    const QString reason = OtherUser::missing({workingFolder});
    return reason.isEmpty() ? nobodyLayout().reason : reason;
}

QString nobodyProgram()
{
    return nobodyLayout().program;
}

// An existing file of the same name beside the layout's program is reused without checking that it
// is the same program.
QString nobodyCopyOf(const QString& program)
{
    const NobodyLayout& layout = nobodyLayout();
    if (reachableByNobody(program, layout.suppressions))
        return program;
    if (layout.program.isEmpty())
        return QString();
    const QString copy = QFileInfo(layout.program).absolutePath() + QLatin1Char('/') + QFileInfo(program).fileName();
    if (!QFileInfo::exists(copy) && !placeForAll(program, copy))
        return QString();
    return reachableByNobody(copy, layout.suppressions) ? copy : QString();
}

CliRun runCliAsNobody(const QStringList& arguments, const QString& workingFolder, const QStringList& set)
{
    CliOptions options;
    options.set = set;
    return runCliAsNobody(arguments, workingFolder, options);
}

CliRun runCliAsNobody(const QStringList& arguments, const QString& workingFolder, const CliOptions& options)
{
    const NobodyLayout& layout = nobodyLayout();
    CliOptions other;
    other.program = QStringLiteral("setpriv");
    other.unset = options.unset;
    // The suppressions nobody can read; of two suppressions options the
    // last counts.
    const QString leakOptions = qEnvironmentVariable("LSAN_OPTIONS", QStringLiteral("print_suppressions=0"));
    // The suppressions option goes last in LSAN_OPTIONS so that it wins. The caller's `set`
    // entries are inserted later, so a caller's own LSAN_OPTIONS replaces this one.
    other.set = QStringList{QStringLiteral("LSAN_OPTIONS=") + leakOptions + QStringLiteral(":suppressions=")
                            + quotedOptionValue(layout.suppressions)}
        + options.set;
    const QString program = options.program.isEmpty() ? layout.program : options.program;
    // setpriv runs the command line that OtherUser::setprivLine builds for the program and its
    // arguments.
    return runCli(OtherUser::setprivLine(program, arguments), workingFolder, other);
}

QStringList hiddenEntries(const QString& folder)
{
    // The ".*" filter with NoDotAndDotDot lists dot-files and dot-folders, but not "." and "..".
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::System
                                                              | QDir::NoDotAndDotDot);
}

QString copyProgramInto(const QString& folder)
{
    return copyProgramInto(cliProgramPath(), folder);
}

QString copyInstalledProgramInto(const QString& folder, const QString& from)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString source = from.isEmpty() ? cliProgramPath() : from;
    const QString program = copyProgramInto(source, folder);
    const QString bin = QFileInfo(source).absolutePath();
    // Template and Utilities become symbolic links to the folders beside the source; a link that
    // fails, for instance because the name already exists, yields an empty result.
    for (const char* data : {"Template", "Utilities"}) {
        if (!QFile::link(bin + QLatin1Char('/') + QLatin1String(data), folder + QLatin1Char('/') + QLatin1String(data)))
            return QString();
    }
    return program;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that cannot be opened gives the same empty result as an empty file.
    return file.readAll();
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure; opening for writing truncates an existing file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
