// The engine's HSM operations against the stand-in card module: the message
// of every step and result code, what each operation reads and writes on
// the card, the firmware key blob as the card received it, and the
// refusals that come before the card is reached.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "CapturedMessages.h"
#include "CryptoReference.h"
#include "DamagedCardModules.h"
#include "HSM_P11.h"
#include "HsmResultText.h"
#include "Preparation.h"
#include "StandInCard.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Message = CapturedMessage;

// An error as the message manager delivers it, with its level's prefix.
Message error(const std::wstring& text)
{
    // Builds an expected error report, since the message manager puts "Error: " before the text at
    // this level.
    return {Error, L"Error: " + text};
}

// ---- result texts ----

const std::vector<std::pair<HsmResult, std::wstring>> kCodeNames = {
    {0x3, L"HSM not detected"},
    {0x5, L"CKR_GENERAL_ERROR"},
    {0x6, L"CKR_FUNCTION_FAILED"},
    {0x7, L"CKR_ARGUMENTS_BAD"},
    {0x10, L"CKR_ATTRIBUTE_READ_ONLY"},
    {0x12, L"CKR_ATTRIBUTE_TYPE_INVALID"},
    {0x13, L"CKR_ATTRIBUTE_VALUE_INVALID"},
    {0x30, L"Device error"},
    {0x32, L"Device removed"},
    {0xB0, L"CKR_SESSION_CLOSED"},
    {0xB3, L"CKR_SESSION_HANDLE_INVALID"},
    {0xE0, L"Device not present"},
    {0x190, L"CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, L"CKR_CRYPTOKI_ALREADY_INITIALIZED"},
};

// The expected wording of one HSM step.
struct StepCase {
    HsmResultText::Step step;
    // The text that opens every message of the step.
    std::wstring prefix;
    // What stands between the prefix and the hexadecimal code of a code
    // the step does not name.
    std::wstring fallbackJoin;
    // The codes this step writes by name; any other code is written in hexadecimal after
    // fallbackJoin.
    std::vector<HsmResult> named;
};

// Codes named by the steps that run on an open session.
const std::vector<HsmResult> kSessionCodes = {0x5, 0x6, 0x7, 0x30, 0x32, 0xB3, 0x190};

// Initialize names 0x191 but not 0x190, and OpenSession the reverse. The four setting steps and
// Lock join unnamed codes with ". Error ". Only SetFirmwareIdentifier names 0x10, 0x12, 0x13 and
// 0xB0.
const std::vector<StepCase> kSteps = {
    {HsmResultText::Initialize, L"HSM initialization error", L" ", {0x3, 0x5, 0x6, 0x7, 0x30, 0x32, 0xE0, 0x191}},
    {HsmResultText::OpenSession, L"HSM OpenSession error", L" ", {0x3, 0x5, 0x6, 0x7, 0x30, 0x32, 0xE0, 0x190}},
    {HsmResultText::GetVersion, L"HSM GetVersion error", L" ", kSessionCodes},
    {HsmResultText::GetType, L"HSM GetType error", L" ", kSessionCodes},
    {HsmResultText::SetFirmwareKey, L"Failed to set firmware key", L". Error ", kSessionCodes},
    {HsmResultText::SetMaxCounter, L"Failed to set maximum counter", L". Error ", kSessionCodes},
    {HsmResultText::SetFirmwareIdentifier, L"Failed to set firmware identifier", L". Error ",
     {0x5, 0x6, 0x7, 0x10, 0x12, 0x13, 0x30, 0x32, 0xB0, 0xB3, 0x190}},
    {HsmResultText::Lock, L"Failed to lock the HSM", L". Error ", kSessionCodes},
};

// Writes a code as 0x followed by eight uppercase hexadecimal digits, so 0x1C2 becomes 0x000001C2;
// every code passed here fits in 32 bits.
std::wstring hex8(HsmResult code)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"0x%08X", static_cast<unsigned>(code));
    return text;
}

// The causes in words that follow a code where its name alone does not say
// what to mend.
struct Cause {
    // The step and code must both match for the words to be added.
    HsmResultText::Step step;
    HsmResult code;
    // Appended after the whole text, whether that text is the name or the hexadecimal form.
    const wchar_t* words;
};
// 0x1C2 is in no name table, so its cause follows the hexadecimal form. 0x13 and 0x7 are named for
// the identifier step, so their causes follow the names.
const Cause kCauses[] = {
    {HsmResultText::Initialize, 0x1C2, L": the card module \"./libnrvp11_SAM.so\" could not be loaded (it must lie in the working folder)"},
    {HsmResultText::SetFirmwareIdentifier, 0x13, L": the firmware identifier is longer than this HSM holds (7 bytes before version 2, 15 bytes on version 2)"},
    {HsmResultText::SetFirmwareIdentifier, 0x7, L": the firmware identifier is longer than 15 bytes"},
};

