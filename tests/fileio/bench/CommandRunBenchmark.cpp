// Whole-run benchmark of the commands that handle whole images, each beside
// a yardstick that produces the same output:
//   "Quillon_CLI -sign"   beside openssl dgst -sha256 -sign, then the image,
//                         signature and footer written and synced;
//   "Quillon_CLI -zvl"    beside a one-shot Python script (same parse,
//   "Quillon_CLI -orx"    hash, AES-128-GCM and synced writes, on
//   "Quillon_CLI -gpdata" python3-cryptography: peer_oneshot.py).
//
//   command_benchmark [runs, default 5]
//
// Inputs are generated in a temporary folder. Every round runs each case
// and its yardstick one right after the other as separate processes, so
// both see the same load; the median wall time and the largest peak
// resident memory (the child's maximum resident size, its children
// included) of each case are printed. Each command also runs on a 4 KiB
// input: its peak there is the start-up cost that "above start-up" figures
// leave out. Then the ratios the commands are held to; exit status 1 when
// one is missed. The outputs of the command and of its peer are compared
// on the small inputs (the signature, being randomised, only by length).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"

namespace {

constexpr std::size_t kKiB = 1u << 10;
constexpr std::size_t kMiB = 1u << 20;
constexpr std::uint32_t kSectionAddress = 0x08000000;
constexpr std::uint32_t kSectionOffset = 0x100;

// An ELF32 ARM executable holding one loadable section ".prot" of `payload`
// at 0x08000000 (32-byte aligned at both ends) and its name table.
std::vector<std::uint8_t> makeElf(const std::vector<std::uint8_t>& payload)
{
    const char names[] = "\0.prot\0.shstrtab";
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t namesOffset = kSectionOffset + size;
    const std::uint32_t headersOffset = (namesOffset + sizeof names + 3) & ~3u;
    std::vector<std::uint8_t> elf(headersOffset + 3 * 40, 0);
    auto put16 = [&](std::size_t at, std::uint16_t v) {
        elf[at] = static_cast<std::uint8_t>(v);
        elf[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            elf[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put16(16, 2);  // executable
    put16(18, 40); // ARM
    put32(20, 1);
    put32(24, kSectionAddress);
    put32(28, 52); // program headers
    put32(32, headersOffset);
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put16(48, 3);
    put16(50, 2);
    // The one loadable program header.
    put32(52, 1);
    put32(56, kSectionOffset);
    put32(60, kSectionAddress);
    put32(64, kSectionAddress);
    put32(68, size);
    put32(72, size);
    put32(76, 5);
    put32(80, 4);
    std::copy(payload.begin(), payload.end(), elf.begin() + kSectionOffset);
    std::copy(std::begin(names), std::end(names), elf.begin() + namesOffset);
    // Section headers: the null one, ".prot", ".shstrtab".
    const std::size_t prot = headersOffset + 40;
    put32(prot, 1);
    put32(prot + 4, 1); // PROGBITS
    put32(prot + 8, 6); // alloc, exec
    put32(prot + 12, kSectionAddress);
    put32(prot + 16, kSectionOffset);
    put32(prot + 20, size);
    put32(prot + 32, 32);
    const std::size_t table = headersOffset + 80;
    put32(table, 7);
    put32(table + 4, 3); // STRTAB
    put32(table + 16, namesOffset);
    put32(table + 20, sizeof names);
    put32(table + 32, 1);
    return elf;
}

// An image of the maker's wireless devices: the payload with the
// wireless-stack marker in its last four bytes, so the footer search walks
// the whole image and the whole image is signed.
std::vector<std::uint8_t> makeSignableImage(std::vector<std::uint8_t> payload)
{
    const std::uint8_t marker[] = {0x91, 0x29, 0x37, 0x23};
    std::copy(std::begin(marker), std::end(marker), payload.end() - 4);
    return payload;
}

struct Case {
    std::string label;
    std::vector<std::string> argv;
    std::size_t payloadBytes = 0;
    std::vector<double> seconds;
    long peakKiB = 0;
};

struct Target {
    std::string what;
    double value;
    double limit;
};

QByteArray fileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    QTemporaryDir dir;
    if (!dir.isValid() || runs <= 0) {
        std::fprintf(stderr, "usage: %s [runs]\n", argv[0]);
        return 2;
    }
    auto path = [&](const std::string& name) { return dir.filePath(QString::fromStdString(name)).toStdString(); };
    const std::string cli = bench::besideThisProgram("Quillon_CLI");
    const std::string peer = bench::besideThisProgram("peer_oneshot.py");
    const std::string python = "/usr/bin/python3";
    const std::vector<std::string> environment = {"QUILLON_PERSO_KEYS=" + path("PersoAgreement.ini")};

    const std::vector<std::size_t> sizes = {4 * kKiB, 1 * kMiB, 16 * kMiB, 64 * kMiB};
    {
        const std::vector<std::uint8_t> payload = bench::makePayload(64 * kMiB);
        const std::uint8_t key[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                      0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
        const std::uint8_t nonce[12] = {0xCA, 0xFE, 0xBA, 0xBE, 0xFA, 0xCE, 0xDB, 0xAD, 0xDE, 0xCA, 0xF8, 0x88};
        const std::uint8_t version[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        // The agreement keys: a fixed scalar and, as the peer's point, the
        // curve's generator.
        const std::string agreement =
            "[Agreement]\n"
            "PrivateScalar=C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721\n"
            "PeerPoint=6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
            "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5\n";
        bool written = bench::writeFile(dir.filePath("key.bin"), key, sizeof key)
            && bench::writeFile(dir.filePath("nonce.bin"), nonce, sizeof nonce)
            && bench::writeFile(dir.filePath("sv.bin"), version, sizeof version)
            && bench::writeFile(dir.filePath("PersoAgreement.ini"), agreement.data(), agreement.size());
        for (const std::size_t size : sizes) {
            const std::string n = std::to_string(size / kKiB);
            const std::vector<std::uint8_t> part(payload.begin(), payload.begin() + static_cast<long>(size));
            const std::vector<std::uint8_t> image = makeSignableImage(part);
            const std::vector<std::uint8_t> elf = makeElf(part);
            written = written && bench::writeFile(dir.filePath(QString::fromStdString("p" + n + ".bin")), part.data(), part.size())
                && bench::writeFile(dir.filePath(QString::fromStdString("img" + n + ".bin")), image.data(), image.size())
                && bench::writeFile(dir.filePath(QString::fromStdString("fw" + n + ".elf")), elf.data(), elf.size());
        }
        const bench::RunResult signingKey =
            bench::runChild({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path("key.pem")});
        // The footer the signing command appends, for the yardstick to write.
        const std::uint8_t footer[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x40, 1, 0, 0, 0, 0x4A, 0x1D, 0xB5, 0xE2};
        written = written && signingKey.ok && bench::writeFile(dir.filePath("footer.bin"), footer, sizeof footer);
        if (!written) {
            std::fprintf(stderr, "cannot write the input files\n");
            return 2;
        }
    }

    std::vector<Case> cases;
    std::map<std::string, std::size_t> index;
    auto add = [&](const std::string& label, std::vector<std::string> argv, std::size_t payload) {
        index[label] = cases.size();
        cases.push_back({label, std::move(argv), payload, {}, 0});
    };
    for (const std::size_t size : {4 * kKiB, 1 * kMiB, 64 * kMiB}) {
        const std::string n = std::to_string(size / kKiB);
        const std::string image = path("img" + n + ".bin");
        add("sign " + n + " KiB",
            {cli, "-sign", "-bin", image, "-prvk", path("key.pem"), "-v", "1", "-o", path("signed.bin")}, size);
        const std::string yardstick = "openssl dgst -sha256 -sign '" + path("key.pem") + "' -out '" + path("sig.der")
            + "' '" + image + "' && cat '" + image + "' '" + path("sig.der") + "' '" + path("footer.bin") + "' > '"
            + path("yard.bin") + "' && sync '" + path("yard.bin") + "'";
        add("openssl sign " + n + " KiB", {"/bin/sh", "-c", yardstick}, size);
    }
    for (const std::size_t size : {4 * kKiB, 16 * kMiB, 64 * kMiB}) {
        const std::string n = std::to_string(size / kKiB);
        const std::string elf = path("fw" + n + ".elf");
        const std::string raw = path("p" + n + ".bin");
        add("zvl " + n + " KiB",
            {cli, "-zvl", "-elf", elf, "-s", ".prot", "-k", path("key.bin"), "-n", path("nonce.bin"), "-sv",
             path("sv.bin"), "-o", path("cli.zvl"), "-c", path("cli-clear.elf")},
            size);
        add("peer zvl " + n + " KiB",
            {python, peer, "zvl", elf, ".prot", path("key.bin"), path("nonce.bin"), path("sv.bin"), path("peer.zvl"),
             path("peer-clear.elf")},
            size);
        add("orx " + n + " KiB",
            {cli, "-orx", "-fir", raw, "-k", path("key.bin"), "-n", path("nonce.bin"), "-v", "1", "-oh",
             path("cli.orxh"), "-os", path("cli.orx")},
            size);
        add("peer orx " + n + " KiB",
            {python, peer, "orx", raw, path("key.bin"), path("nonce.bin"), "1", path("peer.orxh"), path("peer.orx")},
            size);
        add("gpdata " + n + " KiB", {cli, "-gpdata", raw, path("cli.gpd")}, size);
        add("peer gpdata " + n + " KiB", {python, peer, "gpdata", raw, path("peer.gpd")}, size);
    }

#ifdef QUILLON_BENCH_BUILD_TYPE
    if (std::string(QUILLON_BENCH_BUILD_TYPE) != "Release")
        std::printf("warning: this is a %s build; measure a Release build\n", QUILLON_BENCH_BUILD_TYPE);
#endif
    std::printf("%s, %d rounds\n", cli.c_str(), runs);
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            const bench::RunResult r = bench::runChild(c.argv, true, environment);
            if (!r.ok) {
                const std::size_t tail = std::min<std::size_t>(r.output.size(), 600);
                std::fprintf(stderr, "%s failed:\n%s\n", c.label.c_str(),
                             r.output.substr(r.output.size() - tail).c_str());
                return 1;
            }
            c.seconds.push_back(r.seconds);
            c.peakKiB = std::max(c.peakKiB, r.peakKiB);
        }
    }

    // The last round ran the 64 MiB cases last; the 4 KiB outputs come from
    // a run of their own.
    bool same = true;
    for (const char* command : {"zvl", "orx", "gpdata"}) {
        for (const std::string& label : {std::string(command) + " 4 KiB", std::string("peer ") + command + " 4 KiB"}) {
            if (!bench::runChild(cases[index[label]].argv, false, environment).ok)
                return 1;
        }
    }
    const std::pair<const char*, const char*> outputs[] = {{"cli.zvl", "peer.zvl"},
                                                           {"cli-clear.elf", "peer-clear.elf"},
                                                           {"cli.orxh", "peer.orxh"},
                                                           {"cli.orx", "peer.orx"},
                                                           {"cli.gpd", "peer.gpd"}};
    for (const auto& pair : outputs) {
        if (fileBytes(path(pair.first)) != fileBytes(path(pair.second))) {
            std::printf("warning: %s and %s differ\n", pair.first, pair.second);
            same = false;
        }
    }

    std::printf("%-26s %12s %12s %16s\n", "case", "median wall", "peak RSS", "above start-up");
    auto caseOf = [&](const std::string& label) -> const Case& { return cases[index.at(label)]; };
    auto time = [&](const std::string& label) { return bench::median(caseOf(label).seconds); };
    // Peak above the same program's start-up (its 4 KiB run), per payload byte.
    auto above = [&](const std::string& label, const std::string& startUp) {
        const Case& c = caseOf(label);
        return (c.peakKiB - caseOf(startUp).peakKiB) * 1024.0 / static_cast<double>(c.payloadBytes);
    };
    for (const Case& c : cases) {
        std::printf("%-26s %10.3f s %8.1f MiB", c.label.c_str(), bench::median(c.seconds), c.peakKiB / 1024.0);
        // "peer zvl 16384 KiB" starts up as "peer zvl 4 KiB".
        const std::string startUp = c.label.substr(0, c.label.rfind(' ', c.label.rfind(' ') - 1)) + " 4 KiB";
        if (c.payloadBytes >= kMiB && index.count(startUp))
            std::printf(" %12.2f x", above(c.label, startUp));
        std::printf("\n");
    }

    // Cost of one more MiB: the slope between the 16 and the 64 MiB runs.
    auto perMiB = [&](const std::string& command) {
        return (time(command + " 65536 KiB") - time(command + " 16384 KiB")) / 48.0;
    };
    std::vector<Target> targets = {
        {"sign 64 MiB / openssl yardstick", time("sign 65536 KiB") / time("openssl sign 65536 KiB"), 1.5},
        {"sign 64 MiB peak above start-up", above("sign 65536 KiB", "sign 4 KiB"), 1.5},
    };
    for (const std::string command : {"zvl", "orx", "gpdata"}) {
        for (const char* size : {"16384", "65536"}) {
            targets.push_back({command + " " + (size[0] == '1' ? "16" : "64") + " MiB peak above start-up",
                               above(command + " " + size + " KiB", command + " 4 KiB"), 2.5});
        }
        targets.push_back({command + " time per extra MiB / peer's", perMiB(command) / perMiB("peer " + command), 1.2});
    }
    std::printf("\n%-44s %8s %8s\n", "ratio", "value", "limit");
    bool allMet = same;
    for (const Target& t : targets) {
        const bool met = t.value <= t.limit;
        allMet = allMet && met;
        std::printf("%-44s %8.2f %8.2f %s\n", t.what.c_str(), t.value, t.limit, met ? "met" : "NOT MET");
    }
    std::printf("%-44s %8.2f\n", "sign 1 MiB / openssl yardstick", time("sign 1024 KiB") / time("openssl sign 1024 KiB"));
    for (const std::string command : {"zvl", "orx", "gpdata"})
        std::printf("%-44s %8.1f ms\n", (command + " ms per extra MiB (peer)").c_str(), 1000 * perMiB("peer " + command));
    return allMet ? 0 : 1;
}
