// What the benchmark programs share: a reproducible payload, Intel HEX
// output as objcopy writes it, and child processes timed from outside with
// their peak resident memory.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <QFile>
#include <QFileInfo>
#include <QString>

namespace bench {

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes that do not compress or repeat, the same on every run.
inline std::vector<std::uint8_t> makePayload(std::size_t size)
{
    std::vector<std::uint8_t> payload(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::uint8_t& b : payload) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state);
    }
    return payload;
}

inline void appendHexRecord(std::string& out, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                            std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    auto put = [&](std::uint8_t b) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    };
    unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF) + type;
    out.push_back(':');
    put(static_cast<std::uint8_t>(count));
    put(static_cast<std::uint8_t>(address >> 8));
    put(static_cast<std::uint8_t>(address));
    put(type);
    for (std::size_t i = 0; i < count; ++i) {
        put(data[i]);
        sum += data[i];
    }
    put(static_cast<std::uint8_t>(-sum));
    out.push_back('\n');
}

// Writes data records of `recordLength` bytes taken from `payload`, the
// record k at `base` + k * `stride`, with an extended linear address record
// wherever the upper address half changes, as objcopy writes them.
inline bool writeHexRecords(const QString& path, const std::vector<std::uint8_t>& payload, std::uint32_t base,
                            std::size_t recordLength, std::uint32_t stride)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::string text;
    std::uint32_t upper = 0;
    for (std::size_t pos = 0, k = 0; pos < payload.size(); pos += recordLength, ++k) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(k) * stride;
        if (pos == 0 || (address >> 16) != upper) {
            upper = address >> 16;
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
            appendHexRecord(text, 4, 0, bytes, 2);
        }
        appendHexRecord(text, 0, static_cast<std::uint16_t>(address), payload.data() + pos,
                        std::min(recordLength, payload.size() - pos));
        if (text.size() > (1u << 20)) {
            if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
                return false;
            text.clear();
        }
    }
    appendHexRecord(text, 1, 0, nullptr, 0);
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

inline bool writeFile(const QString& path, const void* data, std::size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(static_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

// A program installed beside the running benchmark (the build folder's
// "bin"), found from where the benchmark itself lies, so that a moved or
// copied build folder still runs.
inline std::string besideThisProgram(const char* name)
{
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    return (folder + QLatin1Char('/') + QLatin1String(name)).toStdString();
}

// The median of a list of wall times (the mean of the middle two for an
// even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct RunResult {
    double seconds = 0;
    // The child's maximum resident set size.
    long peakKiB = 0;
    std::string output;
    bool ok = false;
};

// Runs `argv` as a child process and waits for it. Its standard output comes
// back through a pipe when `captureOutput` is set and goes to /dev/null
// otherwise, standard error always to /dev/null.
inline RunResult runChild(const std::vector<std::string>& argv, bool captureOutput = true,
                          const std::vector<std::string>& environment = {})
{
    RunResult result;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe(pipeFds) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(captureOutput ? pipeFds[1] : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (captureOutput) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        for (const std::string& assignment : environment)
            putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (captureOutput) {
        close(pipeFds[1]);
        char buffer[256];
        ssize_t got;
        while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = secondsSince(start);
        result.peakKiB = usage.ru_maxrss;
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return result;
}

} // namespace bench