// Every code of the name table, and codes outside it, for every step.
TEST(HsmResultText, EveryStepAndCode)
{
    std::vector<HsmResult> codes;
    for (const auto& entry : kCodeNames)
        codes.push_back(entry.first);
    // Four codes that no step names, including the largest 32-bit value.
    for (HsmResult other : {HsmResult{0x1}, HsmResult{0x1C2}, HsmResult{0x88000404}, HsmResult{0xFFFFFFFF}})
        codes.push_back(other);

    for (const StepCase& step : kSteps) {
        for (HsmResult code : codes) {
            // Starts from the unnamed form; for SetMaxCounter and 0x10 this is "Failed to set
            // maximum counter. Error 0x00000010".
            std::wstring expected = step.prefix + step.fallbackJoin + hex8(code);
            // When the step names the code, the name joined by ". " replaces the hexadecimal part.
            for (HsmResult named : step.named) {
                if (named == code) {
                    for (const auto& entry : kCodeNames)
                        if (entry.first == code)
                            expected = step.prefix + L". " + entry.second;
                }
            }
            // A cause is appended last. For SetFirmwareIdentifier and 0x13 the result is "...
            // CKR_ATTRIBUTE_VALUE_INVALID" followed by the words about the identifier's length.
            for (const Cause& cause : kCauses)
                if (cause.step == step.step && cause.code == code)
                    expected += cause.words;
            EXPECT_EQ(HsmResultText::text(step.step, code), expected) << "step " << step.step << " code " << code;
        }
    }
}

TEST(HsmResultText, KnownExamples)
{
    // 0xE0 is named for OpenSession, so no hexadecimal digits appear.
    EXPECT_EQ(HsmResultText::text(HsmResultText::OpenSession, 0xE0), L"HSM OpenSession error. Device not present");
    EXPECT_EQ(HsmResultText::text(HsmResultText::Initialize, 0x1C2), L"HSM initialization error 0x000001C2"
              L": the card module \"./libnrvp11_SAM.so\" could not be loaded (it must lie in the working folder)");
    // When the loader's reason is given, the Initialize text for 0x1C2 quotes that reason in place
    // of the words about where the module must lie.
    EXPECT_EQ(HsmResultText::text(HsmResultText::Initialize, 0x1C2, "./libnrvp11_SAM.so: file too short"),
              L"HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" in the working folder "
              L"could not be loaded: ./libnrvp11_SAM.so: file too short");
    // The loader's reason belongs to the module's loading alone.
    EXPECT_EQ(HsmResultText::text(HsmResultText::OpenSession, 0xE0, "./libnrvp11_SAM.so: file too short"),
              L"HSM OpenSession error. Device not present");
    // 0x88000404 is named for no step, so it appears in hexadecimal after ". Error ".
    EXPECT_EQ(HsmResultText::text(HsmResultText::SetFirmwareIdentifier, 0x88000404),
              L"Failed to set firmware identifier. Error 0x88000404");
    // 0x7 is named for SetMaxCounter; only SetFirmwareIdentifier adds a cause to it.
    EXPECT_EQ(HsmResultText::text(HsmResultText::SetMaxCounter, 0x7),
              L"Failed to set maximum counter. CKR_ARGUMENTS_BAD");
    // Named for the identifier only.
    EXPECT_EQ(HsmResultText::text(HsmResultText::Lock, 0x10), L"Failed to lock the HSM. Error 0x00000010");
    // A code wider than 32 bits keeps its digits.
    EXPECT_EQ(HsmResultText::text(HsmResultText::GetType, 0x100000005ull), L"HSM GetType error 0x100000005");
}

// ---- operations on the stand-in card ----

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// Nonces of the two lengths the engine accepts, 12 and 16 bytes.
const QByteArray kNonce12 = QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabac");
const QByteArray kNonce16 = QByteArray::fromHex("b1b2b3b4b5b6b7b8b9babbbcbdbebfc0");
// 108 bytes of personalization data, all 0x5A.
const QByteArray kPerso = QByteArray(108, '\x5A');

// Lowercase hexadecimal SHA-256 of the bytes, compared with the card's firmwareKeySha256 field.
std::string sha256Hex(const QByteArray& bytes)
{
    return sha256(bytes).toHex().toStdString();
}

// Hexadecimal of the text's bytes, zero-filled up to width bytes when shorter. "fw-abc" at width
// 16 gives 6 bytes plus 10 zero bytes, which is 32 hex digits, the form a version-2 identifier
// field holds.
std::string textHex(const std::string& text, std::size_t width = 0)
{
    QByteArray bytes = QByteArray::fromStdString(text);
    if (bytes.size() < static_cast<int>(width))
        bytes.append(QByteArray(static_cast<int>(width) - bytes.size(), '\0'));
    return bytes.toHex().toStdString();
}

// The level-8 steps of a provisioning that went through.
std::vector<Message> provisioningSteps(bool lock)
{
    // Verbose3 lines of a successful programming, in order; the open line appears twice.
    std::vector<Message> steps = {{Verbose3, L"HSM connection is open"},
                                  {Verbose3, L"Connection with HSM initialized"},
                                  {Verbose3, L"HSM connection is open"},
                                  {Verbose3, L"HSM in OEM status"},
                                  {Verbose3, L"Firmware key provided successfully"},
                                  {Verbose3, L"Maximum counter provided successfully"},
                                  {Verbose3, L"Firmware identifier provided successfully"}};
    // The operational line appears only when locking was asked for.
    if (lock)
        steps.push_back({Verbose3, L"HSM set to Operational state"});
    steps.push_back({Verbose3, L"HSM connection closed"});
    return steps;
}

