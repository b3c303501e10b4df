// The KPV and KPVx command run as a black box: packages it makes are
// decrypted and authenticated with OpenSSL directly; refusals end with their
// message, exit code 1 and no output file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "CliHarness.h"
#include "OtherUser.h"
#include "ElfFixtures.h"
#include "IntelHexRecord.h"
#include "PackageDecoder.h"
#include "SRecordText.h"
#include "UserLocale.h"

namespace {

// Sixteen bytes, the size the command requires of a key file: k15.bin, one byte shorter, is
// refused with "expected to be 16 (found 15)". decode() opens packages with this key unless a test
// passes another.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// A second key of valid size, used only to show that the last -k option wins: a package made with
// it decodes only when decode() is given this key.
const QByteArray kOtherKey = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
// Twelve bytes, the nonce size the command accepts. n16.bin appends four characters to it to make
// the 16-byte file that is refused. decode() always passes this nonce, so every package here must
// be made with nonce.bin.
const QByteArray kNonce = QByteArray::fromHex("a1a2a3a4a5a6a7a8fffffffe");

// `data` padded with 0xFF to a multiple of 16 bytes.
QByteArray padded16(QByteArray data)
{
    // The loop pads up to the next multiple and leaves whole blocks alone. 0x50 bytes stay as they
    // are, 0x24 (36) bytes gain 12 bytes of 0xFF to reach 48, and an empty array stays empty.
    while (data.size() % 16 != 0)
        data.append('\xFF');
    return data;
}

// Gives repeatable bytes of any length whose value steps by 13 per index and wraps at 256, so
// different seeds give different contents. For example, pattern(3, 1) is 01 0E 1B.
QByteArray pattern(int size, int seed)
{
    QByteArray b;
    for (int i = 0; i < size; ++i)
        b.append(static_cast<char>((i * 13 + seed) & 0xFF));
    return b;
}

// Each value becomes four little-endian bytes, in the order given. For example, words({0x100,
// 0x90000000}) is 00 01 00 00 00 00 00 90, the plaintext the key-area test expects.
QByteArray words(std::initializer_list<std::uint32_t> values)
{
    QByteArray b;
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b;
}

// A ZVL module file as the module builder lays it out; only its header
// matters to the command.
QByteArray zvlModule(std::uint32_t address, int payload)
{
    // The bytes are an 8-byte magic, the load address and payload size as words, and two 16-byte
    // filler blocks before the payload. zvlModule(0, 8) is therefore 8 + 8 + 16 + 16 + 8 = 56
    // bytes, the size the relocation refusals report. An address of 0 marks the module as one that
    // needs an address on the command line.
    return "ZVLMAGIC" + words({address, static_cast<std::uint32_t>(payload)}) + QByteArray(16, 't')
           + QByteArray(16, 's') + pattern(payload, 9);
}

// 0x50 bytes, a whole number of 16-byte blocks, so padded16 leaves it unchanged. Under a 96-byte
// RAM budget it splits into pieces of 0x20, 0x20 and 0x10 bytes.
const QByteArray kFirmware = pattern(0x50, 1);
// 0x24 bytes, not a multiple of 16, so every area built from it carries 12 bytes of 0xFF padding
// after the data.
const QByteArray kExternal = pattern(0x24, 2);
// The values of ob.csv, in file order, as little-endian words. This is the plaintext expected of
// the C area when ob.csv is the option-byte file in effect.
const QByteArray kOptionWords = words({0x1FEFF8AA, 0x08000080, 0x0BF90000, 0, 0x7F00, 0, 0x7F, 0x7F, 0x7F00});
// The three values of ob2.csv, expected when that file is the last -ob option on the line.
const QByteArray kOtherOptionWords = words({1, 2, 3});

// Each test gets a fresh temporary folder holding every input file, and the command runs with that
// folder as its working directory. Every file argument is therefore a bare relative name, and the
// "out*" listings only see what this one test produced.
class KpvCommand : public ::testing::Test {
protected:
    // Writes all fixtures before each test, even those the test does not use. This lets any
    // refusal case name any of them, and lets later tests overwrite a fixture such as far.hex with
    // a file of their own.
    void SetUp() override
    {
        // QTemporaryDir can fail to create its folder. Nothing written afterwards would land
        // anywhere, so the test stops here.
        ASSERT_TRUE(folder.isValid());
        write("fw.bin", kFirmware);
        // fw.hex carries fw.bin's bytes at 0x08000000, the address the raw form is given on the
        // command line in the address-base tests, so both forms should give the same F area.
        write("fw.hex", intelHex(0x08000000, kFirmware));
        // low.hex covers 0x08000040 to 0x0800005F, which overlaps the last 16 bytes of fw.hex (up
        // to 0x0800004F). Given as a second -fir file it is refused for the overlap. Given as an
        // extra value after fw.hex, it leaves the package unchanged.
        write("low.hex", intelHex(0x08000040, pattern(0x20, 3)));
        // The external files sit at 0x90000000, 0x90010000 and 0x90030000, and ext.bin is placed
        // at 0x90020000 from the command line. Used together, their E areas therefore come out in
        // the order HEX, S-record, raw, ELF, whatever their order on the line.
        write("ext.hex", intelHex(0x90000000, kExternal));
        // The same bytes as ext.hex but with no address in the file: the -firx option must give
        // the start address in front of the region values.
        write("ext.bin", kExternal);
        // 0x30 bytes, a multiple of 16, so the expected E area holds the data with no padding.
        write("ext.s19", sRecords(0x90010000, pattern(0x30, 4)));
        // 0x40 bytes, again a multiple of 16, so its E area is the block followed by the data
        // exactly.
        write("ext.elf", oneSegmentElf(0x90030000, pattern(0x40, 5), 0x40));
        write("key.bin", kKey);
        write("other-key.bin", kOtherKey);
        // One byte short of a key, for the size refusal.
        write("k15.bin", kKey.left(15));
        write("nonce.bin", kNonce);
        // Twelve bytes of nonce plus four characters makes 16 bytes, which is too long.
        write("n16.bin", kNonce + "abcd");
        // One name,value line per option byte. The values appear in kOptionWords in the same
        // order, which is how the C area's content is checked.
        write("ob.csv",
              "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SEC,0\nOPT_WM1,0x7F00\n"
              "OPT_WM2,0x0\nOPT_WRPA,0x7F\nOPT_WRPB,0x7F\nOPT_WM3,0x7F00\n");
        // Three lines whose values 1, 2 and 3 make kOtherOptionWords; the names play no part in
        // the expected bytes.
        write("ob2.csv", "A,1\nB,2\nC,3\n");
        // One key-area line. The test expects a K area holding words({0x100, 0x90000000}), so both
        // fields are read as hexadecimal even without a 0x prefix.
        write("keys.kcsv", "100,90000000\n");
        // Header address 0, so -m needs an address value after this file.
        write("reloc.zvl", zvlModule(0, 8));
        // Carries its own address in the header, so -m takes no value after it.
        write("placed.zvl", zvlModule(0x08020000, 8));
        // Sixteen bytes that begin with the wrong magic, for "is not an ZVL image".
        write("bad.zvl", "NOTMAGIC........");
        // Only the magic, eight bytes, shorter than the header the command reads, for "too short
        // to be a ZVL module".
        write("short.zvl", "ZVLMAGIC");
        // Firmware files that give no data byte, or data past 0xFFFFFFFF.
        write("object.o", readFile(elfFixture("object.o")));
        // A single S1 record whose count covers only its address and checksum, so the file carries
        // no data byte.
        write("empty.srec", "S1030100FB\n");
        // Two data records without bytes and an end record: a valid layout that still gives
        // nothing to place.
        write("zero.hex", hexRecord(0, 0x100, {}) + hexRecord(0, 0x200, {}) + hexRecord(1, 0, {}));
        // Sixteen bytes from 0xFFFFFFF8 would end at 0x100000007, eight bytes past the 32-bit
        // space. The HEX reader must report the overrun rather than wrap the address to 0.
        write("wrap.hex", intelHex(0xFFFFFFF8, pattern(0x10, 4)));
        // The same overrun in S-record form, reported with the S-record reader's own line number.
        write("wrap.srec", sRecords(0xFFFFFFF8, pattern(0x10, 4)));
        QByteArray damaged = readFile(elfFixture("firmware.elf"));
        // With the program-header offset zeroed, the reader cannot find any load segment in an
        // otherwise intact file.
        damaged.replace(0x1C, 4, QByteArray(4, '\0')); // e_phoff 0
        write("phoff0.elf", damaged);
        // Keeps only the first 60 bytes of a valid ELF file, which the command must report as
        // invalid rather than read past the end.
        write("cut.elf", readFile(elfFixture("firmware.elf")).left(60));
        // A single byte at 0xFFFFFFFF is the last address that fits, so a 16-byte segment there
        // runs 15 bytes past the space.
        write("top.elf", oneSegmentElf(0xFFFFFFFF, pattern(0x10, 5), 0x10));
        // Eight bytes from 0xFFFFFFF8 end exactly at 0xFFFFFFFF and load. Padding the area to 16
        // bytes would need eight more bytes beyond the space, which the command refuses.
        write("last8.hex", intelHex(0xFFFFFFF8, pattern(8, 6)));
        // An extended address record whose ':' a flipped byte damaged: read
        // as text, every byte would land at 0x0000xxxx.
        QByteArray markless = intelHex(0x08000000, kFirmware);
        // With ';' in place of ':', the first record, the extended address one, would be skipped
        // if damaged lines were ignored, leaving the data at the wrong addresses.
        markless[0] = ';';
        write("damaged.hex", markless);
        // Damage that would lose or move bytes: a record that the reader's
        // 399 characters of a line do not reach, a data record whose type
        // byte became 04 (its checksum matching), a record that runs on past
        // its checksum, and a zero byte inside an option-byte value.
        write("far.hex", QByteArray(400, ' ') + intelHex(0x08000000, kFirmware));
        // A leading type-04 record carrying 16 data bytes, where an extended linear address record
        // carries two.
        write("typed.hex", hexRecord(4, 0, kFirmware.left(16)) + intelHex(0x08000000, kFirmware));
        QByteArray runOn = intelHex(0x08000000, kFirmware);
        // One extra '0' inserted before the first line break puts a hex digit after that record's
        // checksum.
        write("runon.hex", runOn.insert(runOn.indexOf('\n'), "0"));
        // The explicit length of 36 keeps the embedded zero byte ("\000" followed by '2'). The
        // const char* constructor alone would stop at the zero and leave a well-formed file.
        write("nul.csv", QByteArray("OPT_USER,0x1\0002\nOPT_BOOT0,0x08000080\n", 36));
        // Header address 0xFFFFFFF0 with a 56-byte module gives an area ending at 0x100000027,
        // refused when the package is prepared.
        write("top.zvl", zvlModule(0xFFFFFFF0, 8));
    }

