// Load-time benchmark of the Intel HEX reader beside objcopy.
//
//   loader_benchmark [payload MiB, default 32] [runs, default 3]
//
// Generates an Intel HEX file of the given payload in a temporary folder,
// then, in turn and in separate processes, loads it with FileManager::Open
// and converts it with "objcopy -I ihex -O binary". Prints the wall time and
// the peak resident memory (getrusage) of every run and the best of each.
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

#include "BenchSupport.h"
#include "FileManager.h"

namespace {

constexpr std::uint32_t kBaseAddress = 0x08000000;

using bench::secondsSince;

// ru_maxrss is the whole process's peak resident size so far, in KiB on Linux, so it never goes
// down between calls.
long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The size is checked first. The file is then compared in 1 MiB chunks against data at the running
// offset, and a read that returns nothing before size is reached counts as a difference.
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
    // This peak, taken before the loader exists, lets the parent see how much of the later peak
    // came before the load.
    const long before = peakKiB();
    FileManager loader;
    std::unique_ptr<FileType> record;
    const auto start = std::chrono::steady_clock::now();
    // The last three arguments are the fill byte 0xFF and an offset and length of 0, passed in the
    // same order as openThroughLoader passes fill, offset and length.
    const bool ok = loader.Open(QString::fromLocal8Bit(hexPath).toStdWString(), record, 0xFF, 0, 0);
    const double seconds = secondsSince(start);
    const long peak = peakKiB();
    bool same = false;
    if (ok) {
        auto* data = dynamic_cast<FileData*>(record.get());
        // The load counts as correct only as one segment at kBaseAddress whose bytes equal the
        // payload file.
        same = data && data->segmentCount() == 1 && data->segments[0].address == kBaseAddress
            && sameAsFile(data->segments[0].data(), data->segments[0].size, QString::fromLocal8Bit(binPath));
    }
    std::printf("%.3f %ld %ld %d\n", seconds, peak, before, same ? 1 : 0);
    return ok && same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Child mode: the parent starts this same program with "--load" to measure one load in a fresh
    // process.
    if (argc == 4 && std::strcmp(argv[1], "--load") == 0)
        return loadOnce(argv[2], argv[3]);

    // strtoul gives 0 for a non-numeric argument, which is refused below.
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
        // mib << 20 converts MiB to bytes; for example, 32 gives 33,554,432.
        const std::vector<std::uint8_t> payload = bench::makePayload(mib << 20);
        if (!bench::writeHexRecords(hexPath, payload, kBaseAddress, 16, 16)
            || !bench::writeFile(binPath, payload.data(), payload.size())) {
            std::fprintf(stderr, "cannot write the input files\n");
            return 2;
        }
    }
    std::printf("payload %zu MiB, Intel HEX file %lld bytes\n", mib, static_cast<long long>(QFile(hexPath).size()));

    // /proc/self/exe runs this same binary again, which ties the benchmark to Linux.
    const std::string self = "/proc/self/exe";
    double bestLoad = 1e9, bestObjcopy = 1e9;
    long loadPeak = 0, objcopyPeak = 0;
    for (int i = 0; i < runs; ++i) {
        const bench::RunResult load =
            bench::runChild({self, "--load", hexPath.toStdString(), binPath.toStdString()});
        double loadSeconds = 0;
        long peak = 0, before = 0;
        int same = 0;
        // Anything other than four parsed fields is treated as a failed load.
        if (!load.ok || std::sscanf(load.output.c_str(), "%lf %ld %ld %d", &loadSeconds, &peak, &before, &same) != 4) {
            std::fprintf(stderr, "the loader failed: %s\n", load.output.c_str());
            return 1;
        }
        const bench::RunResult objcopy = bench::runChild({"objcopy", "-I", "ihex", "-O", "binary", hexPath.toStdString(),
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
    // The peak ratio is KiB over KiB. For example, 32 MiB is 32,768 KiB, and a 98,304 KiB peak
    // prints 3.00 x payload.
    const double payloadKiB = static_cast<double>(mib) * 1024.0;
    std::printf("best: FileManager::Open %.3f s, objcopy %.3f s; loader peak %ld KiB = %.2f x payload\n", bestLoad,
                bestObjcopy, loadPeak, static_cast<double>(loadPeak) / payloadKiB);
    return 0;
}