// Whether the card's list of entries holds a call of that name.
bool calls(const std::vector<std::string>& entries, const std::string& entry)
{
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// Entries that change what a card holds.
const std::vector<std::string> kWrites = {"SetFirmwareKey",        "SetMaxCounter",      "SetFirmwareIdentifier",
                                          "C_SetAttributeValue",   "NrvPersoDataUpdate", "SetCardLifeCycleStatus"};

// Each case gets its own card state and engine. TearDown leaves the bridge terminated and the
// module unloaded.
class HsmOperations : public MessageCaptureTest {
protected:
    // Leaves no module loaded for the next case. A bridge whose module did
    // not become initialised is initialised again so that it can be
    // terminated; each initialisation opens the module once more and a
    // termination closes it once, so references can remain: they are
    // dropped here, or the next case's "./libnrvp11_SAM.so" would resolve
    // to this case's copy.
    void TearDown() override
    {
        // Injected failures are cleared first, or the calls below would meet the failures a case
        // set up.
        card.clearFailures();
        // A nonzero result means the bridge was not initialised, so it is initialised once more
        // and then terminated.
        if (Terminate() != 0) {
            Inizialize();
            Terminate();
        }
        // RTLD_NOLOAD returns a handle, and adds a reference, only while the module is still
        // loaded. The two closes drop that reference and one left over, and the loop repeats until
        // the module is gone.
        while (void* leftover = dlopen("./libnrvp11_SAM.so", RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(leftover);
            dlclose(leftover);
        }
    }

    // A programmable version-2 card in slot 0 unless a test says otherwise.
    StandInCard card;
    // A fresh engine per case, so no version read in one case carries into the next.
    Preparation engine;

    // Programs slot 0. The defaults are a 12-byte nonce, counter 100, identifier "fw-2", locking
    // on, 108 bytes of personalization data and the 16-byte key.
    bool provision(const QByteArray& nonce = kNonce12, unsigned maxCounter = 100, const QString& id = "fw-2",
                   bool lock = true, const QByteArray& perso = kPerso, const QByteArray& key = kKey)
    {
        return engine.HSMProvisioning(0, key, nonce, maxCounter, id, lock, perso);
    }

    // Fails once for each writing entry the card saw.
    void expectNoWrite() const
    {
        for (const std::string& entry : kWrites)
            EXPECT_FALSE(calls(card.entries(), entry)) << entry;
    }

    // The conversation ended with the bridge terminated, so the next one
    // can start.
    void expectTerminated() const
    {
        // The log also shows that C_Finalize, given a null reserved argument, returned 0.
        ASSERT_FALSE(card.entries().empty());
        EXPECT_EQ(card.entries().back(), "C_Finalize");
        EXPECT_EQ(card.log().back(), "C_Finalize reserved=null -> 0x0");
    }
};

// Outputs of one information read, seeded so that a field the engine never wrote still shows its
// seed.
struct CardRead {
    // The 17th byte stays zero from the memset, so even a 16-byte identifier reads as a terminated
    // string.
    unsigned char identifier[17];
    unsigned char type[16];
    // The seed values are checked for directly when an output must stay untouched.
    unsigned int counter = 0xDEAD;
    unsigned char state = 0xEE;
    unsigned char version = 0xEE;

    CardRead()
    {
        std::memset(identifier, 0, sizeof identifier);
        // Filled so that an untouched type is told apart from a written one.
        std::memset(type, 0xAA, sizeof type);
    }

    // Reads slot 0 unless told otherwise and returns the engine's verdict; the version goes
    // through a pointer.
    bool from(Preparation& engine, int slot = 0)
    {
        return engine.getHSMInfo(slot, identifier, counter, state, type, &version);
    }
};

TEST_F(HsmOperations, InformationOfAVersionTwoCard)
{
    // The card state holds one key=value pair per line; the identifier is hexadecimal, zero-filled
    // to 16 bytes.
    card.writeState("type=QX7\ncounter=0x1234\nlifeCycle=0x07\nidentifier=" + textHex("fw-abc", 16) + "\n");
    CardRead read;
    ASSERT_TRUE(read.from(engine));
    EXPECT_EQ(read.version, 2);
    // The engine keeps the version it read, and later programming consults it.
    EXPECT_EQ(engine.hsmVersion, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(read.type), "QX7");
    EXPECT_STREQ(reinterpret_cast<const char*>(read.identifier), "fw-abc");
    EXPECT_EQ(read.counter, 0x1234u);
    EXPECT_EQ(read.state, 0x07);
    // The bridge reads the version itself before the identifier.
    EXPECT_EQ(card.entries(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_OpenSession",
                                                        "GetHSMVersion", "GetTypeValue", "GetHSMVersion",
                                                        "GetFirmwareIdentifier",
                                                        "GetCounter", "GetCardLifeCycleStatus", "C_CloseSession",
                                                        "C_Finalize"}));
    // A successful read sends this one message and nothing else.
    EXPECT_EQ(captured.messages(), (std::vector<Message>{{Verbose3, L"HSM connection is open"}}));
}

TEST_F(HsmOperations, VersionOneCardLeavesTheTypeUntouched)
{
    // The identifier of a version-1 card is not zero-filled. With no life cycle given, the card
    // reads back 0x17.
    card.writeState("version=1\nidentifier=" + textHex("fw1") + "\n");
    CardRead read;
    ASSERT_TRUE(read.from(engine));
    EXPECT_EQ(read.version, 1);
    // No type is read from a version-1 card, so every type byte keeps its 0xAA seed.
    EXPECT_FALSE(calls(card.entries(), "GetTypeValue"));
    for (unsigned char byte : read.type)
        EXPECT_EQ(byte, 0xAA);
    EXPECT_STREQ(reinterpret_cast<const char*>(read.identifier), "fw1");
    EXPECT_EQ(read.state, 0x17);
}

TEST_F(HsmOperations, VersionOnlyRead)
{
    unsigned char version = 0;
    // Reading only the version takes one session: open, GetHSMVersion, close, finalize.
    ASSERT_TRUE(engine.getHSMVersionAPI(0, &version));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(card.entries(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_OpenSession",
                                                        "GetHSMVersion", "C_CloseSession", "C_Finalize"}));
}

