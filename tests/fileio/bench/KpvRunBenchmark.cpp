// Whole-run benchmark of "Quillon_CLI -kpv" (load, shape, encrypt, write,
// read back) beside "objcopy -I ihex -O binary" on the same Intel HEX file.
//
//   kpv_benchmark [runs, default 3]
//
// Generates its inputs in a temporary folder: a 32 MiB and an 8 MiB payload
// as Intel HEX and as raw binary, and HEX files of 8,000 and 64,000 one-byte
// records 0x40 apart (one area each). Every round runs each case once, side
// by side, as a separate process; the best wall time and the largest peak
// resident memory (the child's maximum resident size) of each case are
// printed, then the ratios that the KPV road is held to.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"

namespace {

constexpr std::uint32_t kBaseAddress = 0x08000000;
constexpr std::size_t kMiB = 1u << 20;

// One command line that is run once per round. bestSeconds starts at 1e9 so the first run always
// replaces it, and peakKiB starts at 0 so the maximum keeps the largest child peak.
struct Case {
    const char* label;
    std::vector<std::string> argv;
    // The payload the case carries, 0 for the record files.
    std::size_t payloadBytes = 0;
    double bestSeconds = 1e9;
    long peakKiB = 0;
};

// A measured ratio and its ceiling; it counts as met when value <= limit.
struct Target {
    const char* what;
    double value;
    double limit;
};

// Writes the CSV text without its terminating NUL, hence sizeof minus one.
bool writeOptionBytes(const QString& path)
{
    const char text[] = "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SECBOOT,0x0C000000\n";
    return bench::writeFile(path, text, sizeof text - 1);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-numeric argument, which the check below refuses with the usage
    // message.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    QTemporaryDir dir;
    if (!dir.isValid() || runs <= 0) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    // Builds the full path of a file in the temporary folder as a std::string, ready to go into a
    // child's argument list.
    auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)).toStdString(); };

    {
        // The input buffers live only in this block, so the parent does not hold the 32 MiB
        // payload while the children are measured.
        const std::vector<std::uint8_t> payload = bench::makePayload(32 * kMiB);
        // The 8 MiB payload is the first 8 MiB of the 32 MiB one, so the two sizes differ only in
        // length.
        const std::vector<std::uint8_t> small(payload.begin(), payload.begin() + 8 * kMiB);
        // All-zero payloads of one byte per record. With records 0x40 apart, 64,000 records span
        // 64,000 × 0x40 = 4,096,000 bytes of address space.
        const std::vector<std::uint8_t> records(64000);
        const std::vector<std::uint8_t> fewRecords(8000);
        const std::uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                      0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
        const std::uint8_t nonce[12] = {0xCA, 0xFE, 0xBA, 0xBE, 0xFA, 0xCE, 0xDB, 0xAD, 0xDE, 0xCA, 0xF8, 0x88};
        // The && chain stops at the first write that fails.
        const bool written = bench::writeHexRecords(dir.filePath("p32.hex"), payload, kBaseAddress, 16, 16)
            && bench::writeFile(dir.filePath("p32.bin"), payload.data(), payload.size())
            && bench::writeHexRecords(dir.filePath("p8.hex"), small, kBaseAddress, 16, 16)
            && bench::writeFile(dir.filePath("p8.bin"), small.data(), small.size())
            && bench::writeHexRecords(dir.filePath("r8000.hex"), fewRecords, kBaseAddress, 1, 0x40)
            && bench::writeHexRecords(dir.filePath("r64000.hex"), records, kBaseAddress, 1, 0x40)
            && bench::writeFile(dir.filePath("key.bin"), key, sizeof key)
            && bench::writeFile(dir.filePath("nonce.bin"), nonce, sizeof nonce)
            && writeOptionBytes(dir.filePath("ob.csv"));
        if (!written) {
            std::fprintf(stderr, "cannot write the input files\n");
            return 2;
        }
    }

    const std::string cli = bench::besideThisProgram("Quillon_CLI");
    const std::string out = path("out.kpv");
    // Builds one KPV command line. firmware is either a HEX path alone or a binary path followed
    // by its load address. ramBudget adds "-rs 0x2000 -ct 0x20000000". Every case writes the same
    // output file.
    auto kpv = [&](std::vector<std::string> firmware, bool ramBudget) {
        std::vector<std::string> a = {cli, "-kpv", "-fir"};
        a.insert(a.end(), firmware.begin(), firmware.end());
        a.insert(a.end(), {"-k", path("key.bin"), "-n", path("nonce.bin"), "-v", "1", "-ob", path("ob.csv")});
        if (ramBudget)
            a.insert(a.end(), {"-rs", "0x2000", "-ct", "0x20000000"});
        a.insert(a.end(), {"-o", out});
        return a;
    };
    const std::string address = "0x08000000";
    // The record cases leave payloadBytes at 0, so they get no "x payload" column.
    std::vector<Case> cases = {
        {"kpv HEX 32 MiB", kpv({path("p32.hex")}, false), 32 * kMiB},
        {"kpv HEX 32 MiB -rs 0x2000 -ct", kpv({path("p32.hex")}, true), 32 * kMiB},
        {"kpv raw 32 MiB", kpv({path("p32.bin"), address}, false), 32 * kMiB},
        {"kpv raw 32 MiB -rs 0x2000 -ct", kpv({path("p32.bin"), address}, true), 32 * kMiB},
        {"kpv HEX 8 MiB", kpv({path("p8.hex")}, false), 8 * kMiB},
        {"kpv raw 8 MiB", kpv({path("p8.bin"), address}, false), 8 * kMiB},
        {"kpv 8,000 records", kpv({path("r8000.hex")}, false)},
        {"kpv 64,000 records", kpv({path("r64000.hex")}, false)},
        {"objcopy HEX 32 MiB", {"objcopy", "-I", "ihex", "-O", "binary", path("p32.hex"), path("objcopy.bin")},
         32 * kMiB},
    };
    // These indices must follow the order of the cases vector above, because the targets read
    // cases by them.
    enum { Hex32, Hex32Ram, Raw32, Raw32Ram, Hex8, Raw8, Records8k, Records64k, Objcopy };

