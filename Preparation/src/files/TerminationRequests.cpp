#include "TerminationRequests.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace TerminationRequests {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t guards = 0;
volatile sig_atomic_t request = 0;
volatile sig_atomic_t child = 0;
volatile sig_atomic_t recovering = 0;
int wakePipe[2] = {-1, -1};

// What follows the signal's name in the stop line: its head, then the
// words on the sets of files the run wrote, or these for a run that wrote
// none.
constexpr char kStoppedHead[] = ": no file is left half written; ";
constexpr char kNoSetWords[] = "each set of files is whole, as it was before the run or as the run wrote it";

// The same while a start puts back the files of stopped runs.
constexpr char kStoppedRecoveringWords[] =
    "no file is left half written; a set of files of a stopped run that this start was putting back may be part "
    "put back, and the next start goes on with it";

// The stop line of each signal as the program says it, made by `install`:
// the handler can only hand finished bytes to write().
struct StopLine {
    char text[256];
    std::size_t size;
};
StopLine stopLines[sizeof kSignals / sizeof kSignals[0]] = {};
StopLine recoveringLines[sizeof kSignals / sizeof kSignals[0]] = {};
int lineDescriptor = STDERR_FILENO;
const char* linePrefix = "";

// The stop lines of a run that wrote sets of files, one per signal, each
// ending in its newline: made whole by `sayOfSets`, never changed after,
// and published through `published`, so that a handler on any thread reads
// either the lines before or the lines after, each whole. A handler that
// reads them ends the process; it sets `ending` first, and lines replaced
// after that are never freed, as the handler may still be writing them.
struct SetLines {
    std::string lines[sizeof kSignals / sizeof kSignals[0]];
};
std::atomic<const SetLines*> published{nullptr};
std::atomic<bool> ending{false};
static_assert(std::atomic<const SetLines*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may only use atomics that need no lock");

// The same words for `stoppedLine`, read outside any handler.
std::mutex wordsMutex;
QString setWords;
volatile sig_atomic_t logDescriptor = -1;
// Seconds east of UTC when the log was named: the handler cannot ask the
// time zone, and a run's log keeps the offset it started with.
long logOffset = 0;

const char* nameOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return nullptr;
    }
}

void append(StopLine& line, const char* text)
{
    const std::size_t size = std::min(std::strlen(text), sizeof line.text - line.size);
    std::memcpy(line.text + line.size, text, size);
    line.size += size;
}

// The finished stop line of `signal` as the program says it now, into
// `text` and `size`; false for a signal it has none for. Made of calls a
// signal handler may make.
bool stopLineOf(int signal, const char*& text, std::size_t& size)
{
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (kSignals[i] != signal)
            continue;
        if (recovering == 0) {
            ending.store(true);
            if (const SetLines* lines = published.load()) {
                text = lines->lines[i].data();
                size = lines->lines[i].size();
                return true;
            }
        }
        const StopLine& line = recovering != 0 ? recoveringLines[i] : stopLines[i];
        text = line.text;
        size = line.size;
        return line.size > 0;
    }
    return false;
}

void writeAll(int descriptor, const char* text, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, text, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

// "hh:mm:ss:zzz " of the local time, from calls a signal handler may make.
void writeLogTime(int descriptor)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long day = 24LL * 60 * 60;
    long long seconds = (static_cast<long long>(now.tv_sec) + logOffset) % day;
    if (seconds < 0)
        seconds += day;
    const long milliseconds = now.tv_nsec / 1000000;
    const long fields[] = {static_cast<long>(seconds / 3600), static_cast<long>(seconds / 60 % 60),
                           static_cast<long>(seconds % 60)};
    char stamp[13];
    char* at = stamp;
    for (const long field : fields) {
        *at++ = static_cast<char>('0' + field / 10);
        *at++ = static_cast<char>('0' + field % 10);
        *at++ = ':';
    }
    *at++ = static_cast<char>('0' + milliseconds / 100);
    *at++ = static_cast<char>('0' + milliseconds / 10 % 10);
    *at++ = static_cast<char>('0' + milliseconds % 10);
    *at++ = ' ';
    writeAll(descriptor, stamp, static_cast<std::size_t>(at - stamp));
}

// Writes the stop line of `signal` to the program's descriptor and to the
// log, as a signal handler may.
void writeLine(int signal)
{
    const char* text = nullptr;
    std::size_t size = 0;
    if (!stopLineOf(signal, text, size))
        return;
    writeAll(lineDescriptor, text, size);
    const int log = logDescriptor;
    if (log >= 0) {
        writeLogTime(log);
        writeAll(log, text, size);
    }
}