TEST_F(HsmOperations, MissingModuleIsAnInitializationError)
{
    // Without the module file, every operation fails at initialisation with 0x1C2.
    std::filesystem::remove(card.directory() / "libnrvp11_SAM.so");
    CardRead read;
    EXPECT_FALSE(read.from(engine));
    unsigned char version = 9;
    EXPECT_FALSE(engine.getHSMVersionAPI(0, &version));
    // The failure comes before any version read, so the output keeps its 9.
    EXPECT_EQ(version, 9);
    EXPECT_FALSE(engine.HSMProvisioning(0, kKey, kNonce12, 1, "x", true, {}));
    const Message initError = error(L"HSM initialization error 0x000001C2"
              L": the card module \"./libnrvp11_SAM.so\" could not be loaded (it must lie in the working folder)");
    // Each of the two reads and the provisioning reports the initialisation error. The
    // provisioning then adds a report that its version update failed.
    EXPECT_EQ(captured.reports(), (std::vector<Message>{initError, initError, initError,
                                                        error(L"Update HSM version failed")}));
}

// A module file that lies in the working folder but is no library is named
// with the loader's reason, not with the words about where it must lie.
TEST_F(HsmOperations, DamagedModuleIsNamedWithTheLoadersReason)
{
    // A 200-byte file of 'x' lies in place but is no library, so the loader gives its own reason.
    std::ofstream(card.directory() / "libnrvp11_SAM.so", std::ios::trunc) << std::string(200, 'x');
    unsigned char version = 9;
    EXPECT_FALSE(engine.getHSMVersionAPI(0, &version));
    // loaderWords supplies the platform loader's wording of that reason.
    EXPECT_EQ(captured.reports(),
              (std::vector<Message>{error(L"HSM initialization error 0x000001C2: the card module \"./libnrvp11_SAM.so\" "
                                          L"in the working folder could not be loaded: ./libnrvp11_SAM.so: "
                                          + QString::fromStdString(damagedcardmodules::loaderWords("invalid ELF header"))
                                                .toStdWString())}));
}

// One failing step of a read: the card's answer, the message and what the
// outputs received.
struct ReadFailure {
    // A case name, the card state that makes one step fail, and the single report expected.
    const char* name;
    std::string state;
    std::wstring message;
    // The last entries of the conversation before the termination.
    std::vector<std::string> ending;
    // False when the module never became initialised: the bridge then has
    // nothing to terminate.
    bool initialized = true;
};

// Runs each ReadFailure on the HsmOperations fixture, with its TearDown.
class HsmReadFailures : public HsmOperations, public ::testing::WithParamInterface<ReadFailure> {};

TEST_P(HsmReadFailures, OneMessageAndTheBridgeTerminated)
{
    const ReadFailure& c = GetParam();
    card.writeState(c.state);
    CardRead read;
    EXPECT_FALSE(read.from(engine));
    EXPECT_EQ(captured.reports(), (std::vector<Message>{error(c.message)}));
    // The final C_Finalize is counted only when the module became initialised.
    const std::size_t finalize = c.initialized ? 1 : 0;
    if (c.initialized)
        expectTerminated();
    const std::vector<std::string> entries = card.entries();
    ASSERT_GE(entries.size(), c.ending.size() + finalize);
    // The entries just before that C_Finalize must equal ending, for example GetCounter then
    // C_CloseSession.
    const auto end = entries.end() - static_cast<long>(finalize);
    EXPECT_EQ(std::vector<std::string>(end - static_cast<long>(c.ending.size()), end), c.ending);
}

