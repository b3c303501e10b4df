// The HSM command run as a black box against the stand-in card module in
// the run's working folder: the information printout, provisioning of
// version-1, version-2, locked, absent and wrong-slot cards, option
// refusals, and the command after a KPV or ZVL command on the same line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>

#include <locale.h>

#include "CliHarness.h"
#include "CryptoReference.h"
#include "DamagedCardModules.h"
#include "OddModuleFiles.h"
#include "StandInCard.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

// The key is 16 bytes and the two sound nonces are 12 and 16 bytes. The 14-byte nonce file cut
// from kNonce16 is refused, and the 108-byte kPerso file is accepted where a 107-byte copy is not.
const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray kOtherKey = QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
const QByteArray kNonce12 = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QByteArray kNonce16 = QByteArray::fromHex("b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");
const QByteArray kPerso = QByteArray(108, '\x33');

// These are exact output lines: hasLine and lineIndex compare whole lines, so the wording must
// match the program's byte for byte.
const QString kProgrammed = QStringLiteral("HSM programming success");
const QString kNotProgrammed = QStringLiteral("Error: HSM programming failed");
const QString kMissing = QStringLiteral("Error: One or more mandatory options are missing");

// Entries that change what a card holds.
const std::vector<std::string> kWrites = {"SetFirmwareKey",      "SetMaxCounter",      "SetFirmwareIdentifier",
                                          "C_SetAttributeValue", "NrvPersoDataUpdate", "SetCardLifeCycleStatus"};

std::string textHex(const QByteArray& text, int width)
{
    return (text + QByteArray(width - text.size(), '\0')).toHex().toStdString();
}

// An HSM command with every provisioning option, then `extra`.
QStringList provisioning(const QStringList& extra = {})
{
    // These are the smallest arguments that provision a card: key, 12-byte nonce, a counter of
    // 1000 and a 7-character identifier. No index is given, so the program uses slot 2, which
    // SetUp also gives the card. Options in extra come after these, so repeats in extra are the
    // last ones met.
    return QStringList{"-hsm", "-k", "key.bin", "-n", "nonce12.bin", "-mc", "1000", "-id", "fw-main"} + extra;
}

class HsmCommand : public ::testing::Test {
protected:
    // The program looks for the card in slot 2 unless told otherwise.
    void SetUp() override
    {
        // Every test that needs another slot, version, life cycle or presence overwrites this
        // state before running.
        card.writeState("slot=2\n");
        write("key.bin", kKey);
        write("other-key.bin", kOtherKey);
        write("nonce12.bin", kNonce12);
        write("nonce16.bin", kNonce16);
        // The first 14 of the 16 nonce bytes give a size that is neither 12 nor 16, for the nonce
        // size refusal.
        write("nonce14.bin", kNonce16.left(14));
        write("perso.bin", kPerso);
        // This copy is one byte short of kPerso and must be refused by the perso data option.
        write("perso107.bin", kPerso.left(107));
        // The firmware image and option-byte table below are read only by the KPV package command
        // that can come before the HSM command on the same line.
        write("fw.bin", QByteArray(0x40, '\x11'));
        write("ob.csv",
              "OPT_USER,0x1FEFF8AA\nOPT_BOOT0,0x08000080\nOPT_BOOT1,0x0BF90000\nOPT_SEC,0\nOPT_WM1,0x7F00\n"
              "OPT_WM2,0x0\nOPT_WRPA,0x7F\nOPT_WRPB,0x7F\nOPT_WM3,0x7F00\n");
    }

    // The ASSERT inside this helper stops only the helper, not SetUp or the test body, so a failed
    // write shows up as a failure while the test goes on.
    void write(const QString& name, const QByteArray& bytes) { ASSERT_TRUE(writeWhole(path(name), bytes)); }
    QString path(const QString& name) const
    {
        // Every input and output file name is taken relative to the card's folder, which is also
        // the program's working folder.
        return QDir(QString::fromStdString(card.directory().string())).filePath(name);
    }
    CliRun run(const QStringList& arguments)
    {
        // The program is started with the card's folder as its working folder, which is where it
        // looks for the card module.
        return runCli(arguments, QString::fromStdString(card.directory().string()));
    }