// Runs on whichever thread the kernel hands the signal to (the main
// thread unless it holds the signal back, then one of those Qt starts);
// it only reads and sets the flags below, or writes the finished stop line
// and ends the process.
void onRequest(int signal)
{
    const int savedErrno = errno;
    if (guards == 0) {
        // Nothing is half done, so the program ends at once, as the
        // signal's own action would end it, but with its stop line and the
        // signal's conventional status. A request already recorded by
        // guarded work is the one the line names.
        const int stopping = request != 0 ? static_cast<int>(request) : signal;
        writeLine(stopping);
        ::_exit(128 + stopping);
    }
    if (request == 0)
        request = signal;
    if (child > 0)
        ::kill(static_cast<pid_t>(child), SIGKILL);
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        // A full pipe already wakes its reader.
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    }
    errno = savedErrno;
}

sigset_t requestSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

void install(int descriptor, const char* prefix)
{
    lineDescriptor = descriptor;
    linePrefix = prefix;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        for (const auto& [line, head, words] :
             {std::make_tuple(&stopLines[i], kStoppedHead, kNoSetWords),
              std::make_tuple(&recoveringLines[i], ": ", kStoppedRecoveringWords)}) {
            line->size = 0;
            append(*line, prefix);
            append(*line, "Stopped by ");
            append(*line, nameOf(kSignals[i]));
            append(*line, head);
            append(*line, words);
            // The newline always fits: a line cut short still ends.
            line->size = std::min(line->size, sizeof line->text - 1);
            line->text[line->size++] = '\n';
        }
    }
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onRequest;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a writer waiting for another run's folder lock is woken
    // by the request and gives up.
    action.sa_flags = 0;
    for (const int signal : kSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the program (nohup) stays
        // ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void setLogDescriptor(int descriptor)
{
    if (descriptor >= 0) {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        if (::localtime_r(&now, &local))
            logOffset = local.tm_gmtoff;
    }
    logDescriptor = descriptor;
}

int pending()
{
    return request;
}

QString signalName(int signal)
{
    if (const char* name = nameOf(signal))
        return QString::fromLatin1(name);
    return QStringLiteral("signal %1").arg(signal);
}

QString stoppedLine(int signal)
{
    // The request may have come while files were written (they are gone,
    // the earlier ones kept), while a set took its places (the set was
    // finished first) or before any file was written (all are as they
    // were): the words on the run's sets say which.
    QString words;
    {
        const std::lock_guard<std::mutex> lock(wordsMutex);
        words = setWords;
    }
    return QStringLiteral("Stopped by ") + signalName(signal) + QLatin1String(kStoppedHead)
        + (words.isEmpty() ? QLatin1String(kNoSetWords) : words);
}

void sayOfSets(const QString& words)
{
    const std::lock_guard<std::mutex> lock(wordsMutex);
    setWords = words;
    SetLines* lines = nullptr;
    if (!words.isEmpty()) {
        lines = new SetLines;
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
            lines->lines[i] = std::string(linePrefix) + (QStringLiteral("Stopped by ") + signalName(kSignals[i])
                                                         + QLatin1String(kStoppedHead) + words + QLatin1Char('\n'))
                                                            .toUtf8()
                                                            .toStdString();
        }
    }
    const SetLines* replaced = published.exchange(lines);
    // A handler that may be writing the lines replaced has begun to end
    // the process: they stay.
    if (!ending.load())
        delete replaced;
}

void writeStoppedLine(int signal)
{
    writeLine(signal);
}

bool guarded()
{
    return guards != 0;
}

int wakeDescriptor()
{
    return wakePipe[0];
}

Guard::Guard()
{
    guards = guards + 1;
}

Guard::~Guard()
{
    guards = guards - 1;
}

Recovering::Recovering()
{
    recovering = recovering + 1;
}

Recovering::~Recovering()
{
    recovering = recovering - 1;
}

Hold::Hold()
{
    const sigset_t set = requestSignals();
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &previous_) == 0;
}

Hold::~Hold()
{
    if (held_)
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void setChild(pid_t pid)
{
    child = static_cast<sig_atomic_t>(pid);
    // A request that came before the tool's process was known stops it now.
    if (pid > 0 && request != 0 && guards > 0)
        ::kill(pid, SIGKILL);
}

} // namespace TerminationRequests