    // The ASSERT inside this helper returns only from write() itself. A failed write still marks
    // the test as failed, and the test's own checks then fail on the missing file.
    void write(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(writeWhole(path(name), bytes)); }
    QString path(const QString& name) const { return folder.filePath(name); }
    // Runs the command with the temporary folder as its working directory, so relative paths in
    // the arguments and the output land there.
    CliRun run(const QStringList& arguments) { return runCli(arguments, folder.path()); }

    // The mandatory options around `extra`, writing `output`.
    static QStringList command(const QStringList& extra, const QString& output = "out.kpv")
    {
        // -kpv comes first because options before it are refused (see FirmwareBeforeCommand). The
        // four mandatory options follow, then the test's own options, then -o. Because -o comes
        // last, a repeated option inside `extra` overrides the defaults here.
        return QStringList{"-kpv", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob.csv"} + extra
               + QStringList{"-o", output};
    }

    // The nonce is always kNonce, and the key defaults to kKey. A test that built with another key
    // must pass it here, or decryption fails.
    DecodedPackage decode(const QString& output, const QByteArray& key = kKey)
    {
        return decodePackage(readWhole(path(output)), key, kNonce);
    }

    // Deleted together with the fixture, so no package survives from one test to the next. Its
    // location comes from OtherUser::scratchTemplate(), which the read-only test also relies on to
    // hand files to another user.
    QTemporaryDir folder{OtherUser::scratchTemplate()};
};

// Checks the structure every package shares: no decoder error, as many areas as the header
// announces, and each area numbered 1 to N, repeating the total and the image version.
void expectWellFormed(const DecodedPackage& p, std::uint8_t version)
{
    // ASSERT ends the helper here, so the area checks below never run on a package the decoder
    // could not read.
    ASSERT_TRUE(p.error.empty()) << p.error;
    // The header's count must match the number of areas actually decoded, so a truncated or padded
    // package fails here.
    ASSERT_EQ(p.areas.size(), p.count);
    for (std::size_t i = 0; i < p.areas.size(); ++i) {
        // Area indexes start at 1, so the i-th area carries i + 1.
        EXPECT_EQ(p.areas[i].index, i + 1);
        EXPECT_EQ(p.areas[i].count, p.count);
        EXPECT_EQ(p.areas[i].version, version);
    }
}

// The same raw firmware address written in the three bases.
class KpvAddressBases : public KpvCommand, public ::testing::WithParamInterface<const char*> {};

// Each spelling of 0x08000000 must place fw.bin there. The package holds the firmware area F and
// the option-byte area C, in that order.
TEST_P(KpvAddressBases, RawFirmwareAtTheGivenAddress)
{
    const CliRun r = run(command({"-fir", "fw.bin", GetParam()}));
    // The streamed output appears only on failure, showing what the command printed.
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine("KPV generation SUCCESS"));
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    // Without -hash the package uses protocol 1, the form without area hashes.
    EXPECT_EQ(p.protocol, 1);
    // types() gives one letter per area, in package order.
    ASSERT_EQ(p.types(), "FC");
    EXPECT_EQ(p.areas[0].address, 0x08000000u);
    EXPECT_EQ(p.areas[0].plaintext, padded16(kFirmware));
    // The option-byte area always sits at address 0 in the packages shown here.
    EXPECT_EQ(p.areas[1].address, 0u);
    EXPECT_EQ(p.areas[1].plaintext, kOptionWords);
}

// All four spellings give 0x08000000, that is 2^27 = 134217728, which in octal is 8^9 and written
// 01000000000. A leading 0 therefore selects octal, which is why "08" is refused later.
INSTANTIATE_TEST_SUITE_P(Bases, KpvAddressBases, ::testing::Values("0x08000000", "0X08000000", "134217728", "01000000000"));

TEST_F(KpvCommand, HexFirmwareWithHashGivesProtocolTwo)
{
    // low.hex follows fw.hex as a value of the same --firmware option, not as a second file, and
    // leaves the package unchanged. "-hash 1" switches to protocol 2, where each area carries a
    // hash of its plaintext.
    const CliRun r = run(command({"--firmware", "fw.hex", "low.hex", "-hash", "1"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    EXPECT_EQ(p.protocol, 2);
    ASSERT_EQ(p.types(), "FC");
    EXPECT_EQ(p.areas[0].plaintext, padded16(kFirmware));
    // The hash is computed over the padded plaintext as stored in the area, not over the file's
    // raw bytes.
    EXPECT_EQ(p.areas[0].hash, shortHash(p.areas[0].plaintext));
    // The option-byte area is hashed as well.
    EXPECT_EQ(p.areas[1].hash, shortHash(kOptionWords));
}

TEST_F(KpvCommand, TwoFirmwareFilesAreMerged)
{
    // Replaces SetUp's damaged far.hex with 32 bytes at 0x08010000, well clear of fw.hex's
    // 0x08000000 to 0x0800004F, so the two files merge without overlap.
    write("far.hex", intelHex(0x08010000, pattern(0x20, 5)));
    const CliRun r = run(command({"-fir", "fw.hex", "-fir", "far.hex"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    // The gap between the files keeps them as two F areas, each at its own start address.
    ASSERT_EQ(p.types(), "FFC");
    EXPECT_EQ(p.areas[0].address, 0x08000000u);
    EXPECT_EQ(p.areas[1].address, 0x08010000u);
    EXPECT_EQ(p.areas[1].plaintext, pattern(0x20, 5));
}

TEST_F(KpvCommand, SRecordFirmware)
{
    // The S-record form of fw.hex's content; it must give the same single padded F area.
    write("fw.s19", sRecords(0x08000000, kFirmware));
    const CliRun r = run(command({"-fir", "fw.s19"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("KPV generation SUCCESS"));
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    ASSERT_EQ(p.types(), "FC");
    EXPECT_EQ(p.areas[0].address, 0x08000000u);
    EXPECT_EQ(p.areas[0].plaintext, padded16(kFirmware));
}

// The ELF firmware gives the areas of objcopy's HEX image of the same file.
TEST_F(KpvCommand, ElfFirmwareGivesTheAreasOfItsHexImage)
{
    // The ELF fixture and the HEX image objcopy made of it; the test builds a package from each
    // and compares them area by area.
    write("firmware.elf", readFile(elfFixture("firmware.elf")));
    write("firmware.hex", readFile(elfFixture("firmware.hex")));
    const CliRun elf = run(command({"-fir", "firmware.elf"}, "elf.kpv"));
    ASSERT_EQ(elf.exitCode, 0) << elf.rawOutput.constData();
    EXPECT_TRUE(elf.hasLine("KPV generation SUCCESS"));
    const CliRun hex = run(command({"-fir", "firmware.hex"}, "hex.kpv"));
    ASSERT_EQ(hex.exitCode, 0) << hex.rawOutput.constData();

    const DecodedPackage fromElf = decode("elf.kpv");
    const DecodedPackage fromHex = decode("hex.kpv");
    expectWellFormed(fromElf, 3);
    // The fixture gives four firmware areas; the checks below compare each one with the HEX
    // image's area of the same position.
    ASSERT_EQ(fromElf.types(), "FFFFC");
    ASSERT_EQ(fromElf.types(), fromHex.types());
    for (std::size_t i = 0; i < fromElf.areas.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromElf.areas[i].address, fromHex.areas[i].address);
        EXPECT_EQ(fromElf.areas[i].plaintext, fromHex.areas[i].plaintext);
    }
    // The vector table leads the first area; initialised data sits at its
    // load address.
    EXPECT_EQ(fromElf.areas[0].address, 0x08000000u);
    // The first area starts with bytes 0x100 to 0x13F of the ELF file, the start of its first load
    // segment in this fixture.
    EXPECT_EQ(fromElf.areas[0].plaintext.left(0x40), readFile(elfFixture("firmware.elf")).mid(0x100, 0x40));
    // The second area starts at 0x08000400, the load address of the initialised data rather than
    // its run-time address.
    EXPECT_EQ(fromElf.areas[1].address, 0x08000400u);
}

// A RAM budget of 96 bytes leaves 32 bytes of firmware per area; a pair of
// continuation-token areas goes before each area that would overrun it.
TEST_F(KpvCommand, RamSizeSplitsTheFirmwareAndPlacesTokenPairs)
{
    // With 96 bytes of RAM, 0x50 bytes of firmware split into 0x20, 0x20 and 0x10 bytes. A token
    // pair goes before the second and before the third piece, giving FPRFPRFC: three F, two pairs
    // and the closing C.
    const CliRun r = run(command({"-fir", "fw.hex", "-rs", "96", "-ct", "0x08070000"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    ASSERT_EQ(p.types(), "FPRFPRFC");
    // Positions of the three F areas in FPRFPRFC.
    const std::uint32_t firmwareAt[] = {0, 3, 6};
    for (int piece = 0; piece < 3; ++piece) {
        const DecodedArea& area = p.areas[firmwareAt[piece]];
        // Each piece starts 0x20 bytes after the previous one: 0x08000000, 0x08000020 and
        // 0x08000040.
        EXPECT_EQ(area.address, 0x08000000u + 0x20u * static_cast<std::uint32_t>(piece));
        // mid() clips at the end, so the last piece is the remaining 16 bytes with no padding
        // needed.
        EXPECT_EQ(area.plaintext, kFirmware.mid(0x20 * piece, 0x20));
    }
    for (int pair = 0; pair < 2; ++pair) {
        const DecodedArea& first = p.areas[1 + 3 * pair];
        const DecodedArea& second = p.areas[2 + 3 * pair];
        // Each pair sits 32 bytes above the previous one: the first at the -ct address, the second
        // at 0x08070020.
        const std::uint32_t token = 0x08070000u + 32u * static_cast<std::uint32_t>(pair);
        EXPECT_EQ(first.address, token);
        EXPECT_EQ(second.address, token);
        // Both areas of a pair share the same address; they differ only in their 32-byte fill,
        // 0x50 for P and 0x52 for R.
        EXPECT_EQ(first.plaintext, QByteArray(32, 0x50));
        EXPECT_EQ(second.plaintext, QByteArray(32, 0x52));
    }
}

// The E areas of a package, in package order.
std::vector<DecodedArea> externalAreas(const DecodedPackage& p)
{
    // Keeps only areas of type E, in package order, so tests can index external pieces without
    // counting F, P, R or K areas.
    std::vector<DecodedArea> external;
    for (const DecodedArea& area : p.areas) {
        if (area.type == 'E')
            external.push_back(area);
    }
    return external;
}

// Every external file, whatever its format, is followed by its region
// number, region mode and key address (a raw binary by its start address
// first); each of its areas begins with that 16-byte block: the three
// values and a zero word.
struct ExternalFile {
    // Used as the generated test name.
    const char* name;
    // For a raw binary the start address comes first, followed by the region number, region mode
    // and key address.
    QStringList option; // the values of -firx: the file and its numbers
    // The address the single E area must have; it comes from the file or, for the raw binary, from
    // the option.
    std::uint32_t start;
    // The file's data bytes, before padding.
    QByteArray bytes;
    // The expected 16-byte block: region number, region mode, key address and a zero word.
    QByteArray block;
};

class KpvExternalFormats : public KpvCommand, public ::testing::WithParamInterface<ExternalFile> {};

TEST_P(KpvExternalFormats, EveryAreaBeginsWithItsBlock)
{
    const ExternalFile& file = GetParam();
    // The output must end in .kpvx here; fw.hex supplies the F area that the external file is
    // placed after.
    const CliRun r = run(command(QStringList{"-fir", "fw.hex", "-firx"} + file.option, "out.kpvx"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("KPVx generation SUCCESS"));
    // hasLine matches whole lines, so this confirms the plain KPV success line is not printed in
    // addition to the KPVx one.
    EXPECT_FALSE(r.hasLine("KPV generation SUCCESS"));
    const DecodedPackage p = decode("out.kpvx");
    expectWellFormed(p, 3);
    // Continuation-token pairs surround the external area.
    ASSERT_EQ(p.types(), "FPREPRC");
    EXPECT_EQ(p.areas[1].plaintext, QByteArray(32, 0x50));
    EXPECT_EQ(p.areas[2].plaintext, QByteArray(32, 0x52));
    // The second pair is 32 bytes above the first, as in the RAM-size split.
    EXPECT_EQ(p.areas[4].address, p.areas[1].address + 32);
    const DecodedArea& external = p.areas[3];
    EXPECT_EQ(external.address, file.start);
    // The area's size field counts the block as well as the data.
    EXPECT_EQ(external.size, static_cast<std::uint32_t>(external.plaintext.size()));
    // kExternal gains 12 bytes of padding, while the 0x30- and 0x40-byte files are already whole
    // blocks.
    EXPECT_EQ(external.plaintext, file.block + padded16(file.bytes));
}

// The values are read in the same bases as addresses. 134230272 is 0x08003100, "05" is octal 5,
// and "0x2" is 2; the block shows each as a plain number.
INSTANTIATE_TEST_SUITE_P(
    Formats, KpvExternalFormats,
    ::testing::Values(
        ExternalFile{"IntelHex", {"ext.hex", "2", "1", "0x08003000"}, 0x90000000, kExternal,
                     words({2, 1, 0x08003000, 0})},
        ExternalFile{"SRecord", {"ext.s19", "7", "3", "134230272"}, 0x90010000, pattern(0x30, 4),
                     words({7, 3, 0x08003100, 0})},
        ExternalFile{"Elf", {"ext.elf", "05", "0x2", "0x08003200"}, 0x90030000, pattern(0x40, 5),
                     words({5, 2, 0x08003200, 0})},
        ExternalFile{"RawBinary", {"ext.bin", "0x90020000", "0", "2", "0x08003300"}, 0x90020000, kExternal,
                     words({0, 2, 0x08003300, 0})}),
    [](const ::testing::TestParamInfo<ExternalFile>& info) { return std::string(info.param.name); });

// An ELF file of several load segments: each of its areas begins with the
// file's block, and the bytes after it are those of objcopy's HEX image of
// the same file.
TEST_F(KpvCommand, ExternalElfBlockLeadsEverySegment)
{
    write("firmware.elf", readFile(elfFixture("firmware.elf")));
    write("firmware.hex", readFile(elfFixture("firmware.hex")));
    // Region number 4, mode 3 and key address 0x08003000 must open every E area taken from the ELF
    // file.
    const CliRun elf = run(command({"-fir", "fw.hex", "-firx", "firmware.elf", "4", "3", "0x08003000"}, "out.kpvx"));
    ASSERT_EQ(elf.exitCode, 0) << elf.rawOutput.constData();
    EXPECT_TRUE(elf.hasLine("KPVx generation SUCCESS"));
    const CliRun hex = run(command({"-fir", "firmware.hex"}, "hex.kpv"));
    ASSERT_EQ(hex.exitCode, 0) << hex.rawOutput.constData();

    const DecodedPackage fromElf = decode("out.kpvx");
    expectWellFormed(fromElf, 3);
    const std::vector<DecodedArea> external = externalAreas(fromElf);
    const DecodedPackage fromHex = decode("hex.kpv");
    ASSERT_EQ(fromHex.types(), "FFFFC");
    // The four load segments give four E areas, matching the four F areas of the HEX package.
    ASSERT_EQ(external.size(), 4u);
    const QByteArray block = words({4, 3, 0x08003000, 0});
    for (std::size_t i = 0; i < external.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(external[i].address, fromHex.areas[i].address);
        // Each piece is the block followed by exactly the bytes of the matching HEX area.
        EXPECT_EQ(external[i].plaintext, block + fromHex.areas[i].plaintext);
    }
}

// Files of every format side by side: each area carries its own file's
// block.
TEST_F(KpvCommand, ExternalFilesOfEveryFormatKeepTheirOwnBlocks)
{
    // On the line the order is ELF, raw, HEX, S-record, but the E areas come out sorted by
    // address. Each area carries its own file's block, not that of its neighbour on the line.
    const CliRun r = run(command({"-fir", "fw.hex", "-firx", "ext.elf", "5", "2", "0x08003200", "-firx", "ext.bin",
                                  "0x90020000", "0", "2", "0x08003300", "-firx", "ext.hex", "2", "1", "0x08003000",
                                  "-firx", "ext.s19", "7", "3", "0x08003100"},
                                 "out.kpvx"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpvx");
    expectWellFormed(p, 3);
    const std::vector<DecodedArea> external = externalAreas(p);
    ASSERT_EQ(external.size(), 4u);
    EXPECT_EQ(external[0].address, 0x90000000u);
    // Only kExternal (0x24 bytes) is padded; the 0x30- and 0x40-byte files fill whole blocks.
    EXPECT_EQ(external[0].plaintext, words({2, 1, 0x08003000, 0}) + padded16(kExternal));
    EXPECT_EQ(external[1].address, 0x90010000u);
    EXPECT_EQ(external[1].plaintext, words({7, 3, 0x08003100, 0}) + pattern(0x30, 4));
    EXPECT_EQ(external[2].address, 0x90020000u);
    EXPECT_EQ(external[2].plaintext, words({0, 2, 0x08003300, 0}) + padded16(kExternal));
    EXPECT_EQ(external[3].address, 0x90030000u);
    EXPECT_EQ(external[3].plaintext, words({5, 2, 0x08003200, 0}) + pattern(0x40, 5));
}

TEST_F(KpvCommand, ExternalRawFileCarriesItsRegionInformation)
{
    // "01" is octal 1, so the block records mode 1. -kx adds a K area right after the firmware,
    // giving FKPREPRC.
    const CliRun r = run(command({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "2", "01", "0x08003000", "-kx",
                                  "keys.kcsv"},
                                 "out.kpvx"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("KPVx generation SUCCESS"));
    const DecodedPackage p = decode("out.kpvx");
    expectWellFormed(p, 3);
    ASSERT_EQ(p.types(), "FKPREPRC");
    // The K area holds the values of keys.kcsv's single line as words.
    EXPECT_EQ(p.areas[1].plaintext, words({0x100, 0x90000000}));
    const DecodedArea& external = p.areas[4];
    EXPECT_EQ(external.address, 0x90000000u);
    EXPECT_EQ(external.plaintext, words({2, 1, 0x08003000, 0}) + padded16(kExternal));
}

// Two raw external files side by side: each E area carries the block of its
// own file, also when the RAM budget cuts the files into pieces.
TEST_F(KpvCommand, AdjacentExternalFilesKeepTheirOwnBlocks)
{
    const QByteArray first = pattern(0x40, 6);
    const QByteArray second = pattern(0x20, 7);
    write("ext1.bin", first);
    write("ext2.bin", second);
    // Both raw files get their own start and region values. The second starts at 0x90000040,
    // exactly where the first one ends.
    const CliRun r = run(command({"-fir", "fw.hex", "-firx", "ext1.bin", "0x90000000", "1", "2", "0x08003000", "-firx",
                                  "ext2.bin", "0x90000040", "3", "1", "0x08004000", "-rs", "128", "-ct", "0x08070000"},
                                 "out.kpvx"));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("KPVx generation SUCCESS"));
    const DecodedPackage p = decode("out.kpvx");
    expectWellFormed(p, 3);
    const std::vector<DecodedArea> external = externalAreas(p);
    // 128 bytes of RAM: 64 per area, 48 of them firmware after the block.
    ASSERT_EQ(external.size(), 3u);
    const QByteArray blockOne = words({1, 2, 0x08003000, 0});
    const QByteArray blockTwo = words({3, 1, 0x08004000, 0});
    EXPECT_EQ(external[0].address, 0x90000000u);
    EXPECT_EQ(external[0].plaintext, blockOne + first.left(0x30));
    // The second piece starts 0x30 bytes on, counting data only; the block does not advance the
    // address.
    EXPECT_EQ(external[1].address, 0x90000030u);
    EXPECT_EQ(external[1].plaintext, blockOne + first.mid(0x30));
    EXPECT_EQ(external[2].address, 0x90000040u);
    // Although it could share room with the first file's last 16 bytes, the second file starts its
    // own area with its own block.
    EXPECT_EQ(external[2].plaintext, blockTwo + second);
}

TEST_F(KpvCommand, RepeatedOptionsWarnAndTheLastOneWins)
{
    // command() already gives -k and -ob, so these are second occurrences and override the first
    // ones. -kx appears only once.
    const CliRun r = run(command({"-fir", "fw.hex", "-k", "other-key.bin", "-ob", "ob2.csv", "-kx", "keys.kcsv"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: The key option is only needed once, the first one is ignored"));
    // One note for the second option-byte file, none for the key areas.
    EXPECT_EQ(r.lines.count("Warning: The option bytes option is only needed once, the first one is ignored"), 1);
    // The package only decodes with the key from the last -k, proving the first was ignored.
    const DecodedPackage p = decode("out.kpv", kOtherKey);
    expectWellFormed(p, 3);
    // The K area from keys.kcsv sits between the firmware and the option bytes from ob2.csv.
    ASSERT_EQ(p.types(), "FKC");
    EXPECT_EQ(p.areas[2].plaintext, kOtherOptionWords);
}

TEST_F(KpvCommand, NotesForIgnoredParametersAndUnknownOptions)
{
    // -frobnicate is unknown to the command, while -l is a known option with no warning expected.
    QStringList arguments = command({"-fir", "fw.hex", "-frobnicate", "1", "-l", "run.log"});
    // Inserting "x" and "y" right after -kpv makes them values of the kpv option itself, which are
    // ignored with a warning.
    arguments.insert(1, "x");
    arguments.insert(2, "y");
    const CliRun r = run(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Warning: Parameters of the kpv option are ignored"));
    EXPECT_TRUE(r.hasLine("Warning: There is no -frobnicate option with the kpv command, it will be ignored"));
    EXPECT_FALSE(r.hasLine("Warning: There is no -l option with the kpv command, it will be ignored"));
}

// ULK key files and SKPV modules belong to the K9 series: the package is
// built with area hashes whatever the hash option says, and the TrustZone
// state comes from the series' device description.
TEST_F(KpvCommand, UlkKeyFilesForceHashesAndTheK9TrustZoneLookUp)
{
    // Option-byte byte 3 holds the TrustZone value of the series: disabled.
    write("ob-k9.csv", "OPT_USER,0xC3AA55AA\nOPT_BOOT,0x08000000\n");
    // Both key files share this 32-byte payload; their headers differ in address and in the third
    // word (1 and 0).
    const QByteArray payload = pattern(0x20, 7);
    write("a.ulk", words({0x0BF90000, 0x20, 1}) + payload);
    write("b.ulk", words({0x0BF90100, 0x20, 0}) + payload);
    // -hash 0 is given on purpose: the K9 files must still produce protocol 2 with hashes.
    // ob-k9.csv replaces ob.csv so the option bytes belong to the series.
    const CliRun r = run({"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob-k9.csv",
                          "-hash", "0", "--ulkeys", "a.ulk", "b.ulk", "-o", "out.kpv"});
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    EXPECT_EQ(p.protocol, 2);
    ASSERT_EQ(p.types(), "FOOC");
    EXPECT_EQ(p.areas[1].address, 0x0BF90000u);
    // The 16 bytes before the payload come from the command, not the file; the expected values
    // differ between the two files, as their third header words do.
    EXPECT_EQ(p.areas[1].plaintext, QByteArray::fromHex("AAA0F5F5A00ACACA0000000000000000") + payload);
    // The hash is present although -hash 0 was given.
    EXPECT_EQ(p.areas[1].hash, shortHash(p.areas[1].plaintext));
    EXPECT_EQ(p.areas[2].address, 0x0BF90100u);
    EXPECT_EQ(p.areas[2].plaintext, QByteArray::fromHex("A00ACACAA00ACACA0000000000000000") + payload);
}

TEST_F(KpvCommand, UlkKeyFileWithOptionBytesOutsideTheSeriesValues)
{
    // A K9 key file combined with ob.csv, whose option bytes are not of the series, so the
    // TrustZone check fails while the package is prepared.
    write("a.ulk", words({0x0BF90000, 4, 0}) + "abcd");
    const CliRun r = run(command({"-fir", "fw.hex", "-ulk", "a.ulk"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Invalid TZEN OB value !"));
    EXPECT_TRUE(r.hasLine("Error: Error occured when preparing an KPV image"));
    // The refusal comes before any file is written, so no package is left behind.
    EXPECT_FALSE(QFile::exists(path("out.kpv")));
}

TEST_F(KpvCommand, SkpvModuleGivesAnSAreaWithHashes)
{
    // A module file built word by word. The command must carry it unchanged into a single S area.
    QByteArray image = words({0x96f3b83d, 0}) + QByteArray::fromHex("2000") + QByteArray::fromHex("0000")
                       + words({0x10, 0, 0x00000201, 0}) + QByteArray(4, '\0');
    image += pattern(0x10, 4);
    image += QByteArray::fromHex("0769") + QByteArray::fromHex("0800") + QByteArray::fromHex("10000000");
    write("mod.gdx", image);
    const CliRun r = run(command({"-fir", "fw.hex", "-skpv", "mod.gdx"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    EXPECT_EQ(p.protocol, 2);
    ASSERT_EQ(p.types(), "FSC");
    // The S area holds the whole file, header included, with no padding added.
    EXPECT_EQ(p.areas[1].plaintext, image);
}

TEST_F(KpvCommand, ExistingOutputIsOverwrittenAfterANote)
{
    // A stale file in place of the output; the run must warn and replace it.
    write("out.kpv", "old");
    const CliRun r = run(command({"-fir", "fw.hex"}));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.hasLine("Warning: The file out.kpv already exists, it will be overwritten"));
    // Decoding succeeds only if the three bytes of "old" were fully replaced, not appended to.
    expectWellFormed(decode("out.kpv"), 3);
}

TEST_F(KpvCommand, RelocatableModuleTakesTheGivenAddress)
{
    // reloc.zvl has header address 0 and takes the value 0x08020000 from the line; placed.zvl
    // takes the same address from its header and has no value after it.
    const CliRun r = run(command({"-fir", "fw.hex", "-m", "reloc.zvl", "0x08020000", "-m", "placed.zvl"}));
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    const DecodedPackage p = decode("out.kpv");
    expectWellFormed(p, 3);
    ASSERT_EQ(p.types(), "FMMC");
    EXPECT_EQ(p.areas[1].address, 0x08020000u);
    // The module is stored as it is: its header keeps address 0 even though the area is placed at
    // 0x08020000.
    EXPECT_EQ(p.areas[1].plaintext, zvlModule(0, 8));
    EXPECT_EQ(p.areas[2].address, 0x08020000u);
}

TEST_F(KpvCommand, PackageThatFailsItsReadBackIsDeleted)
{
    // The first module ends inside a flash word in which the second starts.
    const CliRun r = run(command({"-fir", "fw.hex", "-m", "reloc.zvl", "0x08020000", "-m", "reloc.zvl", "0x0802003C"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: The area immediately following a module area starts in its last Flash word"));
    EXPECT_TRUE(r.hasLine("Error: Error while verifying the KPV file"));
    EXPECT_FALSE(r.hasLine("KPV generation SUCCESS"));
    EXPECT_FALSE(QFile::exists(path("out.kpv")));
    // No file starting with "out" remains, so neither the package nor a leftover temporary file is
    // present.
    EXPECT_TRUE(QDir(folder.path()).entryList({"out*"}).isEmpty());
}

// A name that the loader would take for a raw image ("*.velmo*") still gets
// the package checks.
TEST_F(KpvCommand, PackageNamedLikeARawImageIsStillChecked)
{
    // The same failing modules under a name with "VelmoR3M" in it; the read-back check must still
    // run and remove the file.
    const CliRun bad = run(command({"-fir", "fw.hex", "-m", "reloc.zvl", "0x08020000", "-m", "reloc.zvl", "0x0802003C"},
                                   "out.VelmoR3M.kpv"));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.hasLine("Error: The area immediately following a module area starts in its last Flash word"));
    EXPECT_TRUE(bad.hasLine("Error: Error while verifying the KPV file"));
    EXPECT_FALSE(QFile::exists(path("out.VelmoR3M.kpv")));

    // A ".velmo.kpvx" name is accepted. The success line says KPV because the line has no -firx,
    // whatever the extension.
    const CliRun good = run(command({"-fir", "fw.hex"}, "out.velmo.kpvx"));
    ASSERT_EQ(good.exitCode, 0) << good.rawOutput.constData();
    EXPECT_TRUE(good.hasLine("KPV generation SUCCESS"));
    expectWellFormed(decode("out.velmo.kpvx"), 3);
}

// A write cut short by the file system (here the file-size limit, which
// holds for every user; the program itself ignores SIGXFSZ, the shell
// leaves it at its default) leaves the earlier package as it was, with a
// message that names the file and the reason, and no temporary file.
TEST_F(KpvCommand, FailedWriteKeepsAnEarlierPackage)
{
    // A first, successful run leaves the package that the failed write must not touch.
    ASSERT_EQ(run(command({"-fir", "fw.hex"})).exitCode, 0);
    const QByteArray earlier = readWhole(path("out.kpv"));
    // 0x2000 bytes of firmware, enough that the package exceeds the size limit given to the run
    // below.
    write("big.hex", intelHex(0x08000000, pattern(0x2000, 5)));

    // Only this run gets the file-size limit; the first run above had none.
    const CliRun r = runCliUnderFileSizeLimit(4, command({"-fir", "big.hex"}), folder.path());
    // If the run did not finish on its own, its exit code means nothing, so the test stops here.
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    // The reason text comes from UserLocale for EFBIG, so the expected line matches the run's own
    // wording in the test's locale.
    EXPECT_TRUE(r.hasLine("Error: Error while writing in the output file out.kpv: " + UserLocale::reason(EFBIG)
                          + "; the earlier file is kept"))
        << r.rawOutput.constData();
    EXPECT_FALSE(r.hasLine("KPV generation SUCCESS"));
    EXPECT_EQ(readWhole(path("out.kpv")), earlier);
    // Exactly one out* file remains, the earlier package, with no partial output beside it.
    EXPECT_EQ(QDir(folder.path()).entryList({"out*"}), QStringList{"out.kpv"});
    // Neither a leftover temporary file nor any other hidden entry remains in the folder.
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// The command-line rule, as an unprivileged user (root passes file modes):
// an existing package its user may not write is refused and kept.
TEST_F(KpvCommand, ReadOnlyPackageIsRefusedAndKept)
{
    // Skipped, with the reason printed, when the other user cannot run the program here.
    const QString nobodyCannot = nobodyCannotRun(folder.path());
    if (!nobodyCannot.isEmpty())
        GTEST_SKIP() << nobodyCannot.toStdString();
    // The folder is open to the other user, so the refusal can only come from the output file's
    // own mode.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    write("out.kpv", "read-only package");
    for (const char* name : {"fw.hex", "key.bin", "nonce.bin", "ob.csv", "out.kpv"})
        ASSERT_TRUE(OtherUser::give(path(name)));
    // Read-only for its owner, so the other user cannot open it for writing.
    ASSERT_EQ(::chmod(QFile::encodeName(path("out.kpv")).constData(), 0444), 0);

    const CliRun r = runCliAsNobody(command({"-fir", "fw.hex"}), folder.path());
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData() << r.errorOutput.constData();
    // Refused at creation with EACCES, and the message says the earlier file is kept.
    EXPECT_TRUE(r.hasLine("Error: Failed to create output file out.kpv: " + UserLocale::reason(EACCES)
                          + "; the earlier file is kept")) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("out.kpv")), QByteArray("read-only package"));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

// A package that fails its read-back never takes the place of the earlier
// one.
TEST_F(KpvCommand, FailedReadBackKeepsAnEarlierPackage)
{
    ASSERT_EQ(run(command({"-fir", "fw.hex"})).exitCode, 0);
    const QByteArray earlier = readWhole(path("out.kpv"));
    // The overlapping-module command that fails its read-back, this time with a good earlier
    // package in place.
    const CliRun r = run(command({"-fir", "fw.hex", "-m", "reloc.zvl", "0x08020000", "-m", "reloc.zvl", "0x0802003C"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Error while verifying the KPV file"));
    EXPECT_EQ(readWhole(path("out.kpv")), earlier);
    // The failed package left neither a replacement nor a temporary file beside the earlier one.
    EXPECT_EQ(QDir(folder.path()).entryList({"out*"}), QStringList{"out.kpv"});
}

TEST_F(KpvCommand, OutputThatCannotBeCreated)
{
    // The folder "missing" does not exist, so creation fails with ENOENT. Since nothing was there
    // before, the message says nothing was written.
    const CliRun r = run(command({"-fir", "fw.hex"}, "missing/out.kpv"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine("Error: Failed to create output file missing/out.kpv: " + UserLocale::reason(ENOENT)
                          + "; nothing was written"))
        << r.rawOutput.constData();
}

TEST_F(KpvCommand, LogFileHoldsTheEngineStepsThatTheConsoleHides)
{
    // -l sends engine messages to run.log that the console does not show.
    const CliRun r = run(command({"-fir", "fw.hex", "-l", "run.log"}));
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.hasLine("KPV preparation started"));
    const QStringList log = QString::fromUtf8(readWhole(path("run.log"))).split('\n', Qt::SkipEmptyParts);
    // A time stamp of four two- or three-digit fields, hh:mm:ss:mmm, followed by one space: 13
    // characters before the text.
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d "));
    for (const QString& line : log)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    auto logged = [&](const QString& text) {
        // The stamp takes 12 characters, so mid(12) starts at its trailing space. "12:34:56:789
        // KPV preparation started" gives " KPV preparation started", which equals " " + text.
        return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.mid(12) == " " + text; });
    };
    EXPECT_TRUE(logged("KPV preparation started"));
    EXPECT_TRUE(logged("KPV generation SUCCESS"));
    // The banner line appears on the console but is not written to the log.
    EXPECT_FALSE(logged(QStringLiteral("                       Quillon v2.12.0                  ")));
}

// After a package the run goes on with the HSM command, which reads its own
// options; without a card module it fails after the package was written.
TEST_F(KpvCommand, HandOverToHsmAfterThePackage)
{
    // Options after -hsm belong to the HSM command, which runs once the package is written.
    const CliRun r = run(command({"-fir", "fw.hex"}) + QStringList{"-hsm", "-mc", "5", "-id", "fw1"});
    EXPECT_EQ(r.exitCode, 1);
    // The package succeeded before the HSM step failed, which explains exit code 1.
    EXPECT_TRUE(r.hasLine("KPV generation SUCCESS"));
    EXPECT_TRUE(r.hasLine("Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" could not be loaded "
                    "(it must lie in the working folder)"));
    EXPECT_TRUE(r.hasLine("Error: HSM Get informations failed"));
    // -mc is read by the HSM command, so the kpv command does not warn about it.
    EXPECT_FALSE(r.hasLine("Warning: There is no -mc option with the kpv command, it will be ignored"));
    // The package written before the HSM failure stays valid.
    expectWellFormed(decode("out.kpv"), 3);
}

// One refusal case: the command line and the lines it must print, in order.
struct Refusal {
    const char* name;
    QStringList arguments;
    // Each line must appear after the one before it.
    QStringList messages;
    // The messages are all the run says after its banner: no other line
    // stands before, between or after them.
    bool only = false;
};

class KpvRefusals : public KpvCommand, public ::testing::WithParamInterface<Refusal> {};

// Every case must end with code 1, print its messages in order, leave no out* file and never print
// the success line.
TEST_P(KpvRefusals, ExitCodeOneAndNoOutput)
{
    const CliRun r = run(GetParam().arguments);
    EXPECT_EQ(r.exitCode, 1) << r.errorOutput.constData();
    // Starts below any index, so the first message can be at any line. A missing line is then
    // caught by the same greater-than check, since it cannot lie after the previous one.
    int last = -1;
    for (const QString& message : GetParam().messages) {
        const int at = r.lineIndex(message);
        EXPECT_GT(at, last) << "missing or out of order: " << message.toStdString() << "\n" << r.rawOutput.constData();
        last = at;
    }
    if (GetParam().only) {
        // The first three lines are taken as the banner. Blank lines are then removed, so only the
        // printed messages are compared.
        QStringList said = r.lines.mid(3);
        said.removeAll(QString());
        EXPECT_EQ(said, GetParam().messages) << r.rawOutput.constData();
    }
    EXPECT_FALSE(r.hasLine("KPV generation SUCCESS"));
    // No out* file of any kind, package or temporary, is left behind.
    EXPECT_TRUE(QDir(folder.path()).entryList({"out*"}).isEmpty());
}

// Printed for every missing mandatory option, alone or followed by a line naming the options.
const QString kMandatory = "Error: One or more mandatory options are missing";
const QString kExternalValues = "Error: For external HEX, S-record or ELF firmware, you have to specify respectively "
                                "the region number, region mode and key address (the start address comes from the "
                                "file)";
// A complete command except for firmware; with() appends the firmware and the option under test,
// so exactly one thing is wrong.
const QStringList kBase = {"-kpv", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "ob.csv", "-o", "out.kpv"};

// Appends after -o, so options placed later are still read by the same command.
QStringList with(const QStringList& extra)
{
    return kBase + extra;
}

// Cases that start from "-kpv" alone stop at the first bad option, before the mandatory check.
// Worked values: 0x100 is 256, one past the version range. 95 is one byte short of the 96 that the
// split test accepts. 4294967296 is 2^32, one past the largest address. The 80-byte fw.bin at
// 0xFFFFFFF0 would end at 0x10000003F.
INSTANTIATE_TEST_SUITE_P(
    Options, KpvRefusals,
    ::testing::Values(
        Refusal{"NoOptions", {"-kpv"}, {kMandatory}},
        Refusal{"FirmwareBeforeCommand", QStringList{"-fir", "fw.hex"} + kBase, {kMandatory}},
        Refusal{"NoFirmware", kBase, {kMandatory}},
        Refusal{"ExternalFirmwareAlone", with({"-firx", "ext.hex", "1", "0", "0x08003000"}), {kMandatory}},
        Refusal{"NoKey", {"-kpv", "-fir", "fw.hex", "-n", "nonce.bin", "-v", "1", "-o", "out.kpv"}, {kMandatory}},
        Refusal{"NoVersion", {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-o", "out.kpv"}, {kMandatory}},
        Refusal{"NoOutput", {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "1"}, {kMandatory}},
        Refusal{"ZvlOnTheLine", with({"-fir", "fw.hex", "-zvl"}),
                {"Error: You need to specify which of kpv, zvl or orx you want to create"}},
        Refusal{"OrxBeforeKpv", QStringList{"--orx"} + with({"-fir", "fw.hex"}),
                {"Error: You need to specify which of kpv, zvl or orx you want to create"}},
        Refusal{"FirmwareWithoutFile", with({"-fir"}), {"Error: You need to specify a file with the firmware option"}},
        Refusal{"ModuleShorterThanItsHeader", with({"-fir", "fw.hex", "-m", "short.zvl", "0x08020000"}),
                {"Error: The file short.zvl is too short to be a ZVL module"}},
        Refusal{"ExternalWithoutFile", with({"-firx"}),
                {"Error: You need to specify a file with the external firmware option"}},
        Refusal{"FirmwareMissing", with({"-fir", "none.hex"}),
                {"Error: The file none.hex does not exist, please check the file's path"}},
        Refusal{"BinaryWithoutAddress", with({"-fir", "fw.bin"}),
                {"Error: You need to specify an address with a binary firmware"}},
        Refusal{"BadHexAddress", with({"-fir", "fw.bin", "0x8g"}), {"Error: Invalid firmware address"}},
        Refusal{"BadOctalAddress", with({"-fir", "fw.bin", "08"}), {"Error: Invalid firmware address"}},
        Refusal{"AddressBeyond32Bits", with({"-fir", "fw.bin", "4294967296"}), {"Error: Invalid firmware address"}},
        Refusal{"FirmwareOfWrongFormat", with({"-fir", "ob.csv"}),
                {"Error: Unable to create an KPV image from this file's format : ob.csv"}},
        Refusal{"ExternalBinaryShortOfValues", with({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "0", "0"}),
                {"Error: For external firmware, you have to specify respectively the starting address, region number, "
                 "region mode and key address"}},
        Refusal{"ExternalBadStart", with({"-fir", "fw.hex", "-firx", "ext.bin", "x", "0", "0", "0"}),
                {"Error: Invalid external firmware start address"}},
        Refusal{"ExternalBadModeBeforeNumber", with({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "n", "m", "0"}),
                {"Error: Invalid region mode for external firmware"}},
        Refusal{"ExternalBadNumber", with({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "n", "0", "0"}),
                {"Error: Invalid region number for external firmware"}},
        Refusal{"ExternalBadKeyAddress", with({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "0", "0", "k"}),
                {"Error: Invalid key address for external firmware"}},
        Refusal{"ExternalBinaryWithAFifthValue",
                with({"-fir", "fw.hex", "-firx", "ext.bin", "0x90000000", "0", "0", "0x08003000", "9"}),
                {"Error: For external firmware, you have to specify respectively the starting address, region number, "
                 "region mode and key address"}},
        // A HEX, S-record or ELF file brings its start address; its region
        // values must be given.
        Refusal{"ExternalHexWithoutValues", with({"-fir", "fw.hex", "-firx", "ext.hex"}), {kExternalValues}},
        Refusal{"ExternalSRecordWithoutValues", with({"-fir", "fw.hex", "-firx", "ext.s19"}), {kExternalValues}},
        Refusal{"ExternalElfWithoutValues", with({"-fir", "fw.hex", "--firmwx", "ext.elf"}), {kExternalValues}},
        Refusal{"ExternalHexWithTwoValues", with({"-fir", "fw.hex", "-firx", "ext.hex", "1", "0"}), {kExternalValues}},
        // The raw binary's form: the start address would be read as the
        // region number.
        Refusal{"ExternalHexWithAStartAddress",
                with({"-fir", "fw.hex", "-firx", "ext.hex", "0x90000000", "1", "0", "0x08003000"}), {kExternalValues}},
        Refusal{"ExternalHexBadMode", with({"-fir", "fw.hex", "-firx", "ext.hex", "1", "m", "0x08003000"}),
                {"Error: Invalid region mode for external firmware"}},
        Refusal{"ExternalSRecordBadModeBeforeNumber", with({"-fir", "fw.hex", "-firx", "ext.s19", "n", "m", "0"}),
                {"Error: Invalid region mode for external firmware"}},
        Refusal{"ExternalSRecordBadNumber", with({"-fir", "fw.hex", "-firx", "ext.s19", "0x1g", "0", "0"}),
                {"Error: Invalid region number for external firmware"}},
        Refusal{"ExternalElfBadKeyAddress", with({"-fir", "fw.hex", "-firx", "ext.elf", "1", "0", "4294967296"}),
                {"Error: Invalid key address for external firmware"}},
        Refusal{"ExternalHexBadKeyAddress", with({"-fir", "fw.hex", "-firx", "ext.hex", "1", "0", "k"}),
                {"Error: Invalid key address for external firmware"}},
        Refusal{"KeyWithoutFile", with({"-fir", "fw.hex", "-k"}),
                {"Warning: The key option is only needed once, the first one is ignored",
                 "Error: You need to specify a file with the key option"}},
        Refusal{"KeyOfWrongSize", {"-kpv", "-k", "k15.bin"}, {"Error: Size of k15.bin is expected to be 16 (found 15)"}},
        Refusal{"KeyMissing", {"-kpv", "--key", "none.bin"},
                {"Error: The file none.bin does not exist, please check the file's path"}},
        Refusal{"NonceOfSixteenBytes", {"-kpv", "--nonce", "n16.bin"},
                {"Error: Size of n16.bin is expected to be 12 (found 16)"}},
        Refusal{"NonceWithoutFile", {"-kpv", "-n"}, {"Error: You need to specify a file with the nonce option"}},
        Refusal{"VersionWithoutValue", {"-kpv", "-v"}, {"Error: You need to specify a value with the image version option"}},
        // A value that starts with "-" opens an entry of its own.
        Refusal{"NegativeVersionIsAnOption", {"-kpv", "-v", "-5"},
                {"Error: You need to specify a value with the image version option"}},
        Refusal{"VersionNotANumber", {"-kpv", "--ver", "abc"}, {"Error: Invalid Image version"}},
        Refusal{"VersionTooLarge", {"-kpv", "-v", "0x100"}, {"Error: Image version must be between 0 and 255"}},
        Refusal{"OptionBytesNotCsv", {"-kpv", "-ob", "fw.hex"}, {"Error: The file fw.hex is not a csv file"}},
        Refusal{"KeyAreasNotCsv", {"-kpv", "--keyx", "fw.bin"}, {"Error: The file fw.bin is not a csv file"}},
        Refusal{"OptionBytesWithoutFile", {"-kpv", "--obfile"},
                {"Error: You need to specify a file with the option bytes option"}},
        Refusal{"ModuleWithoutFile", {"-kpv", "-m"}, {"Error: You need to specify a file with the module option"}},
        Refusal{"ModuleNotZvl", {"-kpv", "--module", "fw.hex"}, {"Error: fw.hex is not an ZVL file"}},
        Refusal{"ModuleWithBadMagic", {"-kpv", "-m", "bad.zvl"}, {"Error: The file bad.zvl is not an ZVL image"}},
        Refusal{"RelocatableModuleWithoutAddress", {"-kpv", "-m", "reloc.zvl"},
                {"Error: You need to specify an address with a relocatable ZVL file"}},
        Refusal{"RelocatableModuleBadAddress", {"-kpv", "-m", "reloc.zvl", "zz"}, {"Error: Invalid ZVL address"}},
        Refusal{"RamSizeWithoutValue", {"-kpv", "-rs"}, {"Error: You need to specify a value with the RAM size option"}},
        Refusal{"RamSizeNotANumber", {"-kpv", "--ramsize", "big"}, {"Error: Invalid RAM size"}},
        Refusal{"TokenWithoutValue", {"-kpv", "-ct"},
                {"Error: You need to specify a value with the continuation token option"}},
        Refusal{"TokenNotANumber", {"-kpv", "--token", "t"}, {"Error: Invalid continuation token address"}},
        Refusal{"RamSizeWithoutToken", with({"-fir", "fw.hex", "-rs", "0x20000"}), {"Error: Missing continuation token"}},
        Refusal{"TokenWithoutRamSize", with({"-fir", "fw.hex", "-ct", "0x20000000"}), {"Error: Missing ram size"}},
        Refusal{"OutputWithoutFile", {"-kpv", "-o"}, {"Error: You need to specify a file with the output file option"}},
        Refusal{"OutputUpperCaseExtension", {"-kpv", "-o", "out.KPV"},
                {"Error: An KPV/KPVx file must have the .kpv or kpvx extension"}},
        Refusal{"OutputOtherExtension", {"-kpv", "--outfile", "out.bin"},
                {"Error: An KPV/KPVx file must have the .kpv or kpvx extension"}},
        Refusal{"HashWithoutValue", {"-kpv", "-hash"}, {"Error: You need to specify the Hash option"}},
        Refusal{"UlkWithoutFile", {"-kpv", "-ulk"}, {"Error: You need to specify a file with the Ulk option"}},
        Refusal{"UlkNotAKeyFile", {"-kpv", "--ulk-keys", "fw.hex"},
                {"Error: Unable to create an KPV image from this file's format : fw.hex"}},
        // The spelling of the help is read as the same option.
        Refusal{"UlkeysAsTheHelpSpellsIt", {"-kpv", "--ulkeys", "none.ulk"},
                {"Error: The file none.ulk does not exist, please check the file's path"}},
        Refusal{"SkpvWithoutFile", {"-kpv", "-skpv"}, {"Error: You need to specify a file with the SKPV option"}},
        Refusal{"SkpvOfWrongFormat", {"-kpv", "--skpv", "fw.hex"},
                {"Error: Unable to create an KPV image from this file's format : fw.hex"}},
        Refusal{"OverlappingFirmwareFiles", with({"-fir", "fw.hex", "-fir", "low.hex"}),
                {"Error: Overlap between segments, Unable to merge files"}},
        // The option bytes are as mandatory as the other options: without
        // them the run says the two lines of any missing option and nothing
        // else, the engine not asked for a package.
        Refusal{"NoOptionBytes", {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "1", "-o", "out.kpv"},
                {kMandatory, "Error: Missing options: -ob (--obfile)"}, true},
        Refusal{"NoOptionBytesForKpvx",
                {"-kpv", "-fir", "fw.hex", "-firx", "ext.hex", "1", "0", "0x08003000", "-k", "key.bin", "-n", "nonce.bin",
                 "-v", "1", "-o", "out.kpvx"},
                {kMandatory, "Error: Missing options: -ob (--obfile)"}, true},
        Refusal{"NoOptionBytesNorNonce", {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-v", "1", "-o", "out.kpv"},
                {kMandatory, "Error: Missing options: -n (--nonce), -ob (--obfile)"}, true},
        Refusal{"NonceMissingOptionBytesGiven", {"-kpv", "-fir", "fw.hex", "-k", "key.bin", "-v", "1", "-ob", "ob.csv", "-o", "out.kpv"},
                {kMandatory, "Error: Missing options: -n (--nonce)"}, true},
        Refusal{"ObjectWithoutLoadableSegments", with({"-fir", "object.o"}), {"Error: The file object.o is invalid"}},
        Refusal{"SRecordWithOnlyAnEmptyRecord", with({"-fir", "empty.srec"}),
                {"Error: The file empty.srec is invalid"}},
        Refusal{"ExternalHexOfZeroLengthRecords", with({"-fir", "fw.hex", "-firx", "zero.hex"}),
                {"Error: The file zero.hex is invalid"}},
        Refusal{"ElfWithoutProgramHeaderOffset", with({"-fir", "phoff0.elf"}),
                {"Error: phoff0.elf is an invalid ELF file"}},
        Refusal{"ElfCutToSixtyBytes", with({"-fir", "cut.elf"}), {"Error: cut.elf is an invalid ELF file"}},
        Refusal{"HexDataPastTheAddressSpace", with({"-fir", "wrap.hex"}),
                {"Error: In line 2 of wrap.hex :", "Error: data record at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"}},
        Refusal{"DamagedHexFile", with({"-fir", "damaged.hex"}),
                {"Error: In line 1 of damaged.hex :", "Error: the line is a record whose first character is damaged"}},
        Refusal{"HexRecordBehindALongLine", with({"-fir", "far.hex"}),
                {"Error: In line 1 of far.hex :",
                 "Error: the record does not start the line: 400 other characters stand before its ':'"}},
        Refusal{"HexDataRecordReadAsAddressRecord", with({"-fir", "typed.hex"}),
                {"Error: In line 1 of typed.hex :", "Error: record type 04 carries 16 data bytes where 2 belong"}},
        Refusal{"HexRecordRunningOnPastItsChecksum", with({"-fir", "runon.hex"}),
                {"Error: In line 1 of runon.hex :",
                 "Error: hex digits follow the record's checksum: the record is longer than its count"}},
        Refusal{"ZeroByteInAnOptionByteValue",
                {"-kpv", "-k", "key.bin", "-n", "nonce.bin", "-v", "3", "-ob", "nul.csv", "-fir", "fw.hex", "-o",
                 "out.kpv"},
                {"Error: nul.csv is an invalid option bytes file",
                 "Error: In line 1 of nul.csv : field 2 is not an unsigned 32-bit number"}},
        Refusal{"SRecordDataPastTheAddressSpace", with({"-fir", "fw.hex", "-fir", "wrap.srec"}),
                {"Error: In line 1 of wrap.srec :", "Error: data record at 0xFFFFFFF8 with 16 bytes runs past address 0xFFFFFFFF"}},
        // Whatever the reader or the placing, no area may end past 4 GiB.
        Refusal{"ElfPastTheAddressSpace", with({"-fir", "top.elf"}),
                {"Error: load segment of top.elf at 0xFFFFFFFF with 16 bytes runs past address 0xFFFFFFFF"}},
        Refusal{"RawImagePastTheAddressSpace", with({"-fir", "fw.bin", "0xFFFFFFF0"}),
                {"Error: segment of fw.bin at 0xFFFFFFF0 with 80 bytes runs past address 0xFFFFFFFF"}},
        Refusal{"RelocatedModulePastTheAddressSpace", with({"-fir", "fw.hex", "-m", "reloc.zvl", "0xFFFFFFF0"}),
                {"Error: segment of reloc.zvl at 0xFFFFFFF0 with 56 bytes runs past address 0xFFFFFFFF"}},
        Refusal{"ModuleLoadAddressPastTheAddressSpace", with({"-fir", "fw.hex", "-m", "top.zvl"}),
                {"Error: area 2 at 0xFFFFFFF0 with 56 bytes runs past address 0xFFFFFFFF",
                 "Error: Error occured when preparing an KPV image"}},
        // The last 8 bytes of the space load, but their area of whole
        // 16-byte blocks would not fit.
        Refusal{"PaddedAreaPastTheAddressSpace", with({"-fir", "last8.hex"}),
                {"Error: firmware segment at 0xFFFFFFF8 with 8 bytes and 8 bytes of padding runs past address "
                 "0xFFFFFFFF",
                 "Error: Error occured when preparing an KPV image"}},
        Refusal{"RamSizeTooSmall", with({"-fir", "fw.hex", "-rs", "95", "-ct", "0x20000000"}),
                {"Error: Not enough RAM size", "Error: Error occured when preparing an KPV image"}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