#ifdef QUILLON_BENCH_BUILD_TYPE
    if (std::string(QUILLON_BENCH_BUILD_TYPE) != "Release")
        std::printf("warning: this is a %s build; measure a Release build\n", QUILLON_BENCH_BUILD_TYPE);
#endif
    std::printf("%s, %d rounds, HEX file of 32 MiB: %lld bytes\n", cli.c_str(), runs,
                static_cast<long long>(QFile(dir.filePath("p32.hex")).size()));
    // Each round runs every case once in turn, so slow phases of the machine are spread over all
    // cases rather than hitting one.
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            // Removing the previous output before each run makes every run write its file from
            // scratch.
            QFile::remove(QString::fromStdString(out));
            const bench::RunResult r = bench::runChild(c.argv);
            if (!r.ok) {
                // Prints at most the last 600 characters of the child's output. For example, 1,000
                // characters are printed from character 400.
                const std::size_t tail = std::min<std::size_t>(r.output.size(), 600);
                std::fprintf(stderr, "%s failed:\n%s\n", c.label, r.output.substr(r.output.size() - tail).c_str());
                return 1;
            }
            c.bestSeconds = std::min(c.bestSeconds, r.seconds);
            c.peakKiB = std::max(c.peakKiB, r.peakKiB);
        }
    }

    std::printf("%-32s %10s %12s %10s\n", "case", "best wall", "peak RSS", "x payload");
    for (const Case& c : cases) {
        // peakKiB / 1024 gives MiB; for example, 98,304 KiB prints as 96.0 MiB.
        std::printf("%-32s %8.3f s %8.1f MiB", c.label, c.bestSeconds, c.peakKiB / 1024.0);
        if (c.payloadBytes)
            std::printf(" %10.2f", c.peakKiB * 1024.0 / static_cast<double>(c.payloadBytes));
        std::printf("\n");
    }

    auto time = [&](int i) { return cases[static_cast<std::size_t>(i)].bestSeconds; };
    // For example, 3.0 s for HEX 32 MiB against 0.8 s for HEX 8 MiB gives 3.75, which is within
    // 4.4.
    const Target targets[] = {
        {"HEX 32 MiB time / objcopy time", time(Hex32) / time(Objcopy), 1.0 / 3.0},
        {"HEX 32 MiB peak / payload", cases[Hex32].peakKiB * 1024.0 / (32.0 * kMiB), 3.0},
        {"raw 32 MiB with / without RAM budget", time(Raw32Ram) / time(Raw32), 1.5},
        {"HEX 32 MiB / HEX 8 MiB", time(Hex32) / time(Hex8), 4.4},
        {"raw 32 MiB / raw 8 MiB", time(Raw32) / time(Raw8), 4.4},
        {"64,000 / 8,000 records", time(Records64k) / time(Records8k), 8.8},
    };
    std::printf("\n%-40s %8s %8s\n", "ratio", "value", "limit");
    bool allMet = true;
    for (const Target& t : targets) {
        const bool met = t.value <= t.limit;
        allMet = allMet && met;
        std::printf("%-40s %8.2f %8.2f %s\n", t.what, t.value, t.limit, met ? "met" : "NOT MET");
    }
    // Returns 1 when any ratio is over its limit (and, above, when a child fails) and 2 when setup
    // fails.
    return allMet ? 0 : 1;
}