    // This reports whether any entry that changes the card appears in the card's log. Reading
    // entries or opening sessions does not count, so an information printout alone leaves this
    // false.
    bool wrote() const
    {
        const std::vector<std::string> entries = card.entries();
        // This passes if any one of the six write entries was logged at least once. An empty log
        // gives false.
        return std::any_of(kWrites.begin(), kWrites.end(), [&](const std::string& write) {
            return std::find(entries.begin(), entries.end(), write) != entries.end();
        });
    }

    StandInCard card;
};

// Every missing line is reported with the whole raw output, and the check goes on for the
// remaining lines rather than stopping at the first.
void expectLines(const CliRun& r, const QStringList& lines)
{
    for (const QString& line : lines)
        EXPECT_TRUE(r.hasLine(line)) << "missing line: " << line.toStdString() << "\n" << r.rawOutput.constData();
}

TEST_F(HsmCommand, InformationAloneEndsWithExitCodeOne)
{
    // The card is given a four-character type and a counter of 42, with the identifier padded to
    // 16 bytes.
    card.writeState("slot=2\ntype=QXYZ\ncounter=42\nidentifier=" + textHex("fw-info", 16) + "\n");
    const CliRun r = run({"-hsm", "-info"});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    // Information alone still ends with exit code one. Only a successful programming gives zero.
    EXPECT_EQ(r.exitCode, 1);
    const int title = r.lineIndex("Read the following Information from HSM slot 2 :");
    ASSERT_GE(title, 0) << r.rawOutput.constData();
    const QStringList expected = {"  HSM STATE : OEM_STATE",  "",   "  HSM FW IDENTIFIER : fw-info", "",
                                  "  HSM COUNTER : 42",        "",   "  HSM VERSION : 2",             "",
                                  "  HSM TYPE : QXY"};
    // This skips the title and the one line after it, then compares nine lines in order. The
    // printout shows the first three characters of the type, the default OEM state and the default
    // version 2.
    EXPECT_EQ(r.lines.mid(title + 2, expected.size()), expected);
    EXPECT_FALSE(r.hasLine(kMissing));
    // Reading the information must not provision anything, even though no missing-option error is
    // printed.
    EXPECT_FALSE(wrote());
}

TEST_F(HsmCommand, InformationOfAVersionOneCardInAnotherSlot)
{
    // A version 1 card in slot 5 with life cycle 0x27 and a 2-byte identifier.
    card.writeState("slot=5\nversion=1\nlifeCycle=0x27\nidentifier=" + textHex("v1", 2) + "\n");
    // The long double-dash forms are accepted as well as the short ones.
    const CliRun r = run({"--hsm", "--info", "--index", "5"});
    EXPECT_EQ(r.exitCode, 1);
    // A life cycle of 0x27 prints as the operational state, and a version 1 card has no type,
    // shown as a dash.
    expectLines(r, {"Read the following Information from HSM slot 5 :", "  HSM STATE : OPERATIONAL_STATE",
                    "  HSM FW IDENTIFIER : v1", "  HSM VERSION : 1", "  HSM TYPE : -"});
}

TEST_F(HsmCommand, VersionTwoCardIsProgrammedWithItsPersonalizationData)
{
    const CliRun r = run(provisioning({"-pd", "perso.bin"}));
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(kProgrammed));
    // The card stores a hash of the nonce followed by the key. The 12-byte nonce is padded with 4
    // zero bytes to 16, so 12 + 4 + 16 bytes are hashed.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce12 + QByteArray(4, '\0') + kKey).toHex().toStdString());
    EXPECT_EQ(card.field("maxCounter"), "1000");
    EXPECT_EQ(card.field("identifier"), textHex("fw-main", 16));
    EXPECT_EQ(card.field("perso"), kPerso.toHex().toStdString());
    // A version 2 card is programmed without any change to its life cycle.
    EXPECT_THAT(card.entries(), Not(Contains("SetCardLifeCycleStatus")));
}

TEST_F(HsmCommand, VersionOneCardIsLockedAndItsPersonalizationFileIsNotRead)
{
    card.writeState("slot=2\nversion=1\n");
    // missing.bin does not exist. The run still succeeds because a version 1 card never reads the
    // perso data file.
    const CliRun r = run({"-hsm", "-pd", "missing.bin", "-k", "key.bin", "-n", "nonce16.bin", "-mc", "1000000",
                          "-id", "fw1"});
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine(kProgrammed));
    // A version 1 card is moved to life cycle 0x27, the state that test LockedCardIsNeverWritten
    // then refuses to write.
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
    // 1000000 is the largest counter accepted; CounterAboveItsLimit refuses one more.
    EXPECT_EQ(card.field("maxCounter"), "1000000");
    // A 16-byte nonce is hashed as it is, with no padding before the key.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce16 + kKey).toHex().toStdString());
    EXPECT_THAT(card.entries(), Not(Contains("NrvPersoDataUpdate")));
}