// 0x123 is named by no step and so shows in hexadecimal. An absent card and a wrong slot both fail
// at C_OpenSession, under different names. Identifier, counter and state failures close the
// session; the earlier ones go straight to termination.
INSTANTIATE_TEST_SUITE_P(
    Steps, HsmReadFailures,
    ::testing::Values(
        ReadFailure{"Initialize", "fail.C_Initialize=0x30\n", L"HSM initialization error. Device error",
                    {"C_Initialize"}, false},
        ReadFailure{"InitializeOther", "fail.C_Initialize=0x123\n", L"HSM initialization error 0x00000123",
                    {"C_Initialize"}, false},
        ReadFailure{"AbsentCard", "present=0\n", L"HSM OpenSession error. Device not present", {"C_OpenSession"}},
        ReadFailure{"WrongSlot", "slot=2\n", L"HSM OpenSession error. HSM not detected", {"C_OpenSession"}},
        // A failed version or type read leaves the session to the termination.
        ReadFailure{"Version", "fail.GetHSMVersion=0x32\n", L"HSM GetVersion error. Device removed",
                    {"GetHSMVersion"}},
        ReadFailure{"Type", "fail.GetTypeValue=0xB3\n", L"HSM GetType error. CKR_SESSION_HANDLE_INVALID",
                    {"GetTypeValue"}},
        ReadFailure{"Identifier", "fail.GetFirmwareIdentifier=0x5\n", L"Failed to get firmware identifier",
                    {"GetFirmwareIdentifier", "C_CloseSession"}},
        ReadFailure{"Counter", "fail.GetCounter=0x6\n", L"Failed to get maximum counter",
                    {"GetCounter", "C_CloseSession"}},
        ReadFailure{"State", "fail.GetCardLifeCycleStatus=0x6\n", L"Failed to get HSM status",
                    {"GetCardLifeCycleStatus", "C_CloseSession"}}),
    [](const ::testing::TestParamInfo<ReadFailure>& info) { return std::string(info.param.name); });

TEST_F(HsmOperations, OutputsKeepWhatTheyReceivedBeforeTheFailure)
{
    // The counter read fails after the identifier was read.
    card.writeState("fail.GetCounter=0x6\nidentifier=" + textHex("kept", 16) + "\n");
    CardRead read;
    EXPECT_FALSE(read.from(engine));
    // The version and identifier arrived before the failing step and are kept; the counter and
    // state keep their seeds.
    EXPECT_EQ(read.version, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(read.identifier), "kept");
    EXPECT_EQ(read.counter, 0xDEADu);
    EXPECT_EQ(read.state, 0xEE);
}

TEST_F(HsmOperations, FailedVersionReadLeavesTheVersionUnknown)
{
    unsigned char version = 0;
    ASSERT_TRUE(engine.getHSMVersionAPI(0, &version));
    // appendState adds a failure to the state already written.
    card.appendState("fail.GetHSMVersion=0x30\n");
    EXPECT_FALSE(engine.getHSMVersionAPI(0, &version));
    // A failed version read sets both the output and engine.hsmVersion to 0, although the earlier
    // read gave 2.
    EXPECT_EQ(version, 0);
    EXPECT_EQ(engine.hsmVersion, 0);
}

// A bridge left initialised (the module answers "already initialised")
// is terminated by the failing read, so the next read works again.
TEST_F(HsmOperations, FailedInitializationDoesNotBlockLaterReads)
{
    // Initialising the bridge directly leaves it initialised, so the engine's read meets 0x191.
    ASSERT_EQ(Inizialize(), 0u);
    CardRead read;
    EXPECT_FALSE(read.from(engine));
    EXPECT_EQ(captured.reports(),
              (std::vector<Message>{error(L"HSM initialization error. CKR_CRYPTOKI_ALREADY_INITIALIZED")}));
    captured.clear();
    // The failing read terminated the bridge, so this read initialises it afresh and succeeds.
    EXPECT_TRUE(read.from(engine));
    EXPECT_THAT(captured.reports(), IsEmpty());
    expectTerminated();
}

// ---- provisioning ----

TEST_F(HsmOperations, VersionTwoCardWithPersonalizationData)
{
    // 0x7FFFFFFF is the highest counter accepted (0x80000000 is refused below), and the 15-byte
    // identifier fills a version-2 field.
    ASSERT_TRUE(provision(kNonce12, 0x7FFFFFFF, "fw-15-character"));
    EXPECT_EQ(captured.messages(), provisioningSteps(true));
    // A 12-byte nonce, 4 zero bytes and the 16-byte key make 32 bytes.
    EXPECT_EQ(card.field("firmwareKeyLength"), "32");
    EXPECT_EQ(card.field("maxCounter"), "2147483647");
    EXPECT_EQ(card.field("identifier"), textHex("fw-15-character", 16));
    EXPECT_EQ(card.field("perso"), kPerso.toHex().toStdString());
    // The card locked itself with its personalization data; no life-cycle
    // call was made.
    EXPECT_FALSE(calls(card.entries(), "SetCardLifeCycleStatus"));
    // 0x27 is the life cycle a lock leaves; here the card reached it through the personalization
    // data.
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
    expectTerminated();
}

