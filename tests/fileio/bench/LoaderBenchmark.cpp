// Load-time benchmark of the Intel HEX reader beside objcopy.
//
//   loader_benchmark [payload MiB, default 32] [runs, default 3]
//
// Generates an Intel HEX file of the given payload in a temporary folder,
// then, in turn and in separate processes, loads it with FileManager::Open
// and converts it with "objcopy -I ihex -O binary". Prints the wall time and
// the peak resident memory (getrusage) of every run and the best of each.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "FileManager.h"

namespace {

constexpr std::uint32_t kBaseAddress = 0x08000000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<std::uint8_t> makePayload(std::size_t size)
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

void appendRecord(std::string& out, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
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

// 16-byte data records with an extended linear address record at every
// 64 KiB boundary, as objcopy writes them.
bool writeHex(const QString& path, const std::vector<std::uint8_t>& payload)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::string text;
    for (std::size_t pos = 0; pos < payload.size(); pos += 16) {
        const std::uint32_t address = kBaseAddress + static_cast<std::uint32_t>(pos);
        if (pos == 0 || (address & 0xFFFF) == 0) {
            const std::uint8_t base[2] = {static_cast<std::uint8_t>(address >> 24),
                                          static_cast<std::uint8_t>(address >> 16)};
            appendRecord(text, 4, 0, base, 2);
        }
        appendRecord(text, 0, static_cast<std::uint16_t>(address), payload.data() + pos,
                     std::min<std::size_t>(16, payload.size() - pos));
        if (text.size() > (1u << 20)) {
            file.write(text.data(), static_cast<qint64>(text.size()));
            text.clear();
        }
    }
    appendRecord(text, 1, 0, nullptr, 0);
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

bool sameAsFile(const std::uint8_t* data, std::size_t size, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || static_cast<std::size_t>(file.size()) != size)
        return false;
    std::vector<char> chunk(1 << 20);
    std::size_t done = 0;
    while (done < size) {
        const qint64 got = file.read(chunk.data(), static_cast<qint64>(chunk.size()));
        if (got <= 0 || std::memcmp(chunk.data(), data + done, static_cast<std::size_t>(got)) != 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Child mode: load the HEX file, report time and peak memory, then check the
// loaded bytes against the payload file.
int loadOnce(const char* hexPath, const char* binPath)
{
    const long before = peakKiB();
    FileManager loader;
    std::unique_ptr<FileType> record;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = loader.Open(QString::fromLocal8Bit(hexPath).toStdWString(), record, 0xFF, 0, 0);
    const double seconds = secondsSince(start);
    const long peak = peakKiB();
    bool same = false;
    if (ok) {
        auto* data = dynamic_cast<FileData*>(record.get());
        same = data && data->segmentCount() == 1 && data->segments[0].address == kBaseAddress
            && sameAsFile(data->segments[0].data(), data->segments[0].size, QString::fromLocal8Bit(binPath));
    }
    std::printf("%.3f %ld %ld %d\n", seconds, peak, before, same ? 1 : 0);
    return ok && same ? 0 : 1;
}

struct RunResult {
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
    bool ok = false;
};

// Runs `argv` as a child process; its output goes through a pipe.
RunResult runChild(const std::vector<std::string>& argv)
{
    RunResult result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(got));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.seconds = secondsSince(start);
        result.peakKiB = usage.ru_maxrss;
        result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0)
        return loadOnce(argv[2], argv[3]);

    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    if (!dir.isValid() || mib == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [payload MiB] [runs]\n", argv[0]);
        return 2;
    }
    const QString hexPath = dir.filePath("payload.hex");
    const QString binPath = dir.filePath("payload.bin");
    const QString objcopyOut = dir.filePath("objcopy.bin");
    {
        const std::vector<std::uint8_t> payload = makePayload(mib << 20);
        QFile bin(binPath);
        if (!writeHex(hexPath, payload) || !bin.open(QIODevice::WriteOnly)
            || bin.write(reinterpret_cast<const char*>(payload.data()), static_cast<qint64>(payload.size()))
                != static_cast<qint64>(payload.size())) {
            std::fprintf(stderr, "cannot write the input files\n");
            return 2;
        }
    }
    std::printf("payload %zu MiB, Intel HEX file %lld bytes\n", mib, static_cast<long long>(QFile(hexPath).size()));

    const std::string self = "/proc/self/exe";
    double bestLoad = 1e9, bestObjcopy = 1e9;
    long loadPeak = 0, objcopyPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const RunResult load =
            runChild({self, "--load", hexPath.toStdString(), binPath.toStdString()});
        double loadSeconds = 0;
        long peak = 0, before = 0;
        int same = 0;
        if (!load.ok || std::sscanf(load.output.c_str(), "%lf %ld %ld %d", &loadSeconds, &peak, &before, &same) != 4) {
            std::fprintf(stderr, "the loader failed: %s\n", load.output.c_str());
            return 1;
        }
        const RunResult objcopy = runChild({"objcopy", "-I", "ihex", "-O", "binary", hexPath.toStdString(),
                                            objcopyOut.toStdString()});
        if (!objcopy.ok) {
            std::fprintf(stderr, "objcopy failed\n");
            return 1;
        }
        std::printf("run %d: FileManager::Open %.3f s (process peak %ld KiB, %ld KiB before the load) | "
                    "objcopy %.3f s (peak %ld KiB)\n",
                    i + 1, loadSeconds, peak, before, objcopy.seconds, objcopy.peakKiB);
        bestLoad = std::min(bestLoad, loadSeconds);
        bestObjcopy = std::min(bestObjcopy, objcopy.seconds);
        loadPeak = std::max(loadPeak, peak);
        objcopyPeak = std::max(objcopyPeak, objcopy.peakKiB);
    }
    const double payloadKiB = static_cast<double>(mib) * 1024.0;
    std::printf("best: FileManager::Open %.3f s, objcopy %.3f s; loader peak %ld KiB = %.2f x payload\n", bestLoad,
                bestObjcopy, loadPeak, static_cast<double>(loadPeak) / payloadKiB);
    return 0;
}
