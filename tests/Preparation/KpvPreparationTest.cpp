/*
 * Tests how Preparation::KPVPreparation builds a KPV package from firmware, external files,
 * modules, key areas, ULK files and option bytes. Each test fills a Call with records and
 * settings, runs the builder, and then checks the returned bytes. It checks them either by
 * decoding with readPackage under the same key and nonce, or by rebuilding them with gcmSeal. The
 * kPackageCases table drives EdgeCases: each row's setup fills a fresh Call, and its areas
 * function gives the expected areas in order, or is null when exactly one report and an empty
 * result are expected. Further tests cover progress messages, nonce sensitivity, the 65535-area
 * limit, agreement with the public shaping steps, and that the caller's records stay untouched.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "KpvTestSupport.h"
#include "Preparation.h"

using namespace kpvtest;

namespace {

// The 16-byte key used by every row; the key-length row pops one byte to get the refused length
// 15.
const Bytes kKey = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// Bytes 8-11 near the top of their word, so the IV derivation must carry.
const Bytes kNonce = {0xca, 0xfe, 0xba, 0xbe, 0xfa, 0xce, 0xdb, 0xad, 0xfe, 0xff, 0xff, 0xff};
// Eight option bytes; every successful row expects them back as the last area, typed 'C', at
// address 0.
const Bytes kOptionBytes = {0xB4, 0xAA, 0x55, 0xF0, 0x0F, 0x01, 0x02, 0x03};
// Default token address; each P/R pair is 32 bytes per area, so successive pairs are expected at
// kToken, kToken + 32, kToken + 64 and so on.
constexpr std::uint32_t kToken = 0x20030000;

// One call of the builder with every argument named; the records it points
// at are owned by `records`.
struct Call {
    // Each field defaults to the value most rows want, so a row's setup only sets what it tests:
    // no firmware, tokens off, no RAM budget.
    FileData* firmware = nullptr;
    bool tokens = false;
    QList<FileULK*> ulks;
    FileData* optionBytes = nullptr;
    Bytes key = kKey;
    Bytes nonce = kNonce;
    // Expected back as the version byte of every decoded area, which EdgeCases compares against
    // this field.
    unsigned char version = 7;
    bool hash = false;
    QList<FileData*> modules;
    // Zero in rows that set no budget; those rows expect whole segments, unsplit, such as one
    // 0x100-byte F area.
    unsigned int ramSize = 0;
    unsigned int tokenAddress = kToken;
    FileData* skpv = nullptr;
    unsigned int deviceId = 0;
    FileData* external = nullptr;
    FileData* keyAreas = nullptr;
    QVector<ExtBinInfo> infos;

    // Owns every record made through own or addUlk, so the raw pointers in the fields above stay
    // valid for the Call's lifetime; the records live on the heap, so growing this vector does not
    // move them.
    std::vector<std::unique_ptr<FileData>> records;

    // Takes ownership and hands back the raw pointer, so a setup can store it in a field in one
    // expression.
    FileData* own(std::unique_ptr<FileData> record)
    {
        records.push_back(std::move(record));
        return records.back().get();
    }
    FileData* firmwareOf(const Segments& segments) { return firmware = own(makeRecord(segments)); }
    FileData* withOptionBytes(const Bytes& bytes = kOptionBytes)
    {
        // Option bytes go in as a CSV-typed record with one segment at address 0, matching the 'C'
        // area's expected address.
        return optionBytes = own(makeRecord({{0, bytes}}, FileTypeCsv));
    }
    // Pushing a unique_ptr<FileULK> into the FileData vector requires FileULK to derive from
    // FileData. payloadSize starts equal to the data length; the ULK row overwrites it through the
    // returned pointer to force a mismatch.
    FileULK* addUlk(std::uint32_t destination, const Bytes& payload, std::uint32_t encryptionFlag)
    {
        auto ulk = std::make_unique<FileULK>();
        ulk->segments.push_back(SegmentData::fromBytes(0, payload));
        ulk->destinationAddress = destination;
        ulk->payloadSize = static_cast<std::uint32_t>(payload.size());
        ulk->encryptionFlag = encryptionFlag;
        FileULK* raw = ulk.get();
        records.push_back(std::move(ulk));
        ulks.append(raw);
        return raw;
    }

    // Passes every field in the builder's parameter order, turning key and nonce into QByteArray.
    // The engine comes from the caller, so one engine can serve two calls, as the equal-length
    // nonce test does.
    QByteArray run(Preparation& engine)
    {
        return engine.KPVPreparation(firmware, tokens, ulks, optionBytes, toQ(key), toQ(nonce), version, hash,
                                     modules, ramSize, tokenAddress, skpv, deviceId, external, keyAreas, infos);
    }
};

// The 16-byte block an E area is expected to begin with: little-endian region, mode and key
// address, then a zero word. For instance, infoBlock(3, 1, 0x0BF00000) yields 03 00 00 00 01 00 00
// 00 00 00 F0 0B 00 00 00 00.
Bytes infoBlock(std::uint32_t region, std::uint32_t mode, std::uint32_t keyAddress)
{
    Bytes b;
    putLe32(b, region);
    putLe32(b, mode);
    putLe32(b, keyAddress);
    putLe32(b, 0);
    return b;
}

// A module image: 8 magic bytes, little-endian load address and payload size, then 32 + payload
// bytes of filler. Its total length is therefore 48 + payload; zvlModule(x, 0x40) is 112 bytes,
// the size the progress test expects for the zvl area.
Bytes zvlModule(std::uint32_t loadAddress, std::size_t payload)
{
    Bytes m = {'Z', 'V', 'L', 'M', 'A', 'G', 'I', 'C'};
    putLe32(m, loadAddress);
    putLe32(m, static_cast<std::uint32_t>(payload));
    return concat(m, pattern(16 + 16 + payload, 4));
}

// One area as the tests expect to decode it; the size field is checked against plaintext.size(),
// not stored separately.
struct AreaExpectation {
    char type;
    std::uint32_t address;
    Bytes plaintext;
};

// Token areas hold 32 bytes equal to their ASCII type letter: 0x50 for 'P' and 0x52 for anything
// else, which here is 'R'.
Bytes tokenFill(char type) { return Bytes(32, type == 'P' ? 0x50 : 0x52); }

// The fixture supplies `captured`, which collects the reports and messages the builder emits
// during a test.
class KpvPackage : public MessageCaptureTest {};

// Each row builds one package (or is refused) and states what it must hold.
struct PackageCase {
    const char* name;
    // Receives a default Call and fills it; the row's areas function is built independently, so
    // both sides must agree on the same inputs.
    std::function<void(Call&)> setup;
    // Expected areas in order; empty when the call must fail.
    std::function<std::vector<AreaExpectation>()> areas;
    // For refusals: the one report (level and text) the call must give.
    int failureLevel = 0;
    // Compared after the report text is narrowed to std::string; only read when areas is null.
    const char* failureText = nullptr;
    // Expected header protocol word: 1 by default, 2 in rows that set hash, matching the hash ? 2
    // : 1 in the byte-exact test.
    std::uint16_t protocol = 1;
};

// 0x1F00 bytes is chosen so that with a 0x2000 budget one such area, counted as 0x1F40, leaves
// room for less than 0x100 more bytes of firmware.
const Bytes kFw100 = pattern(0x100);
const Bytes kFw1F00 = pattern(0x1F00, 2);
const Bytes kExt = pattern(0x40, 5);
const Bytes kKeyArea = pattern(0x20, 6);

std::vector<AreaExpectation> tokenPair(std::uint32_t address)
{
    return {{'P', address, tokenFill('P')}, {'R', address, tokenFill('R')}};
}

// Concatenates expectation lists in order, so rows with token pairs can be written as runs of
// areas separated by tokenPair calls.
std::vector<AreaExpectation> join(std::initializer_list<std::vector<AreaExpectation>> parts)
{
    std::vector<AreaExpectation> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const PackageCase kPackageCases[] = {
    {"one 0x100-byte segment and 8 option bytes",
     [](Call& c) {
         // The simplest package: one firmware area, then the option-byte area, with no budget and
         // no tokens.
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
     },
     [] { return std::vector<AreaExpectation>{{'F', 0x08000000, kFw100}, {'C', 0, kOptionBytes}}; }},
    {"the same with hash fields",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
         c.hash = true;
     },
     [] { return std::vector<AreaExpectation>{{'F', 0x08000000, kFw100}, {'C', 0, kOptionBytes}}; }, 0, nullptr, 2},
    {"a 0x11-byte segment gives a 0x20-byte area ending in 15 x 0xFF",
     [](Call& c) {
         // 0x11 bytes are expected to be padded up to 0x20 with 0xFF: 17 bytes of data plus 15
         // bytes of padding.
         c.firmwareOf({{0x08000000, pattern(0x11)}});
         c.withOptionBytes();
     },
     [] {
         return std::vector<AreaExpectation>{{'F', 0x08000000, concat(pattern(0x11), filled(15, 0xFF))},
                                             {'C', 0, kOptionBytes}};
     }},
    {"a segment crossing 0x08100000 gives two areas",
     [](Call& c) {
         // 0x080FFF00 + 0x200 runs past 0x08100000, so the segment is expected to split there into
         // two 0x100-byte areas, each keeping its own address.
         c.firmwareOf({{0x080FFF00, pattern(0x200)}});
         c.withOptionBytes();
     },
     [] {
         return std::vector<AreaExpectation>{{'F', 0x080FFF00, slice(pattern(0x200), 0, 0x100)},
                                             {'F', 0x08100000, slice(pattern(0x200), 0x100, 0x100)},
                                             {'C', 0, kOptionBytes}};
     }},
    {"tokens with RAM 0x2000: F, P, R, F, C",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw1F00}, {0x08004000, kFw100}});
         c.withOptionBytes();
         c.tokens = true;
         // Each area counts its size plus 0x40 against the budget. 0x1F00 gives 0x1F40, and the
         // next 0x100 area adds 0x140, reaching 0x2080, over 0x2000, so a P/R pair must come
         // before it.
         c.ramSize = 0x2000;
     },
     [] {
         return join({{{'F', 0x08000000, kFw1F00}},
                      tokenPair(kToken),
                      {{'F', 0x08004000, kFw100}, {'C', 0, kOptionBytes}}});
     }},
    {"a following pair uses the token address + 32",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw1F00}, {0x08002000, kFw1F00}, {0x08004000, kFw100}});
         c.withOptionBytes();
         c.tokens = true;
         c.ramSize = 0x2000;
     },
     [] {
         return join({{{'F', 0x08000000, kFw1F00}},
                      tokenPair(kToken),
                      {{'F', 0x08002000, kFw1F00}},
                      tokenPair(kToken + 32),
                      {{'F', 0x08004000, kFw100}, {'C', 0, kOptionBytes}}});
     }},
    {"KPVx with tokens and no RAM size: P, R, E, P, R after the F and K areas",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}}));
         // ExtBinInfo fields are start address, region, mode and key address, in that order; this
         // entry reappears as infoBlock(3, 1, 0x0BF00000) at the head of the E area.
         c.infos = {{0x90000000, 3, 1, 0x0BF00000}};
         c.keyAreas = c.own(makeRecord({{0x0BF00000, kKeyArea}}, FileTypeCsv));
         c.withOptionBytes();
         c.tokens = true;
     },
     [] {
         return join({{{'F', 0x08000000, kFw100}, {'K', 0x0BF00000, kKeyArea}},
                      tokenPair(kToken),
                      {{'E', 0x90000000, concat(infoBlock(3, 1, 0x0BF00000), kExt)}},
                      tokenPair(kToken + 32),
                      {{'C', 0, kOptionBytes}}});
     }},
    {"tokens with RAM and external files: a pair before every E area, one after the last, whose size restarts the count",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, pattern(0x180, 5)},
                                        {0x90100000, pattern(0x20, 6)},
                                        {0x90200000, pattern(0x20, 7)}}));
         // One description per segment start; each E area is expected to carry its own block, and
         // the pair addresses keep advancing by 32.
         c.infos = {{0x90000000, 1, 0, 0x0BF00000}, {0x90100000, 2, 1, 0x0BF00010}, {0x90200000, 3, 2, 0x0BF00020}};
         c.modules.append(c.own(makeRecord({{0, zvlModule(0x08040000, 0x120)}}, FileTypeZvl)));
         c.modules.append(c.own(makeRecord({{0, zvlModule(0x08060000, 0)}}, FileTypeZvl)));
         c.withOptionBytes();
         c.tokens = true;
         c.ramSize = 0x200;
     },
     [] {
         // T: F 0x140; the first E (0x190) exceeds, T = 0x1D0; the second
         // (0x30) exceeds, T = 0x70; the third fits (T = 0xE0) and still
         // gets a pair; the pair after it sets T = 0x70; the first module
         // (0x150) brings T to exactly 0x200, which does not exceed; the
         // second module (0x30) does.
         return join({{{'F', 0x08000000, kFw100}},
                      tokenPair(kToken),
                      {{'E', 0x90000000, concat(infoBlock(1, 0, 0x0BF00000), pattern(0x180, 5))}},
                      tokenPair(kToken + 32),
                      {{'E', 0x90100000, concat(infoBlock(2, 1, 0x0BF00010), pattern(0x20, 6))}},
                      tokenPair(kToken + 64),
                      {{'E', 0x90200000, concat(infoBlock(3, 2, 0x0BF00020), pattern(0x20, 7))}},
                      tokenPair(kToken + 96),
                      {{'M', 0x08040000, zvlModule(0x08040000, 0x120)}},
                      tokenPair(kToken + 128),
                      {{'M', 0x08060000, zvlModule(0x08060000, 0)}, {'C', 0, kOptionBytes}}});
     }},
    {"RAM size 95 is not enough",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
         // 95 is refused while 96 works, so the split size is the budget less 64; 96 leaves
         // 32-byte pieces.
         c.ramSize = 95;
     },
     nullptr, Error, "Error: Not enough RAM size"},
    {"RAM size 96 gives pieces of at most 32 bytes",
     [](Call& c) {
         c.firmwareOf({{0x08000000, pattern(0x50)}});
         c.withOptionBytes();
         // 0x50 bytes in 32-byte pieces gives 32, 32 and 16, at 0x08000000, 0x08000020 and
         // 0x08000040.
         c.ramSize = 96;
     },
     [] {
         const Bytes fw = pattern(0x50);
         return std::vector<AreaExpectation>{{'F', 0x08000000, slice(fw, 0, 32)},
                                             {'F', 0x08000020, slice(fw, 32, 32)},
                                             {'F', 0x08000040, slice(fw, 64, 16)},
                                             {'C', 0, kOptionBytes}};
     }},
    // Its areas would begin with firmware bytes where the device reads the
    // block.
    {"an external file without external-flash values is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         // The external record has segments but no infos entry, so the single refusal names the
         // segment's start address.
         c.external = c.own(makeRecord({{0x90000000, kExt}}, FileTypeIntelHex));
         c.withOptionBytes();
     },
     nullptr, Error,
     "Error: The external firmware at 0x90000000 has no region information (region number, region mode and key "
     "address)"},
    {"an external file whose values describe another start is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}}, FileTypeIntelHex));
         // Matching is by exact start address; 0x90000010 does not cover a segment that starts at
         // 0x90000000, so this row is refused with the same text as having no entry.
         c.infos = {{0x90000010, 1, 0, 0x0BF00000}};
         c.withOptionBytes();
     },
     nullptr, Error,
     "Error: The external firmware at 0x90000000 has no region information (region number, region mode and key "
     "address)"},
    {"an external HEX file with its values: its area begins with its block",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}}, FileTypeIntelHex));
         // The HEX-typed record from the first refusal is accepted once a matching description
         // exists.
         c.infos = {{0x90000000, 5, 3, 0x0BF00020}};
         c.withOptionBytes();
     },
     [] {
         return std::vector<AreaExpectation>{{'F', 0x08000000, kFw100},
                                             {'E', 0x90000000, concat(infoBlock(5, 3, 0x0BF00020), kExt)},
                                             {'C', 0, kOptionBytes}};
     }},
    {"each E area carries the block of the file it comes from",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}, {0x90100000, pattern(0x40, 8)}}));
         // Listed against address order, and with an entry that matches no
         // segment: matching goes by start address.
         c.infos = {{0x90100000, 2, 3, 0x0BF00100}, {0x91000000, 7, 7, 7}, {0x90000000, 1, 0, 0x0BF00000}};
         c.withOptionBytes();
         // The E pieces are 48 bytes because the 16-byte block is counted inside each 64-byte
         // area, and every piece repeats its file's block.
         c.ramSize = 128; // 64 bytes per area: 48 of firmware after the block
     },
     [] {
         const Bytes a = infoBlock(1, 0, 0x0BF00000), b = infoBlock(2, 3, 0x0BF00100);
         const Bytes second = pattern(0x40, 8);
         return std::vector<AreaExpectation>{{'F', 0x08000000, slice(kFw100, 0, 64)},
                                             {'F', 0x08000040, slice(kFw100, 64, 64)},
                                             {'F', 0x08000080, slice(kFw100, 128, 64)},
                                             {'F', 0x080000C0, slice(kFw100, 192, 64)},
                                             {'E', 0x90000000, concat(a, slice(kExt, 0, 48))},
                                             {'E', 0x90000030, concat(a, slice(kExt, 48, 16))},
                                             {'E', 0x90100000, concat(b, slice(second, 0, 48))},
                                             {'E', 0x90100030, concat(b, slice(second, 48, 16))},
                                             {'C', 0, kOptionBytes}};
     }},
    {"segments that know their file take its block even where the files interleave",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         // As the merge leaves them: file 0 has segments on both sides of
         // file 1's single segment.
         auto external = makeRecord({{0x90000000, kExt}, {0x90001000, pattern(0x20, 4)}, {0x90002000, pattern(0x10, 5)}});
         // sourceFile ties a segment to a file. Segment 2 belongs to file 0, and its E area is
         // expected to carry file 0's block even though no description starts at 0x90002000.
         external->segments[0].sourceFile = 0;
         external->segments[1].sourceFile = 1;
         external->segments[2].sourceFile = 0;
         c.external = c.own(std::move(external));
         c.infos = {{0x90000000, 1, 0, 0x0BF00000}, {0x90001000, 2, 3, 0x0BF00100}};
         c.withOptionBytes();
     },
     [] {
         const Bytes a = infoBlock(1, 0, 0x0BF00000), b = infoBlock(2, 3, 0x0BF00100);
         return std::vector<AreaExpectation>{{'F', 0x08000000, kFw100},
                                             {'E', 0x90000000, concat(a, kExt)},
                                             {'E', 0x90001000, concat(b, pattern(0x20, 4))},
                                             {'E', 0x90002000, concat(a, pattern(0x10, 5))},
                                             {'C', 0, kOptionBytes}};
     }},
    {"a file without a block among files with one is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         auto external = makeRecord({{0x90000000, kExt}, {0x90001000, pattern(0x20, 4)}});
         external->segments[0].sourceFile = 0;
         external->segments[1].sourceFile = 1;
         c.external = c.own(std::move(external));
         // Only file 0's start has a description, so file 1's segment at 0x90001000 is the one
         // refused.
         c.infos = {{0x90000000, 1, 0, 0x0BF00000}};
         c.withOptionBytes();
     },
     nullptr, Error,
     "Error: The external firmware at 0x90001000 has no region information while other external firmware files have "
     "it"},
    {"of two descriptions of one start address the first is used",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}}));
         // Both entries start at 0x90000000; the expected block is built from the first (4, 2,
         // 0x0BF00040).
         c.infos = {{0x90000000, 4, 2, 0x0BF00040}, {0x90000000, 6, 1, 0x0BF00080}};
         c.withOptionBytes();
     },
     [] {
         return std::vector<AreaExpectation>{{'F', 0x08000000, kFw100},
                                             {'E', 0x90000000, concat(infoBlock(4, 2, 0x0BF00040), kExt)},
                                             {'C', 0, kOptionBytes}};
     }},
    {"an external split limit of 16 bytes is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.external = c.own(makeRecord({{0x90000000, kExt}}));
         // A budget of 96 gives 32-byte pieces, and an E piece loses 16 of them to its block,
         // leaving 16. That limit is refused with the same RAM message as a budget of 95.
         c.infos = {{0x90000000, 1, 0, 0}};
         c.withOptionBytes();
         c.ramSize = 96;
     },
     nullptr, Error, "Error: Not enough RAM size"},
    {"K, M and S areas with their addresses; modules count towards the RAM budget",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw1F00}});
         c.keyAreas = c.own(makeRecord({{0x0BF00000, kKeyArea}}, FileTypeCsv));
         c.modules.append(c.own(makeRecord({{0, zvlModule(0x08040000, 0x40)}}, FileTypeZvl)));
         // A relocatable module takes the address given for its segment.
         c.modules.append(c.own(makeRecord({{0x08060000, zvlModule(0, 0x20)}}, FileTypeZvl)));
         // A null entry in the module list is expected to be skipped, since it adds no area.
         c.modules.append(nullptr);
         // The SKPV record is expected as an 'S' area after the modules and before the option
         // bytes.
         c.skpv = c.own(makeRecord({{0x0C000000, pattern(0x30, 9)}}, FileTypeGdx));
         c.withOptionBytes();
         c.tokens = true;
         c.ramSize = 0x2000;
     },
     [] {
         // T: 0x1F40 after F, 0x1FF0 after the first module, then 0x2080
         // exceeds the budget before the second.
         return join({{{'F', 0x08000000, kFw1F00},
                       {'K', 0x0BF00000, kKeyArea},
                       {'M', 0x08040000, zvlModule(0x08040000, 0x40)}},
                      tokenPair(kToken),
                      {{'M', 0x08060000, zvlModule(0, 0x20)},
                       {'S', 0x0C000000, pattern(0x30, 9)},
                       {'C', 0, kOptionBytes}}});
     }},
    {"key areas without firmware follow the ULK areas; modules need firmware",
     [](Call& c) {
         // No firmware is set, so the module is expected to give no area while the key area still
         // appears; hash makes the protocol 2.
         c.keyAreas = c.own(makeRecord({{0x0BF00000, kKeyArea}}, FileTypeCsv));
         c.modules.append(c.own(makeRecord({{0, zvlModule(0x08040000, 0x40)}}, FileTypeZvl)));
         c.withOptionBytes();
         c.hash = true;
     },
     [] { return std::vector<AreaExpectation>{{'K', 0x0BF00000, kKeyArea}, {'C', 0, kOptionBytes}}; }, 0, nullptr,
     2},
    {"an empty firmware record yields no firmware area",
     [](Call& c) {
         // A record with no segments: only the option-byte area is expected, and no report.
         c.firmware = c.own(std::make_unique<FileData>());
         c.withOptionBytes();
     },
     [] { return std::vector<AreaExpectation>{{'C', 0, kOptionBytes}}; }},
    {"option bytes missing",
     [](Call& c) { c.firmwareOf({{0x08000000, kFw100}}); },
     nullptr, Warning, "Warning: An option bytes configuration csv file is mandatory for KPV application"},
    {"option bytes missing with a ULK file: reported before the ULK area",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         // With option bytes missing, the warning is the only report, so the builder must stop
         // before it processes the ULK.
         c.addUlk(0x0BF90000, pattern(0x20), 1);
     },
     nullptr, Warning, "Warning: An option bytes configuration csv file is mandatory for KPV application"},
    {"a key of 15 bytes is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
         // Removing one byte leaves 15, which the error text reports.
         c.key.pop_back();
     },
     nullptr, Error, "Error: The key must be 16 bytes long (found 15)"},
    {"a nonce of 16 bytes is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
         // Appending four bytes gives 16, which the error text reports.
         c.nonce = concat(c.nonce, {1, 2, 3, 4});
     },
     nullptr, Error, "Error: The nonce must be 12 bytes long (found 16)"},
    {"a ULK file whose payload size differs from its data is refused",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         c.withOptionBytes();
         // payloadSize becomes 64 while the segment holds 32 bytes; the message names both
         // numbers.
         c.addUlk(0x0BF90000, pattern(0x20), 1)->payloadSize = 0x40;
     },
     nullptr, Error, "Error: The ULK key file payload size 64 differs from the size of its data 32"},
    {"an area whose plaintext cannot be encrypted is reported with its index",
     [](Call& c) {
         c.firmwareOf({{0x08000000, kFw100}});
         // A key-areas segment that claims bytes it does not hold.
         auto keyAreas = std::make_unique<FileData>(FileTypeCsv);
         // The segment claims 0x20 bytes but has no buffer; it becomes area 2, right after the
         // single firmware area, hence the index in the message.
         SegmentData broken;
         broken.address = 0x0BF00000;
         broken.size = 0x20;
         keyAreas->segments.push_back(broken);
         c.keyAreas = c.own(std::move(keyAreas));
         c.withOptionBytes();
     },
     nullptr, Error, "Error: Encryption failed at area 2"},
    {"more than 65535 areas are refused",
     [](Call& c) {
         // 32-byte pieces: 65535 firmware areas and the option-byte area.
         c.firmwareOf({{0x08000000, pattern(65535u * 32)}});
         c.withOptionBytes();
         // A budget of 96 means 32-byte pieces: 65535 firmware pieces plus the option bytes makes
         // 65536 areas, one over the limit.
         c.ramSize = 96;
     },
     nullptr, Error, "Error: Too many areas: the package would need 65536 areas, at most 65535 are possible"},
};

TEST_F(KpvPackage, EdgeCases)
{
    // Rows run in one test, so each gets its own trace name, Call and engine.
    for (const PackageCase& row : kPackageCases) {
        SCOPED_TRACE(row.name);
        // `captured` persists across rows of this test, so clearing it keeps one row's reports
        // from counting against the next.
        captured.clear();
        Call call;
        row.setup(call);
        Preparation engine;
        const QByteArray result = call.run(engine);
        // A refusal must return an empty array and exactly one report, and must never reach the
        // finished message.
        if (!row.areas) {
            EXPECT_TRUE(result.isEmpty());
            ASSERT_EQ(captured.reports().size(), 1u);
            EXPECT_EQ(captured.reports()[0].level, row.failureLevel);
            EXPECT_EQ(narrow(captured.reports()[0].text), row.failureText);
            EXPECT_FALSE(captured.logged(Verbose3, L"KPV preparation finished"));
            continue;
        }
        const auto reports = captured.reports();
        // A successful row must not report anything; the first report's text is printed to explain
        // a failure.
        EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : narrow(reports[0].text));
        const DecodedPackage package = readPackage(result, call.key, call.nonce);
        EXPECT_EQ(package.protocol, row.protocol);
        const std::vector<AreaExpectation> expected = row.areas();
        // On a count mismatch the decoded type letters are printed, which shows where the expected
        // order went wrong.
        ASSERT_EQ(package.areas.size(), expected.size()) << package.types();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "area " << i + 1 << " " << expected[i].type);
            const DecodedArea& a = package.areas[i];
            EXPECT_EQ(a.type, expected[i].type);
            EXPECT_EQ(a.version, call.version);
            EXPECT_EQ(a.address, expected[i].address);
            EXPECT_EQ(a.size, expected[i].plaintext.size());
            EXPECT_EQ(toBytes(a.plaintext), expected[i].plaintext);
        }
    }
}

// The smallest package, rebuilt here byte by byte with OpenSSL.
TEST_F(KpvPackage, SmallestPackageIsByteExact)
{
    for (bool hash : {false, true}) {
        SCOPED_TRACE(hash ? "with hash" : "without hash");
        Call call;
        call.firmwareOf({{0x08000000, kFw100}});
        call.withOptionBytes();
        call.hash = hash;
        Preparation engine;
        const QByteArray result = call.run(engine);

        const QByteArray key = toQ(kKey), nonce = toQ(kNonce);
        // Header: magic, protocol word (2 with hash, 1 without) and area count 2. Its tag is a GCM
        // seal with the header as associated data and no plaintext.
        Bytes expected = {'K', 'P', 'V', 'M', 'A', 'G', 'I', 'C'};
        putLe16(expected, hash ? 2 : 1);
        putLe16(expected, 2);
        expected = concat(expected, toBytes(gcmSeal(key, nonce, toQ(expected), {}).tag));
        const struct {
            char type;
            std::uint32_t address;
            Bytes plaintext;
        } areas[] = {{'F', 0x08000000, kFw100}, {'C', 0, kOptionBytes}};
        std::uint16_t index = 1;
        for (const auto& area : areas) {
            // Area header: type, version 7, 16-bit index starting at 1, little-endian size and
            // address, then the constant 2. That makes 14 bytes, plus the first 16 bytes of the
            // plaintext's SHA-256 when hash is on.
            Bytes header = {static_cast<std::uint8_t>(area.type), 7};
            putLe16(header, index);
            putLe32(header, static_cast<std::uint32_t>(area.plaintext.size()));
            putLe32(header, area.address);
            putLe16(header, 2);
            if (hash)
                header = concat(header, toBytes(sha256(toQ(area.plaintext)).left(16)));
            // Each area is sealed with an IV that areaIv derives from the nonce and the area
            // index, and its header is authenticated as associated data.
            const GcmSealed sealed = gcmSeal(key, areaIv(nonce, index), toQ(header), toQ(area.plaintext));
            expected = concat(concat(concat(expected, header), toBytes(sealed.tag)), toBytes(sealed.ciphertext));
            ++index;
        }
        // 28 header bytes, plus 14 + 16 + 256 for F and 14 + 16 + 8 for C, gives 352; two 16-byte
        // hashes bring it to 384.
        EXPECT_EQ(expected.size(), hash ? 384u : 352u);
        EXPECT_EQ(toBytes(result), expected);
    }
}

TEST_F(KpvPackage, ProgressMessages)
{
    Call call;
    call.firmwareOf({{0x08000000, kFw1F00}, {0x08004000, kFw100}});
    call.modules.append(call.own(makeRecord({{0, zvlModule(0x08040000, 0x40)}}, FileTypeZvl)));
    call.withOptionBytes();
    // Same inputs as the tokens row, plus one module, so the pair occupies areas 2 and 3.
    call.tokens = true;
    call.ramSize = 0x2000;
    Preparation engine;
    ASSERT_FALSE(call.run(engine).isEmpty());
    std::vector<std::string> texts;
    for (const CapturedMessage& m : captured.messages()) {
        EXPECT_EQ(m.level, Verbose3) << narrow(m.text);
        texts.push_back(narrow(m.text));
    }
    // The token areas 2 and 3 produce no progress line. The module counts 0x70 + 0x40 against a
    // budget at 0x140 after the second F, so no second pair is needed and it becomes area 5.
    const std::vector<std::string> expected = {
        "KPV preparation started",
        "Area 1 prepared with size 7936 : firmware area",
        "Area 4 prepared with size 256 : firmware area",
        "Area 5 prepared with size 112 : zvl area",
        "Area 6 prepared with size 8 : option bytes area",
        "KPV header prepared",
        "KPV preparation finished",
    };
    EXPECT_EQ(texts, expected);
}

TEST_F(KpvPackage, AnotherNonceChangesEveryCiphertextAndTag)
{
    auto build = [](const Bytes& nonce) {
        Call call;
        call.firmwareOf({{0x08000000, kFw100}, {0x08010000, pattern(0x40)}});
        call.withOptionBytes();
        call.nonce = nonce;
        Preparation engine;
        return readPackage(call.run(engine), call.key, nonce);
    };
    Bytes other = kNonce;
    // Flips one bit of the last nonce byte; the three areas (two F, one C) must keep their
    // plaintexts while every tag changes.
    other[11] ^= 0x40;
    const DecodedPackage first = build(kNonce), second = build(other);
    ASSERT_EQ(first.areas.size(), second.areas.size());
    ASSERT_EQ(first.areas.size(), 3u);
    for (std::size_t i = 0; i < first.areas.size(); ++i) {
        EXPECT_EQ(first.areas[i].plaintext, second.areas[i].plaintext);
        EXPECT_NE(first.areas[i].tag, second.areas[i].tag);
    }
}

TEST_F(KpvPackage, AnotherNonceGivesAnEqualLengthPackageWithOtherBytes)
{
    Call a, b;
    a.firmwareOf({{0x08000000, kFw100}});
    a.withOptionBytes();
    b.firmwareOf({{0x08000000, kFw100}});
    b.withOptionBytes();
    // Flips one bit of the first nonce byte; the same engine builds both packages, so it must
    // carry no state from one call to the next.
    b.nonce[0] ^= 1;
    Preparation engine;
    const Bytes pa = toBytes(a.run(engine)), pb = toBytes(b.run(engine));
    ASSERT_EQ(pa.size(), pb.size());
    // Header tag, then each area's tag and ciphertext differ.
    EXPECT_NE(slice(pa, 12, 16), slice(pb, 12, 16));
    // The first area's tag and ciphertext begin after its 14-byte header, at 28 + 14, and span 16
    // + 0x100 bytes.
    EXPECT_NE(slice(pa, 28 + 14, 16 + 0x100), slice(pb, 28 + 14, 16 + 0x100));
    // The second area starts at 28 + 14 + 16 + 0x100, which is 28 + 30 + 0x100; after its header
    // come a 16-byte tag and 8 bytes of ciphertext.
    EXPECT_NE(slice(pa, 28 + 30 + 0x100 + 14, 16 + 8), slice(pb, 28 + 30 + 0x100 + 14, 16 + 8));
}

// A package right at the 16-bit limit is still built, and its last areas
// carry indexes that a wrapping counter would have repeated.
TEST_F(KpvPackage, SixtyFiveThousandFiveHundredThirtyFiveAreasAreAccepted)
{
    Call call;
    // 65534 pieces of 32 bytes plus the option bytes makes exactly 65535 areas. areas[65533] is
    // the last firmware piece, at offset 65533 * 32.
    const Bytes fw = pattern(65534u * 32);
    call.firmwareOf({{0x08000000, fw}});
    call.withOptionBytes();
    call.ramSize = 96;
    Preparation engine;
    const DecodedPackage p = readPackage(call.run(engine), call.key, call.nonce);
    ASSERT_EQ(p.areas.size(), 65535u);
    EXPECT_EQ(p.count, 65535u);
    EXPECT_EQ(p.areas.back().type, 'C');
    EXPECT_EQ(toBytes(p.areas[65533].plaintext), slice(fw, 65533u * 32, 32));
}

// The plaintexts are the firmware as the public shaping steps leave it.
TEST_F(KpvPackage, PlaintextsAreTheShapedFirmware)
{
    // Sizes 0x123 and 0x1801 are not aligned, and the second segment runs from 0x080FF000 across
    // 0x08100000, so alignment, bank split and size split all take effect.
    const Segments input = {
        {0x08000000, pattern(0x123)}, {0x080FF000, pattern(0x1801, 2)}, {0x08200000, pattern(0x40, 3)}};
    Call call;
    call.firmwareOf(input);
    call.withOptionBytes();
    call.ramSize = 0x800;
    call.tokens = true;
    call.hash = true;
    Preparation engine;
    const DecodedPackage p = readPackage(call.run(engine), call.key, call.nonce);

    auto shaped = makeRecord(input);
    Preparation shaper;
    // Alignment, bank split at 0x08100000 and a maximum piece size of the budget less 64, applied
    // in that order, must reproduce the F areas exactly.
    ASSERT_TRUE(shaper.fixFirmwareAlignment(shaped.get()));
    shaper.adaptFirmwareToFlashBank(shaped.get(), 0x08100000);
    ASSERT_TRUE(shaper.adaptFirmwareToMaxSize(shaped.get(), 0x800 - 64, {}));

    Segments fromPackage;
    for (const DecodedArea& a : p.areas) {
        if (a.type == 'F')
            fromPackage.push_back({a.address, toBytes(a.plaintext)});
        if (a.type == 'P' || a.type == 'R') {
            EXPECT_EQ(toBytes(a.plaintext), tokenFill(a.type));
        }
    }
    const Segments expected = segmentsOf(*shaped);
    ASSERT_EQ(fromPackage.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fromPackage[i].address, expected[i].address);
        EXPECT_EQ(fromPackage[i].bytes, expected[i].bytes);
    }
}

struct SegmentSnapshot {
    std::uint32_t address;
    std::uint32_t size;
    // The buffer pointer is kept separately from the contents copy, so a replaced buffer is caught
    // even when its bytes are equal.
    const ByteBuffer* buffer;
    std::size_t offset;
    ByteBuffer contents;
};

std::vector<SegmentSnapshot> snapshot(const FileData& record)
{
    std::vector<SegmentSnapshot> out;
    for (const SegmentData& s : record.segments)
        out.push_back({s.address, s.size, s.buffer.get(), s.offset, s.buffer ? *s.buffer : ByteBuffer()});
    return out;
}

void expectSame(const std::vector<SegmentSnapshot>& before, const FileData& record)
{
    const auto after = snapshot(record);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].address, after[i].address);
        EXPECT_EQ(before[i].size, after[i].size);
        EXPECT_EQ(before[i].buffer, after[i].buffer);
        EXPECT_EQ(before[i].offset, after[i].offset);
        EXPECT_EQ(before[i].contents, after[i].contents);
    }
}

TEST_F(KpvPackage, CallerRecordsAreLeftAsTheyWere)
{
    // A merged internal record whose odd-sized segments view one loaded
    // buffer, crossing the bank boundary; an external record that needs
    // blocks and splitting; modules, key areas and SKPV.
    auto loaded = std::make_shared<ByteBuffer>(pattern(0x3000));
    Call call;
    auto merged = std::make_unique<FileData>();
    // Both segments view the same shared buffer. The first, 0x1001 bytes from 0x080FF800, crosses
    // 0x08100000, and the second continues at offset 0x1001.
    merged->segments = {viewOf(loaded, 0x080FF800, 0, 0x1001), viewOf(loaded, 0x08102000, 0x1001, 0x7FF)};
    call.firmware = call.own(std::move(merged));
    call.external = call.own(makeRecord({{0x90000000, pattern(0x301)}}));
    call.infos = {{0x90000000, 1, 2, 3}};
    call.keyAreas = call.own(makeRecord({{0x0BF00000, pattern(0x11)}}, FileTypeCsv));
    call.modules.append(call.own(makeRecord({{0, zvlModule(0x08040000, 0x33)}}, FileTypeZvl)));
    call.skpv = call.own(makeRecord({{0x0C000000, pattern(0x21)}}, FileTypeGdx));
    call.withOptionBytes();
    call.ramSize = 0x200;
    call.tokens = true;

    std::vector<std::vector<SegmentSnapshot>> before;
    for (const auto& r : call.records)
        before.push_back(snapshot(*r));
    const ByteBuffer loadedBefore = *loaded;
    // After the call the shared buffer's use count must be unchanged, so the builder may keep no
    // reference to the caller's buffer.
    const long viewersBefore = loaded.use_count();

    Preparation engine;
    const DecodedPackage p = readPackage(call.run(engine), call.key, call.nonce);
    EXPECT_TRUE(p.error.empty()) << p.error;
    // More than ten areas shows that splitting, token pairs and the extra area kinds all took
    // effect before the records are compared.
    EXPECT_GT(p.areas.size(), 10u);
    for (std::size_t i = 0; i < call.records.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "record " << i);
        expectSame(before[i], *call.records[i]);
    }
    EXPECT_EQ(*loaded, loadedBefore);
    EXPECT_EQ(loaded.use_count(), viewersBefore);
}

} // namespace