TEST_F(HsmOperations, BlobOfATwelveByteNonceIsPaddedWithZeros)
{
    ASSERT_TRUE(provision(kNonce12));
    // 12 nonce bytes, 4 zero bytes and 16 key bytes give 32 bytes, hashed as the card received
    // them.
    const QByteArray blob = kNonce12 + QByteArray(4, '\0') + kKey;
    ASSERT_EQ(blob.size(), 32);
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256Hex(blob));
}

TEST_F(HsmOperations, BlobOfASixteenByteNonceIsFollowedByTheKey)
{
    ASSERT_TRUE(provision(kNonce16));
    // A 16-byte nonce needs no padding: 16 plus 16 is 32.
    EXPECT_EQ(card.field("firmwareKeySha256"), sha256Hex(kNonce16 + kKey));
}

TEST_F(HsmOperations, VersionOneCardIsLockedAndTakesNoPersonalizationData)
{
    // On a version-1 card the lock is a life-cycle call with state 0x27, and no personalization
    // data is sent.
    card.writeState("version=1\n");
    ASSERT_TRUE(provision(kNonce12, 5, "fw1"));
    EXPECT_EQ(captured.messages(), provisioningSteps(true));
    EXPECT_FALSE(calls(card.entries(), "NrvPersoDataUpdate"));
    EXPECT_THAT(card.log(), Contains(AllOf(StartsWith("SetCardLifeCycleStatus "), HasSubstr(" state=0x27 -> 0x0"))));
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
    EXPECT_EQ(card.field("maxCounter"), "5");
}

TEST_F(HsmOperations, WithoutLockNoLifeCycleCallAndNoOperationalLine)
{
    card.writeState("version=1\n");
    // With lock false there is no life-cycle call, so the card keeps 0x17.
    ASSERT_TRUE(provision(kNonce12, 5, "fw1", false));
    EXPECT_EQ(captured.messages(), provisioningSteps(false));
    EXPECT_FALSE(calls(card.entries(), "SetCardLifeCycleStatus"));
    EXPECT_EQ(card.field("lifeCycle"), "0x17");
}

TEST_F(HsmOperations, VersionTwoCardWithoutPersonalizationData)
{
    // On version 2 with empty personalization data, neither call happens, so the card stays at
    // 0x17 even with lock true.
    ASSERT_TRUE(provision(kNonce12, 5, "fw", true, {}));
    EXPECT_EQ(captured.messages(), provisioningSteps(true));
    EXPECT_FALSE(calls(card.entries(), "NrvPersoDataUpdate"));
    EXPECT_FALSE(calls(card.entries(), "SetCardLifeCycleStatus"));
    EXPECT_EQ(card.field("lifeCycle"), "0x17");
}

TEST_F(HsmOperations, MakerStateCardIsProgrammedLikeAnOpenOne)
{
    // A card at 0x07 is programmed the same way and ends at 0x27.
    card.writeState("version=1\nlifeCycle=0x07\n");
    ASSERT_TRUE(provision(kNonce12, 5, "fw1"));
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
}

TEST_F(HsmOperations, LockedCardIsNeverWritten)
{
    // A card already at 0x27 is refused after the status read, before any write.
    card.writeState("lifeCycle=0x27\n");
    EXPECT_FALSE(provision());
    EXPECT_EQ(captured.reports(), (std::vector<Message>{error(L"The HSM is locked and cannot be programmed")}));
    expectNoWrite();
    EXPECT_EQ(card.field("lifeCycle"), "0x27");
    expectTerminated();
}

// The version is read at every programming: a version-1 card put in after
// a version-2 card was read is locked and gets no personalization data.
TEST_F(HsmOperations, CardChangedSinceTheLastReadGetsItsOwnHandling)
{
    CardRead read;
    // The first read leaves hsmVersion at 2.
    ASSERT_TRUE(read.from(engine));
    ASSERT_EQ(engine.hsmVersion, 2);
    card.writeState("version=1\n");
    // clearLog drops the read's entries, so only the programming's calls are checked.
    card.clearLog();
    ASSERT_TRUE(provision(kNonce12, 5, "fw1"));
    // The programming read the version again and then took the version-1 path.
    EXPECT_EQ(engine.hsmVersion, 1);
    EXPECT_FALSE(calls(card.entries(), "NrvPersoDataUpdate"));
    EXPECT_TRUE(calls(card.entries(), "SetCardLifeCycleStatus"));
}

// Arguments the card would refuse part-way are refused before any call.
struct Refusal {
    // The case name, the arguments passed to HSMProvisioning and the one error expected.
    const char* name;
    QByteArray key;
    QByteArray nonce;
    unsigned maxCounter;
    QString identifier;
    std::wstring message;
};

class HsmProvisioningRefusals : public HsmOperations, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HsmProvisioningRefusals, RefusedBeforeTheCardIsReached)
{
    const Refusal& c = GetParam();
    // Refused by the engine's own checks, so the card sees no entry at all.
    EXPECT_FALSE(engine.HSMProvisioning(0, c.key, c.nonce, c.maxCounter, c.identifier, true, kPerso));
    EXPECT_EQ(captured.messages(), (std::vector<Message>{error(c.message)}));
    EXPECT_THAT(card.entries(), IsEmpty());
}