TEST_F(HsmCommand, InformationThenProvisioning)
{
    card.writeState("slot=2\nversion=1\n");
    // -info placed after the provisioning options still prints before the programming runs.
    const CliRun r = run(provisioning({"-info"}));
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    // The printout shows the card before it is locked, so it still reads OEM state although the
    // card ends at 0x27.
    EXPECT_LT(r.lineIndex("  HSM STATE : OEM_STATE"), r.lineIndex(kProgrammed));
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
}

TEST_F(HsmCommand, LockedCardIsNeverWritten)
{
    // A version 2 card already at life cycle 0x27 is refused as locked before any write.
    card.writeState("slot=2\nlifeCycle=0x27\n");
    const CliRun r = run(provisioning({"-pd", "perso.bin"}));
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Error: The HSM is locked and cannot be programmed", kNotProgrammed});
    EXPECT_FALSE(wrote());
}

TEST_F(HsmCommand, AbsentCard)
{
    card.writeState("slot=2\npresent=0\n");
    // The session cannot open, and this run prints neither the programming failure line nor any
    // write.
    CliRun r = run(provisioning());
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Error: HSM OpenSession error. Device not present", "Error: HSM Get informations failed"});
    EXPECT_FALSE(r.hasLine(kNotProgrammed));

    // A failed information read does not stop the provisioning it comes with.
    r = run(provisioning({"-info"}));
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Error: Failed to get available HSM info from slot 2", "Error: Update HSM version failed",
                    kNotProgrammed});
    EXPECT_FALSE(wrote());
}

TEST_F(HsmCommand, CardInAnotherSlotThanTheDefault)
{
    // The card lies in slot 0, while the program uses slot 2 when no index is given.
    card.writeState("slot=0\n");
    CliRun r = run(provisioning());
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Error: HSM OpenSession error. HSM not detected", "Error: HSM Get informations failed"});
    EXPECT_FALSE(wrote());

    // Naming the slot with the index option is enough for the same card to be programmed.
    r = run(provisioning({"-i", "0"}));
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
}

TEST_F(HsmCommand, MissingModule)
{
    // The program looks for the module only in the working folder, so removing it there is enough
    // to make loading fail.
    QFile::remove(path("libnrvp11_SAM.so"));
    const CliRun r = run({"-hsm", "-info"});
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" could not be loaded "
                    "(it must lie in the working folder)", "Error: Failed to get available HSM info from slot 2"});
}

