#include "ConsoleSink.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTime>

#include <unistd.h>

#include "SystemReason.h"
#include "TerminationRequests.h"

DisplayMng* coloringMng = DisplayMng::getInstance();

namespace {

// What noteLogFile was told.
QString& logName()
{
    static QString name;
    return name;
}
int logOpenError = 0;

// Set while the stop line of a stopped run is said.
bool sayingStop = false;

const char kReset[] = "\x1b[39;49m";

// 1 coloured, 0 plain, -1 not decided yet.
std::atomic<int> colourChoice{-1};

// Asked once: a system call for every line would make a package of many
// areas pay for it on every message.
bool coloursChosen()
{
    int choice = colourChoice.load();
    if (choice < 0) {
        choice = coloursSuit(STDOUT_FILENO) ? 1 : 0;
        colourChoice.store(choice);
    }
    return choice == 1;
}

// The colour sequence written before a message of `level`; verbose levels
// get their colour only when the verbosity shows them.
const char* colourOf(int level, std::uint32_t verbosity)
{
    switch (level) {
    case Plain:
        return kReset;
    case Detail:
        return "\x1b[90m";
    case Success:
        return "\x1b[00;32m";
    case Title:
        return "\x1b[36m\x1b[01m";
    case Warning:
        return "\x1b[00;33m";
    case Error:
        return "\x1b[00;31m";
    case Verbose1:
    case Verbose2:
    case Verbose3:
        return verbosity >= static_cast<std::uint32_t>(level - Verbose1 + 1) ? "\x1b[39;36m" : "";
    default:
        return "";
    }
}

bool isShown(int level, std::uint32_t verbosity)
{
    switch (level) {
    case Verbose1:
        return verbosity >= 1;
    case Verbose2:
        return verbosity >= 2;
    case Verbose3:
        return verbosity == 3;
    default:
        return true;
    }
}

// Writes one time-stamped line to the log file. A log file that cannot be
// opened or written (a folder, a read-only file, a full disk) is given up
// with one warning on the console; the run goes on without it.
void writeLogLine(const QByteArray& utf8)
{
    std::FILE* const log = coloringMng->logFile;
    int error = logOpenError;
    if (log) {
        // In ASCII digits whatever the user's locale: Qt's own formats take
        // the digits of its system locale (Arabic-Indic ones in ar_EG), which
        // toLatin1 would turn into question marks.
        const QByteArray stamp =
            QLocale::c().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss:zzz")).toLatin1();
        std::fwrite(stamp.constData(), 1, static_cast<std::size_t>(stamp.size()), log);
        std::fputc(' ', log);
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), log);
        std::fputc('\n', log);
        if (std::fflush(log) == 0 && !std::ferror(log))
            return;
        error = errno;
        TerminationRequests::setLogDescriptor(-1);
        std::fclose(log);
        coloringMng->logFile = nullptr;
    }
    coloringMng->logOpen = false;
    // Straight to the console: the sink is the end of the reporting chain.
    const QString reason = error != 0 ? systemReason(error) : QStringLiteral("unknown error");
    const std::wstring warning = QStringLiteral("Warning: The log file %1 cannot be written (%2), messages go to the "
                                                "console only")
                                     .arg(logName(), reason)
                                     .toStdWString();
    displayMessageCLI(Warning, warning.c_str());
}

} // namespace

bool coloursSuit(int fd)
{
    return ::isatty(fd) == 1;
}

void setConsoleColours(bool on)
{
    colourChoice.store(on ? 1 : 0);
}

void noteLogFile(const QString& path, int openError)
{
    logName() = path;
    logOpenError = openError;
    // A run stopped outside its writing ends at once; its log gets the stop
    // line all the same.
    TerminationRequests::setLogDescriptor(coloringMng->logFile ? ::fileno(coloringMng->logFile) : -1);
}

void sayStopped(int signal)
{
    const QByteArray line = TerminationRequests::stoppedLine(signal).toUtf8();
    sayingStop = true;
    coloringMng->logMessage(Error, L"%s", line.constData());
    sayingStop = false;
}

void displayMessageCLI(int level, const wchar_t* text)
{
    // A request to end the program fails the work at hand: the failures it
    // causes (a write given up, "Interrupted system call", a tool stopped)
    // tell nothing the stop line does not, and the run says that line alone.
    if (level == Error && !sayingStop && TerminationRequests::pending() != 0)
        return;
    // The text was formatted by the manager; from here on it is only
    // converted, never used as a format again.
    const QByteArray utf8 = QString::fromWCharArray(text ? text : L"").toUtf8();

    // The log line goes out (and is flushed) before the console line, so a
    // process that stops right after a message still has it in the file.
    if (coloringMng->logOpen)
        writeLogLine(utf8);

    const bool colours = !coloringMng->noProgress && coloursChosen();
    const std::uint32_t verbosity = coloringMng->verbosity;
    const bool shown = isShown(level, verbosity);
    if (colours)
        std::fputs(colourOf(level, verbosity), stdout);
    if (shown) {
        std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (colours)
        std::fputs(kReset, stdout);
    // A hidden message leaves only colour codes behind, which go out with
    // the next shown line: one system call per hidden area message made a
    // package of many areas pay for messages nobody sees.
    if (shown)
        std::fflush(stdout);
}

const char* HSMstatus(unsigned int code)
{
    switch (code) {
    case 0x07:
        return "NRV_STATE";
    case 0x17:
        return "OEM_STATE";
    case 0x27:
        return "OPERATIONAL_STATE";
    default:
        return "UNKNOWN_STATE";
    }
}