// The refusals reuse the card's code name, and the identifier refusal adds its cause.
const std::wstring kBadKey = L"Failed to set firmware key. CKR_ARGUMENTS_BAD";
const std::wstring kBadCounter = L"Failed to set maximum counter. CKR_ARGUMENTS_BAD";
const std::wstring kBadIdentifier = L"Failed to set firmware identifier. CKR_ARGUMENTS_BAD: the firmware identifier is longer than 15 bytes";

// Nonces must be 12 or 16 bytes and keys 16. The counter may be at most 0x7FFFFFFF. The identifier
// may have at most 15 bytes in UTF-8, whatever its character count.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HsmProvisioningRefusals,
    ::testing::Values(Refusal{"ThirteenByteNonce", kKey, kNonce12 + "x", 1, "fw", kBadKey},
                      Refusal{"ElevenByteNonce", kKey, kNonce12.left(11), 1, "fw", kBadKey},
                      Refusal{"EmptyNonce", kKey, {}, 1, "fw", kBadKey},
                      Refusal{"FifteenByteKey", kKey.left(15), kNonce12, 1, "fw", kBadKey},
                      Refusal{"SeventeenByteKey", kKey + "x", kNonce16, 1, "fw", kBadKey},
                      Refusal{"CounterAboveItsLimit", kKey, kNonce12, 0x80000000u, "fw", kBadCounter},
                      Refusal{"SixteenByteIdentifier", kKey, kNonce12, 1, "fw-16-characters", kBadIdentifier},
                      // Nine characters, eighteen bytes in UTF-8.
                      Refusal{"IdentifierLongInUtf8", kKey, kNonce12, 1, QString::fromUtf8("ééééééééé"),
                              kBadIdentifier}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A step of the programming that the card refuses: its message, the
// session closed and the bridge terminated; nothing is undone.
struct ProvisioningFailure {
    // lastCall is the entry whose last occurrence ends the card's work; only closing calls may
    // follow it.
    const char* name;
    std::string state;
    std::vector<Message> reports;
    std::string lastCall;
};

class HsmProvisioningFailures : public HsmOperations,
                                public ::testing::WithParamInterface<ProvisioningFailure> {};

TEST_P(HsmProvisioningFailures, OneMessageThenCloseAndTerminate)
{
    const ProvisioningFailure& c = GetParam();
    card.writeState(c.state);
    EXPECT_FALSE(provision(kNonce12, 5, "fw1"));
    EXPECT_EQ(captured.reports(), c.reports);
    const std::vector<std::string> entries = card.entries();
    // A backward search finds the last occurrence, and base() points just after it.
    const auto last = std::find(entries.rbegin(), entries.rend(), c.lastCall);
    ASSERT_NE(last, entries.rend()) << c.lastCall;
    const std::vector<std::string> after(last.base(), entries.end());
    // The session is closed unless it was never opened; an uninitialised
    // module has nothing to terminate.
    if (c.lastCall == "C_Initialize")
        EXPECT_THAT(after, IsEmpty());
    else if (c.lastCall == "C_OpenSession" || c.lastCall == "GetHSMVersion")
        EXPECT_EQ(after, (std::vector<std::string>{"C_Finalize"}));
    else
        EXPECT_EQ(after, (std::vector<std::string>{"C_CloseSession", "C_Finalize"}));
}

// Failures at C_Initialize, C_OpenSession or GetHSMVersion add "Update HSM version failed". 0x1A0
// is unnamed. A version-1 card without the identifier object fails with 0x88000404 after
// C_FindObjectsFinal.
INSTANTIATE_TEST_SUITE_P(
    Steps, HsmProvisioningFailures,
    ::testing::Values(
        ProvisioningFailure{"VersionRefresh",
                            "fail.GetHSMVersion=0x190\n",
                            {error(L"HSM GetVersion error. CKR_CRYPTOKI_NOT_INITIALIZED"),
                             error(L"Update HSM version failed")},
                            "GetHSMVersion"},
        ProvisioningFailure{"State",
                            "fail.GetCardLifeCycleStatus=0x30\n",
                            {error(L"Failed to get HSM status")},
                            "GetCardLifeCycleStatus"},
        ProvisioningFailure{"FirmwareKey",
                            "fail.SetFirmwareKey=0x32\n",
                            {error(L"Failed to set firmware key. Device removed")},
                            "SetFirmwareKey"},
        ProvisioningFailure{"FirmwareKeyOther",
                            "fail.SetFirmwareKey=0x1A0\n",
                            {error(L"Failed to set firmware key. Error 0x000001A0")},
                            "SetFirmwareKey"},
        ProvisioningFailure{"MaxCounter",
                            "fail.SetMaxCounter=0x7\n",
                            {error(L"Failed to set maximum counter. CKR_ARGUMENTS_BAD")},
                            "SetMaxCounter"},
        ProvisioningFailure{"Identifier",
                            "fail.SetFirmwareIdentifier=0x13\n",
                            {error(L"Failed to set firmware identifier. CKR_ATTRIBUTE_VALUE_INVALID"
                                  L": the firmware identifier is longer than this HSM holds (7 bytes before version 2, 15 bytes on version 2)")},
                            "SetFirmwareIdentifier"},
        // A version-1 card without its identifier object: the bridge's own code.
        ProvisioningFailure{"IdentifierObjectMissing",
                            "version=1\nidentifierObject=0\n",
                            {error(L"Failed to set firmware identifier. Error 0x88000404")},
                            "C_FindObjectsFinal"},
        ProvisioningFailure{"PersonalizationData",
                            "fail.NrvPersoDataUpdate=0x5\n",
                            {error(L"Failed to set personnalization data")},
                            "NrvPersoDataUpdate"},
        ProvisioningFailure{"Lock",
                            "version=1\nfail.SetCardLifeCycleStatus=0x6\n",
                            {error(L"Failed to lock the HSM. CKR_FUNCTION_FAILED")},
                            "SetCardLifeCycleStatus"},
        ProvisioningFailure{"Initialize",
                            "fail.C_Initialize=0xE0\n",
                            {error(L"HSM initialization error. Device not present"),
                             error(L"Update HSM version failed")},
                            "C_Initialize"},
        ProvisioningFailure{"OpenSession",
                            "present=0\n",
                            {error(L"HSM OpenSession error. Device not present"),
                             error(L"Update HSM version failed")},
                            "C_OpenSession"}),
    [](const ::testing::TestParamInfo<ProvisioningFailure>& info) { return std::string(info.param.name); });

// A failing step leaves what was written before it.
TEST_F(HsmOperations, PartlyProgrammedCardStaysSo)
{
    // The identifier step fails after the key and counter were written, and both stay on the card.
    card.writeState("fail.SetFirmwareIdentifier=0x6\n");
    EXPECT_FALSE(provision(kNonce12, 5, "fw"));
    EXPECT_EQ(card.field("firmwareKeyLength"), "32");
    EXPECT_EQ(card.field("maxCounter"), "5");
    // The identifier field stays empty.
    EXPECT_EQ(card.field("identifier"), "");
}

// Cards other than version 2 hold at most 7 identifier bytes. A longer
// identifier is refused once the version is known, before anything is
// written: the card sees only the version read.
struct ObjectIdentifierCase {
    // The case name, the card state, the identifier to program and whether the card takes it.
    const char* name;
    std::string state;
    QString identifier;
    bool taken;
};

// Prints a case as its name in test output.
void PrintTo(const ObjectIdentifierCase& c, std::ostream* os) { *os << c.name; }

class ObjectIdentifierLimit : public HsmOperations, public ::testing::WithParamInterface<ObjectIdentifierCase> {
protected:
    // The whole card.state file as text, compared before and after to show the refusal changed
    // nothing on disk.
    std::string stateFile() const
    {
        std::ifstream file(card.directory() / "card.state");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};

TEST_P(ObjectIdentifierLimit, LongerIdentifierIsRefusedBeforeAnyWrite)
{
    const ObjectIdentifierCase& c = GetParam();
    card.writeState(c.state);
    const std::string before = stateFile();
    // taken says whether a card of that version holds the identifier.
    const bool programmed = provision(kNonce12, 5, c.identifier);
    if (c.taken) {
        EXPECT_TRUE(programmed);
        // A version-2 card's field is zero-filled to its full width.
        EXPECT_THAT(card.field("identifier"), StartsWith(c.identifier.toUtf8().toHex().toStdString()));
        // A taken case has nothing more to check.
        return;
    }
    EXPECT_FALSE(programmed);
    EXPECT_EQ(captured.reports(),
              (std::vector<Message>{error(L"Failed to set firmware identifier. CKR_ATTRIBUTE_VALUE_INVALID"
                                  L": the firmware identifier is longer than this HSM holds (7 bytes before version 2, 15 bytes on version 2)")}));
    // Only the version read reached the card before the refusal.
    EXPECT_EQ(card.entries(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_OpenSession",
                                                        "GetHSMVersion", "C_CloseSession", "C_Finalize"}));
    expectNoWrite();
    EXPECT_EQ(stateFile(), before);
}

// Version 1 takes 7 bytes and refuses 8 or 15, and version 3 refuses 8 as well. "éééé" is 8 bytes
// in UTF-8. Version 2 takes 15.
INSTANTIATE_TEST_SUITE_P(
    Cards, ObjectIdentifierLimit,
    ::testing::Values(ObjectIdentifierCase{"VersionOneSevenBytes", "version=1\n", "fw-7chr", true},
                      ObjectIdentifierCase{"VersionOneEightBytes", "version=1\n", "fw-8char", false},
                      ObjectIdentifierCase{"VersionOneFifteenBytes", "version=1\n", "fw-15-character", false},
                      // Four characters, eight bytes in UTF-8.
                      ObjectIdentifierCase{"VersionOneEightBytesInUtf8", "version=1\nlifeCycle=0x07\n",
                                           QString::fromUtf8("éééé"), false},
                      ObjectIdentifierCase{"VersionThreeEightBytes", "version=3\n", "fw-8char", false},
                      ObjectIdentifierCase{"VersionTwoFifteenBytes", "", "fw-15-character", true}),
    [](const ::testing::TestParamInfo<ObjectIdentifierCase>& info) { return std::string(info.param.name); });

} // namespace