// A module that lies in the working folder but cannot be loaded: the
// loader's reason, not the words about where the module must lie.
TEST_F(HsmCommand, DamagedModule)
{
    QFile module(path("libnrvp11_SAM.so"));
    ASSERT_TRUE(module.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 200 bytes of 'x' make a file that is no shared object, so the loader refuses it with its own
    // reason.
    module.write(QByteArray(200, 'x'));
    module.close();
    const CliRun r = run({"-hsm", "-info"});
    EXPECT_EQ(r.exitCode, 1);
    // The message includes the loader's reason as returned by loaderWords. That covers how the
    // loader's text differs from one platform or locale to another.
    expectLines(r, {"Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" in the working "
                    "folder could not be loaded: ./libnrvp11_SAM.so: "
                        + QString::fromStdString(damagedcardmodules::loaderWords("invalid ELF header")),
                    "Error: Failed to get available HSM info from slot 2"});
}

// A module that the loader would map past its end (a copy cut short), or
// that is no shared object of this machine, is refused as any module that
// cannot be loaded is: its path and the reason, exit code one; the program
// is never ended by a signal (under the sanitizers, by their report). The
// sound module put back answers.
TEST_F(HsmCommand, DamagedModuleIsRefusedWithItsReason)
{
    // Each damaged copy is written over the module in turn, and the card log is cleared first.
    // Then the empty-log check belongs to that copy alone and shows the program never reached the
    // card.
    for (const DamagedCardModule& damaged : damagedCardModules(QUILLON_CARD_MODULE)) {
        SCOPED_TRACE(damaged.name);
        card.clearLog();
        write("libnrvp11_SAM.so", QByteArray::fromStdString(damaged.bytes));
        const CliRun r = run({"-hsm", "-info"});
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_EQ(r.exitCode, 1);
        // Under a sanitizer build, a report on the error output would mean the loader or the
        // program touched memory it should not.
        EXPECT_FALSE(r.errorOutput.contains("Sanitizer")) << r.errorOutput.constData();
        expectLines(r, {"Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" in the "
                        "working folder could not be loaded: ./libnrvp11_SAM.so: "
                            + QString::fromStdString(damaged.reason),
                        "Error: Failed to get available HSM info from slot 2"});
        EXPECT_TRUE(card.entries().empty());
    }

    QFile::remove(path("libnrvp11_SAM.so"));
    // The sound module is copied back, and information is then read as normal. This shows that the
    // earlier refusals came from the damaged files and not from the folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_CARD_MODULE), path("libnrvp11_SAM.so")));
    const CliRun r = run({"-hsm", "-info"});
    EXPECT_EQ(r.exitCode, 1);
    expectLines(r, {"Read the following Information from HSM slot 2 :", "  HSM VERSION : 2"});
}

// What lies where the module goes and is no regular file (a FIFO, a
// folder, a socket, a link to a FIFO or to /dev/zero) is refused at once
// with its kind: the run ends with exit code one and nothing waited on the
// FIFO (a watchdog would have to release the program, which then fails on
// other words instead of hanging).
TEST_F(HsmCommand, ModuleThatIsNoRegularFileIsRefusedWithItsKind)
{
    for (const OddModuleFile& odd : oddModuleFiles()) {
        SCOPED_TRACE(odd.name);
        // makeOddModuleFile may hand back an open socket here, which must stay open for the whole
        // run and is closed after it.
        int socket = -1;
        // An empty string means the odd file was made. Any other text is the reason it could not
        // be made.
        ASSERT_EQ(makeOddModuleFile(odd, &socket), "");
        CliRun r;
        bool waited = false;
        {
            // This guard watches the module path for the length of the run. If the program blocks
            // opening a FIFO there, the guard releases it, and released() records that it had to.
            FifoRelease release(QFile::encodeName(path("libnrvp11_SAM.so")).toStdString());
            r = run({"-hsm", "-info"});
            // released() is read before the guard is destroyed at the closing brace, so waited
            // reflects only this run.
            waited = release.released();
        }
        if (socket >= 0)
            ::close(socket);
        ASSERT_TRUE(r.finished) << r.errorOutput.constData();
        EXPECT_FALSE(waited);
        EXPECT_EQ(r.exitCode, 1);
        expectLines(r, {"Error: HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" in the "
                        "working folder could not be loaded: ./libnrvp11_SAM.so: "
                            + QString::fromLocal8Bit(odd.reason.c_str()),
                        "Error: Failed to get available HSM info from slot 2"});
        EXPECT_TRUE(card.entries().empty());
    }
}

// The personalization-data option reads the card at the slot known when it
// is met: an index after it does not move that read.
TEST_F(HsmCommand, IndexAfterThePersonalizationDataOption)
{
    card.writeState("slot=5\n");
    // Options are handled in order, so -pd reads the card at slot 2 before -i 5 is met. The later
    // programming then uses slot 5.
    const CliRun r = run(provisioning({"-pd", "perso.bin", "-i", "5"}));
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    // The read at slot 2 fails, but the run still succeeds and the perso data is written to the
    // card in slot 5.
    expectLines(r, {"Error: HSM OpenSession error. HSM not detected",
                    "Error: Failed to get available HSM info from slot 2", kProgrammed});
    EXPECT_EQ(card.field("perso"), kPerso.toHex().toStdString());
}

TEST_F(HsmCommand, RepeatedOptionsWarnAndTheLastOneWins)
{
    card.writeState("slot=2\nversion=1\n");
    // The stray word "extra", every option given twice, an unknown -frob and a log file are all
    // mixed into one command.
    const CliRun r = run({"-hsm", "extra", "-k", "other-key.bin", "-k", "key.bin", "-n", "nonce16.bin", "-n",
                          "nonce12.bin", "-mc", "1", "-mc", "7", "-id", "a", "-id", "b", "-i", "2", "-i", "2",
                          "-frob", "-l", "hsm.log"});
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    expectLines(r, {"Warning: Parameters of the hsm option are ignored",
                    "Warning: The key option is only needed once, the first one is ignored",
                    "Warning: The nonce option is only needed once, the first one is ignored",
                    "Warning: The maxcounter option is only needed once, the first one is ignored",
                    "Warning: The firmware id option is only needed once, the first one is ignored",
                    "Warning: The index option is only needed once, the first one is ignored",
                    "Warning: There is no -frob option with the hsm command, it will be ignored"});
    // The last counter given, 7, is written rather than 1.
    EXPECT_EQ(card.field("maxCounter"), "7");
    // The last key and nonce win: key.bin with the padded 12-byte nonce, not other-key.bin or the
    // 16-byte nonce.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce12 + QByteArray(4, '\0') + kKey).toHex().toStdString());
    // The programming steps reach only the log file.
    const QByteArray log = readWhole(path("hsm.log"));
    // Each step must appear in the log file and must not appear as an output line.
    for (const char* step : {"HSM in OEM status", "Firmware key provided successfully", "HSM set to Operational state",
                             "HSM connection closed"}) {
        EXPECT_TRUE(log.contains(step)) << step;
        EXPECT_FALSE(r.hasLine(step)) << step;
    }
}

// name becomes the test's name, arguments is the whole command line, and message is one exact line
// the run must print.
struct Refusal {
    const char* name;
    QStringList arguments;
    QString message;
};

// The suite shares HsmCommand's SetUp, so the card sits in slot 2 with every input file written
// before each refusal runs.
class HsmCommandRefusals : public HsmCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HsmCommandRefusals, ExitCodeOneAndTheCardUntouched)
{
    const Refusal& c = GetParam();
    const CliRun r = run(c.arguments);
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.hasLine(c.message)) << r.rawOutput.constData();
    EXPECT_FALSE(r.hasLine(kProgrammed));
    // Every refusal must happen before the card is touched, including those that come late in
    // option handling.
    EXPECT_FALSE(wrote());
}

INSTANTIATE_TEST_SUITE_P(
    Options, HsmCommandRefusals,
    ::testing::Values(
        Refusal{"NoOptions", {"-hsm"}, kMissing},
        Refusal{"NoKey", {"-hsm", "-n", "nonce12.bin", "-mc", "1", "-id", "a"}, kMissing},
        Refusal{"NoIdentifier", {"-hsm", "-k", "key.bin", "-n", "nonce12.bin", "-mc", "1"}, kMissing},
        Refusal{"NoCounter", {"-hsm", "-k", "key.bin", "-n", "nonce12.bin", "-id", "a"}, kMissing},
        Refusal{"NonceOfFourteenBytes",
                provisioning({"-n", "nonce14.bin"}),
                "Error: The size of nonce file is expected to be 12 or 16 bytes"},
        Refusal{"KeyOfTwelveBytes", {"-hsm", "-k", "nonce12.bin"}, "Error: Size of nonce12.bin is expected to be 16 (found 12)"},
        Refusal{"KeyWithoutFile", {"-hsm", "-k"}, "Error: You need to specify a file with the key option"},
        Refusal{"NonceWithoutFile", {"-hsm", "-n"}, "Error: You need to specify a file with the nonce option"},
        Refusal{"CounterAboveItsLimit", provisioning({"-mc", "1000001"}),
                "Error: maximum counter must not exceed 1000000"},
        Refusal{"CounterNotANumber", {"-hsm", "-mc", "12a"}, "Error: Invalid counter"},
        Refusal{"CounterWithoutValue", {"-hsm", "-mc"}, "Error: You need to specify a value with the maxcounter option"},
        Refusal{"IdentifierOfSixteenCharacters", provisioning({"-id", "0123456789abcdef"}),
                "Error: The firmware id lenght should be less than 16 characters"},
        Refusal{"IdentifierWithoutValue", {"-hsm", "-id"},
                "Error: You need to specify a value with the firmware id option"},
        Refusal{"IndexWithoutValue", {"-hsm", "-i"}, "Error: Invalid index"},
        Refusal{"IndexNotANumber", {"-hsm", "--index", "two"}, "Error: Invalid index"},
        Refusal{"PersoDataWithoutFile", {"-hsm", "-pd"},
                "Error: You need to specify a file with the perso data option"},
        Refusal{"PersoDataOfTheWrongSize", {"-hsm", "--persodata", "perso107.bin"},
                "Error: failed to open the perso data file !"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(HsmCommand, IdentifierOfFifteenCharactersIsTaken)
{
    // A 15-character identifier is the longest accepted, and it is stored padded to 16 bytes.
    const CliRun r = run(provisioning({"-id", "0123456789abcde"}));
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_EQ(card.field("identifier"), textHex("0123456789abcde", 16));
}

// ---- after a package command ----

TEST_F(HsmCommand, KpvPackageThenProvisioningWithItsKeyAndNonce)
{
    card.writeState("slot=2\nversion=1\n");
    // -hsm names no key or nonce, so it takes those of the KPV command before it.
    const CliRun r = run({"-kpv", "-fir", "fw.bin", "0x08000000", "-k", "key.bin", "-n", "nonce12.bin", "-v", "1",
                          "-ob", "ob.csv", "-o", "out.kpv", "-hsm", "-mc", "9", "-id", "fw-kpv"});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    // The package is made before the card is programmed.
    EXPECT_LT(r.lineIndex("KPV generation SUCCESS"), r.lineIndex(kProgrammed));
    EXPECT_TRUE(QFile::exists(path("out.kpv")));
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce12 + QByteArray(4, '\0') + kKey).toHex().toStdString());
    EXPECT_EQ(card.field("maxCounter"), "9");
    // The card in this test is version 1, so it ends locked at 0x27 as in the other version 1
    // runs.
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
}

// Files named after the HSM option replace those of the package command.
TEST_F(HsmCommand, HsmOptionsNameOtherKeyAndNonce)
{
    // Here the key and nonce given after -hsm replace key.bin and nonce12.bin for the card, though
    // the package still uses those.
    const CliRun r = run({"-kpv", "-fir", "fw.bin", "0x08000000", "-k", "key.bin", "-n", "nonce12.bin", "-v", "1",
                          "-ob", "ob.csv", "-o", "out.kpv", "-hsm", "-k", "other-key.bin", "-n", "nonce16.bin", "-mc", "9", "-id",
                          "fw"});
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    // The 16-byte nonce is hashed without padding, as for version 1 cards.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce16 + kOtherKey).toHex().toStdString());
}

TEST_F(HsmCommand, KpvPackageThenHsmWithoutItsOptions)
{
    // Key and nonce are inherited, but counter and identifier are not, so the HSM part refuses.
    const CliRun r = run({"-kpv", "-fir", "fw.bin", "0x08000000", "-k", "key.bin", "-n", "nonce12.bin", "-v", "1",
                          "-ob", "ob.csv", "-o", "out.kpv", "-hsm"});
    EXPECT_EQ(r.exitCode, 1);
    // The package still succeeds before the refusal, and the program ends with exit code one.
    expectLines(r, {"KPV generation SUCCESS", kMissing});
    EXPECT_FALSE(wrote());
}

TEST_F(HsmCommand, ZvlModulesThenProvisioningWithTheirKeyAndNonce)
{
    write("sv.bin", QByteArray(16, '\x01'));
    // ELF_FIXTURES names a folder of test files. The firmware must be copied into the working
    // folder because the command names it relative to that folder.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ELF_FIXTURES "/firmware.elf"), path("firmware.elf")));
    // The long --hsm form works after a ZVL command, and it inherits the ZVL key and nonce as it
    // does after KPV.
    const CliRun r = run({"-zvl", "-elf", "firmware.elf", "-s", ".isr_vector", "-k", "key.bin", "-n", "nonce12.bin",
                          "-sv", "sv.bin", "-o", "fw.zvl", "-c", "clear.elf", "--hsm", "-mc", "3", "-id", "fw-zvl"});
    ASSERT_TRUE(r.finished) << r.errorOutput.constData();
    EXPECT_EQ(r.exitCode, 0) << r.rawOutput.constData();
    EXPECT_TRUE(QFile::exists(path("fw.zvl")));
    EXPECT_TRUE(r.hasLine(kProgrammed));
    // The card holds the hash built from the ZVL command's key and padded 12-byte nonce.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256(kNonce12 + QByteArray(4, '\0') + kKey).toHex().toStdString());
    EXPECT_EQ(card.field("identifier"), textHex("fw-zvl", 16));
}

} // namespace
