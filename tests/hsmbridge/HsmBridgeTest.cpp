// The HSM bridge driven against the stand-in card module: loading lines and
// results, the initialisation state, every export's own checks and the
// arguments each one hands to its entry of the module.
#include "DamagedCardModules.h"
#include "HSM_P11.h"
#include "ModuleFileCheck.h"
#include "OddModuleFiles.h"
#include "StandInCard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Zero is the success result every export and module entry is compared against.
constexpr HsmResult kOk = 0;
// The handle the card gives its first session; kFirstSessionText is how the card's log writes that
// handle, in lowercase hex.
constexpr HsmSession kFirstSession = 0x5E550001;
const std::string kFirstSessionText = "session=0x5e550001";

// Splits on newlines with getline, dropping them; a trailing newline adds no empty entry, a last
// line without one is still kept, and empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += std::string{digits[bytes[i] >> 4], digits[bytes[i] & 0xF]};
    return text;
}

// Lets literal text be compared with the hex the card logs and stores, for example hex("AB") is
// "4142".
std::string hex(const std::string& text)
{
    return hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// What one call printed on standard output and standard error.
struct Console {
    std::vector<std::string> out;
    std::string err;
};

template <typename Call>
Console captureConsole(Call call)
{
    // Both streams are captured around the call so the bridge's loading messages stay out of the
    // test output and can be compared; out is split into lines, while err is kept whole with its
    // trailing newline.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    Console console;
    console.out = splitLines(testing::internal::GetCapturedStdout());
    console.err = testing::internal::GetCapturedStderr();
    return console;
}

// The bridge's exact standard-output lines while loading; the opened line is matched only up to
// "0x" because a library handle follows it, which differs from run to run.
const std::string kLoadingLine = "ldm_LoadModule(): loading module \"./libnrvp11_SAM.so\" ... ";
const std::string kOpenedPrefix = "ldm_LoadModule: OK loading library \"./libnrvp11_SAM.so\": 0x";

class HsmBridgeTest : public ::testing::Test {
protected:
    // Every case begins with a new card of its own.
    void SetUp() override { card = std::make_unique<StandInCard>(); }

    // Leaves no module loaded for the next case, whatever this one left
    // behind. A module loaded without a successful initialisation is
    // initialised again so that it can be terminated. Each Inizialize opens
    // the module once more and a Terminate closes it once, so references
    // can remain; they are dropped here, or the next case's
    // "./libnrvp11_SAM.so" would resolve to this case's copy.
    void TearDown() override
    {
        // Failures injected by the case are cleared first, so neither Terminate nor the retry
        // below is failed by the case's own state.
        card->clearFailures();
        captureConsole([] {
            // Terminate refuses when the last initialisation failed; initialising once more lets
            // the second Terminate finalise and close the module.
            if (Terminate() != kOk) {
                Inizialize();
                Terminate();
            }
        });
        // RTLD_NOLOAD returns a handle only while the library is still resident and never loads
        // it. Each round closes the reference this dlopen added and one leftover reference, and
        // the loop runs until none remains.
        while (void* leftover = dlopen("./libnrvp11_SAM.so", RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(leftover);
            dlclose(leftover);
        }
        card.reset();
    }

    void insertCard(const std::string& state, const std::string& module = QUILLON_CARD_MODULE)
    {
        // The old card is destroyed before the new one is built, so the two never exist at once.
        card.reset();
        card = std::make_unique<StandInCard>(state, module);
    }

    // Initialises the bridge and opens a session on slot 0; the card's log
    // then starts empty.
    HsmSession open()
    {
        // Loading output is thrown away; EXPECT failures inside the lambda still count for the
        // case. session stays 0 if OpenSession fails.
        HsmSession session = 0;
        captureConsole([&] {
            EXPECT_EQ(Inizialize(), kOk);
            EXPECT_EQ(OpenSession(0, &session), kOk);
        });
        // Cleared after opening, so the case's log holds only the calls the case itself makes.
        card->clearLog();
        return session;
    }

    std::unique_ptr<StandInCard> card;
};

// ---- loading and the initialisation state ----

TEST_F(HsmBridgeTest, MissingModuleIsReportedAndLeavesTheBridgeUninitialised)
{
    // An empty module argument leaves no module file at the module path.
    insertCard("", "");
    HsmResult rv = kOk;
    const Console loading = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, hsmlink::kModuleNotLoadable);
    EXPECT_THAT(loading.out,
                ElementsAre(kLoadingLine,
                            "ldm_LoadModule: FAILURE loading library \"./libnrvp11_SAM.so\": 0x00000000 ... "));
    EXPECT_EQ(loading.err, "Unable to load ./libnrvp11_SAM.so module\n");

    // An uninitialised bridge answers Terminate without printing anything on either stream.
    const Console terminating = captureConsole([&] { rv = Terminate(); });
    EXPECT_EQ(rv, hsmlink::kNotInitialized);
    EXPECT_THAT(terminating.out, IsEmpty());
    EXPECT_THAT(terminating.err, IsEmpty());
}

TEST_F(HsmBridgeTest, LibraryWithoutEntryPointIsRefused)
{
    insertCard("", QUILLON_CARD_MODULE_WITHOUT_ENTRY);
    HsmResult rv = kOk;
    const Console loading = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, hsmlink::kModuleNotLoadable);
    // Only two lines: the library opened, but no function-list line follows, since the symbol
    // lookup failed and the error went to standard error instead.
    ASSERT_EQ(loading.out.size(), 2u);
    EXPECT_EQ(loading.out[0], kLoadingLine);
    EXPECT_THAT(loading.out[1], StartsWith(kOpenedPrefix));
    EXPECT_EQ(loading.err, "Unable to find C_GetFunctionList symbol\n");
    EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
}

TEST_F(HsmBridgeTest, FailedFunctionListIsRefusedWithoutErrorLine)
{
    // The state line makes C_GetFunctionList return the given result, which the bridge prints on
    // standard output rather than as an error line.
    card->writeState("fail.C_GetFunctionList=0x5\n");
    HsmResult rv = kOk;
    const Console loading = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, hsmlink::kModuleNotLoadable);
    ASSERT_EQ(loading.out.size(), 3u);
    EXPECT_EQ(loading.out[0], kLoadingLine);
    EXPECT_THAT(loading.out[1], StartsWith(kOpenedPrefix));
    EXPECT_EQ(loading.out[2], "C_GetFunctionList() returned 0x00000005, g_pFunctionList=0x00000000");
    EXPECT_THAT(loading.err, IsEmpty());
    // entries lists the names of the entries the card saw; the function list was asked for and
    // C_Initialize was never reached.
    EXPECT_THAT(card->entries(), ElementsAre("C_GetFunctionList"));
    EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
}

// What the loader itself says of the module file in the working folder:
// the known answer for the bridge's reason.
std::string loaderReason()
{
    // Clears any earlier error, so the dlerror below reports this dlopen's failure only.
    dlerror();
    if (void* handle = dlopen("./libnrvp11_SAM.so", RTLD_LAZY)) {
        dlclose(handle);
        // This text does not begin with the module path, so the caller's StartsWith check fails
        // whenever the file unexpectedly loads.
        return "(it loads)";
    }
    const char* reason = dlerror();
    // dlerror can return null, which becomes an empty reason.
    return reason ? reason : "";
}

// A module file that is there but cannot be used is named with the loader's
// own reason; only a missing file, and a module that loads, leave none.
TEST_F(HsmBridgeTest, ModuleThatCannotBeLoadedKeepsTheLoadersReason)
{
    // The real module's bytes, written for the unreadable case so that only its permissions keep
    // it from loading.
    std::ifstream library(QUILLON_CARD_MODULE, std::ios::binary);
    const std::string module{std::istreambuf_iterator<char>(library), std::istreambuf_iterator<char>()};
    // What lies at "./libnrvp11_SAM.so" when the case has no module of its
    // own.
    enum class File { Bytes, Folder, Unreadable };
    struct Case {
        const char* name;
        std::string bytes;
        std::string module;
        bool loaderSays;
        std::string reason;
        File file;
    };
    // Cases that let the loader speak take their expected reason from dlopen itself, whose wording
    // varies; the module without entry point loads, so its reason is the bridge's own fixed text.
    std::vector<Case> cases = {
        {"text file", std::string(200, 'x'), "", true, "", File::Bytes},
        {"empty file", "", "", true, "", File::Bytes},
        {"folder", "", "", true, "", File::Folder},
        {"no entry point", "", QUILLON_CARD_MODULE_WITHOUT_ENTRY, false,
         "./libnrvp11_SAM.so: undefined symbol: C_GetFunctionList", File::Bytes},
    };
    // Root reads a file whatever its permissions say.
    if (geteuid() != 0)
        cases.push_back({"unreadable library", module, "", true, "", File::Unreadable});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty module argument leaves the path free for the case's own file; the case without
        // entry point places its library there instead.
        insertCard("", c.module);
        if (c.file == File::Folder) {
            // A folder sits at the module path; both loaderReason and the bridge meet it.
            ASSERT_EQ(mkdir("libnrvp11_SAM.so", 0700), 0);
        } else if (c.module.empty()) {
            // Only cases without a library of their own write bytes; the truncating open also
            // makes the empty file when the bytes are empty.
            std::ofstream("libnrvp11_SAM.so", std::ios::binary | std::ios::trunc) << c.bytes;
            if (c.file == File::Unreadable) {
                // Mode 0 denies reading to a non-root owner, which the root check above keeps this
                // case to.
                ASSERT_EQ(chmod("libnrvp11_SAM.so", 0), 0);
            }
        }
        // The expected reason is taken with the same file in place that the bridge will meet next.
        const std::string expected = c.loaderSays ? loaderReason() : c.reason;
        ASSERT_THAT(expected, StartsWith("./libnrvp11_SAM.so: "));
        HsmResult rv = kOk;
        const Console loading = captureConsole([&] { rv = Inizialize(); });
        EXPECT_EQ(rv, hsmlink::kModuleNotLoadable);
        // GetModuleLoadFailure gives the reason of the last failed load, here the loader's text
        // after the path.
        EXPECT_EQ(std::string(GetModuleLoadFailure()), expected);
        EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
    }

    // A failing entry point is named with its result.
    insertCard("fail.C_GetFunctionList=0x5\n");
    captureConsole([] { EXPECT_EQ(Inizialize(), hsmlink::kModuleNotLoadable); });
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "C_GetFunctionList returned 0x00000005");

    // No file: nothing to add to the words about where the module lies.
    insertCard("", "");
    captureConsole([] { EXPECT_EQ(Inizialize(), hsmlink::kModuleNotLoadable); });
    // A missing file leaves the reason empty rather than repeating the missing-module message.
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "");

    // A module that loads leaves no earlier reason behind.
    insertCard("fail.C_GetFunctionList=0x5\n");
    // The first run fails and sets a reason; once the failures are cleared, the second run
    // succeeds and must leave the reason empty.
    captureConsole([] { Inizialize(); });
    card->clearFailures();
    captureConsole([] { EXPECT_EQ(Inizialize(), kOk); });
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "");
}

// Initialising the bridge refuses what lies at "./libnrvp11_SAM.so" before
// loading it, with `reason` after the path, and leaves it uninitialised.
void expectRefusedBeforeLoading(const std::string& reason)
{
    HsmResult rv = kOk;
    const Console loading = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, hsmlink::kModuleNotLoadable);
    // The reason always begins with the path and a colon, followed by the case's own words.
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "./libnrvp11_SAM.so: " + reason);
    EXPECT_THAT(loading.out,
                ElementsAre(kLoadingLine,
                            "ldm_LoadModule: FAILURE loading library \"./libnrvp11_SAM.so\": 0x00000000 ... "));
    EXPECT_EQ(loading.err, "Unable to load ./libnrvp11_SAM.so module\n");
    EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
}

// A module file that the loader would map past its end, or that is no
// shared object of this machine, is refused before it is loaded, with the
// reason; the module cut right after its last loadable segment, which loses
// only what is never mapped, still loads and answers.
TEST_F(HsmBridgeTest, DamagedModuleIsRefusedBeforeItIsMapped)
{
    // Each damaged variant is written at the module path over a card without a module of its own,
    // and must be refused with the reason listed for it.
    for (const DamagedCardModule& damaged : damagedCardModules(QUILLON_CARD_MODULE)) {
        SCOPED_TRACE(damaged.name);
        insertCard("", "");
        std::ofstream("libnrvp11_SAM.so", std::ios::binary | std::ios::trunc) << damaged.bytes;
        expectRefusedBeforeLoading(damaged.reason);
    }

    insertCard("", "");
    std::ofstream("libnrvp11_SAM.so", std::ios::binary | std::ios::trunc)
        << cardModuleCutAfterItsSegments(QUILLON_CARD_MODULE);
    // Opening a session and reading the version show that the cut module is usable; 2 is the
    // version this card reports while its state names none.
    const HsmSession session = open();
    std::uint8_t version = 0;
    EXPECT_EQ(GetHSMVersion(&version, session), kOk);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "");
}

// What is no regular file where the module goes is refused with its kind,
// at once: nothing opens a FIFO there and waits for a writer (the watchdog
// would have to release it), nothing opens a device. With the module put
// back, the same bridge loads it.
TEST_F(HsmBridgeTest, WhatIsNoRegularFileIsRefusedWithItsKind)
{
    for (const OddModuleFile& odd : oddModuleFiles()) {
        SCOPED_TRACE(odd.name);
        insertCard("", "");
        int socket = -1;
        // makeOddModuleFile returns an error text, empty on success, and may hand back a socket
        // descriptor that must be closed afterwards.
        ASSERT_EQ(makeOddModuleFile(odd, &socket), "");
        {
            // The release guard watches the path during the check; released() staying false shows
            // the bridge never blocked opening a FIFO.
            FifoRelease release((card->directory() / "libnrvp11_SAM.so").string());
            expectRefusedBeforeLoading(odd.reason);
            EXPECT_FALSE(release.released());
        }
        // The socket is closed only after the guard's scope has ended.
        if (socket >= 0)
            ::close(socket);
    }

    // A link to the module is followed, as the loader follows it.
    insertCard("", "");
    // A symbolic link at the module path points at the working library, and loading must follow it
    // without any refusal.
    ASSERT_EQ(::symlink(QUILLON_CARD_MODULE, "libnrvp11_SAM.so"), 0);
    open();
    EXPECT_EQ(std::string(GetModuleLoadFailure()), "");
}

// The file the check opened is loaded only while the path still names it:
// one put in its place after the check, or the path emptied, is refused.
TEST_F(HsmBridgeTest, ModuleReplacedAfterTheCheckIsNoLongerTheCheckedOne)
{
    insertCard("", "");
    // Two copies with equal contents, so the replacement differs from the checked file only in
    // being another file.
    std::filesystem::copy_file(QUILLON_CARD_MODULE, "checked.so");
    std::filesystem::copy_file(QUILLON_CARD_MODULE, "other.so");
    std::string refusal;
    // A passing check gives a descriptor of 0 or more and an empty refusal; the descriptor keeps
    // naming the file that was checked.
    const int descriptor = ModuleFileCheck::openModule("./checked.so", refusal);
    ASSERT_GE(descriptor, 0) << refusal;
    EXPECT_EQ(refusal, "");
    // While the path still names the checked file, replaced reports nothing.
    EXPECT_EQ(ModuleFileCheck::replaced("./checked.so", descriptor), "");
    // rename puts a different file under the checked name.
    ASSERT_EQ(::rename("other.so", "checked.so"), 0);
    EXPECT_EQ(ModuleFileCheck::replaced("./checked.so", descriptor), "file replaced while it was being checked");
    // Once the path names no file at all, the check reports it as replaced too.
    ASSERT_EQ(::unlink("checked.so"), 0);
    EXPECT_EQ(ModuleFileCheck::replaced("./checked.so", descriptor), "file replaced while it was being checked");
    ::close(descriptor);
}

TEST_F(HsmBridgeTest, InitialiseAndTerminate)
{
    // Starts non-zero so the test proves Inizialize itself produced kOk.
    HsmResult rv = 1;
    const Console loading = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, kOk);
    ASSERT_EQ(loading.out.size(), 3u);
    EXPECT_EQ(loading.out[0], kLoadingLine);
    EXPECT_THAT(loading.out[1], StartsWith(kOpenedPrefix));
    EXPECT_THAT(loading.out[2], StartsWith("C_GetFunctionList() returned 0x00000000, g_pFunctionList=0x"));
    EXPECT_THAT(loading.err, IsEmpty());
    // The card logs each entry with its arguments and result: the function list is fetched first,
    // then C_Initialize runs with null arguments.
    EXPECT_THAT(card->log(), ElementsAre("C_GetFunctionList list=set -> 0x0", "C_Initialize arguments=null -> 0x0"));

    card->clearLog();
    EXPECT_EQ(Terminate(), kOk);
    EXPECT_THAT(card->log(), ElementsAre("C_Finalize reserved=null -> 0x0"));

    // The second one finds nothing to finalise and says nothing.
    const Console again = captureConsole([&] { rv = Terminate(); });
    EXPECT_EQ(rv, hsmlink::kNotInitialized);
    EXPECT_THAT(again.out, IsEmpty());
    EXPECT_THAT(again.err, IsEmpty());
    // The card was reached once, by the first Terminate; the second stopped in the bridge before
    // the module.
    EXPECT_THAT(card->entries(), ElementsAre("C_Finalize"));
}

TEST_F(HsmBridgeTest, SecondInitialisationLoadsAgainAndReportsAlreadyInitialised)
{
    captureConsole([] { EXPECT_EQ(Inizialize(), kOk); });
    HsmResult rv = kOk;
    const Console second = captureConsole([&] { rv = Inizialize(); });
    EXPECT_EQ(rv, hsmlink::kAlreadyInitialized);
    // The second load prints the same three lines as the first.
    ASSERT_EQ(second.out.size(), 3u);
    EXPECT_EQ(second.out[0], kLoadingLine);
    // Still initialised: one Terminate finalises and unloads.
    EXPECT_EQ(Terminate(), kOk);
    EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
}

TEST_F(HsmBridgeTest, FailedInitialisationKeepsTheModuleLoadedButNotInitialised)
{
    // C_Initialize fails with the injected result, and Inizialize hands that result back
    // unchanged.
    card->writeState("fail.C_Initialize=0x30\n");
    captureConsole([] { EXPECT_EQ(Inizialize(), 0x30u); });
    // The bridge does not count itself initialised, so Terminate refuses without calling
    // C_Finalize, as entries shows.
    EXPECT_EQ(Terminate(), hsmlink::kNotInitialized);
    EXPECT_THAT(card->entries(), ElementsAre("C_GetFunctionList", "C_Initialize"));

    // The module is still there and answers for itself.
    HsmSession session = 0;
    // The call reaches C_OpenSession, which refuses because the module itself was never
    // initialised.
    EXPECT_EQ(OpenSession(0, &session), hsmlink::kNotInitialized);
    EXPECT_THAT(card->entries(), ElementsAre("C_GetFunctionList", "C_Initialize", "C_OpenSession"));

    card->clearFailures();
    // The retry loads the module once more, as its first line shows, and this time initialises it.
    const Console retry = captureConsole([] { EXPECT_EQ(Inizialize(), kOk); });
    EXPECT_EQ(retry.out.at(0), kLoadingLine);
    EXPECT_EQ(Terminate(), kOk);
}

TEST_F(HsmBridgeTest, FailedFinalisationKeepsTheModuleLoadedAndInitialised)
{
    const HsmSession session = open();
    // appendState adds the failure on top of the state the card was opened with.
    card->appendState("fail.C_Finalize=0x6\n");
    // Terminate returns the module's own result; the module stays loaded and initialised, so the
    // open session still answers.
    EXPECT_EQ(Terminate(), 0x6u);

    std::uint8_t version = 0;
    EXPECT_EQ(GetHSMVersion(&version, session), kOk);
    EXPECT_EQ(version, 2);

    card->clearFailures();
    EXPECT_EQ(Terminate(), kOk);
    // After a successful Terminate, session calls stop in the bridge.
    EXPECT_EQ(GetHSMVersion(&version, session), hsmlink::kNotInitialized);
}

// ---- sessions ----

TEST_F(HsmBridgeTest, OpenSessionAsksForAReadWriteSerialSessionOnTheWidenedSlot)
{
    struct Case {
        const char* state;
        int slot;
        HsmResult expected;
        const char* logged;
    };
    // The slot is widened to 64 bits, so -1 is logged as all ones; flags are 0x6 in every case,
    // and present=0 makes the card refuse the open.
    const Case cases[] = {
        {"", 0, kOk, "C_OpenSession slot=0x0 flags=0x6 application=null notify=null -> 0x0 session=0x5e550001"},
        {"slot=3\n", 3, kOk, "C_OpenSession slot=0x3 flags=0x6 application=null notify=null -> 0x0 session=0x5e550001"},
        {"", -1, 0x3, "C_OpenSession slot=0xffffffffffffffff flags=0x6 application=null notify=null -> 0x3"},
        {"present=0\n", 0, 0xE0, "C_OpenSession slot=0x0 flags=0x6 application=null notify=null -> 0xe0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        insertCard(c.state);
        captureConsole([] { ASSERT_EQ(Inizialize(), kOk); });
        card->clearLog();
        HsmSession session = 0;
        EXPECT_EQ(OpenSession(c.slot, &session), c.expected);
        // A refused open must leave the handle at 0.
        EXPECT_EQ(session, c.expected == kOk ? kFirstSession : 0);
        EXPECT_THAT(card->log(), ElementsAre(c.logged));
        EXPECT_EQ(Terminate(), kOk);
    }
}

TEST_F(HsmBridgeTest, OpenSessionWithoutModuleIsNotInitialised)
{
    HsmSession session = 0;
    EXPECT_EQ(OpenSession(0, &session), hsmlink::kNotInitialized);
    // Without Inizialize the call stops in the bridge and the card's log stays empty.
    EXPECT_THAT(card->log(), IsEmpty());
}

// Every export that works on a session, with the module entry it reaches.
struct SessionExport {
    const char* entry;
    std::function<HsmResult(HsmSession)> call;
};

class SessionExports {
public:
    // The lambdas capture this, so their output arguments point into the members; the
    // SessionExports object must outlive every call made through the list it returns.
    std::vector<SessionExport> all()
    {
        return {
            {"C_CloseSession", [](HsmSession s) { return CloseSession(s); }},
            {"SetFirmwareKey", [this](HsmSession s) { return SetFirmwareKey(input.data(), 32, s); }},
            {"NrvPersoDataUpdate", [this](HsmSession s) { return NrvPersoDataUpdate(input.data(), 108, s); }},
            {"SetMaxCounter", [](HsmSession s) { return SetMaxCounter(100, s); }},
            {"GetCounter", [this](HsmSession s) { return GetCounter(&counter, s); }},
            {"SetCardLifeCycleStatus", [](HsmSession s) { return SetCardLifeCycleStatus(0x27, s); }},
            {"GetCardLifeCycleStatus", [this](HsmSession s) { return GetCardLifeCycleStatus(&byte, s); }},
            {"GenerateLicense",
             [this](HsmSession s) { return GenerateLicense(input.data(), &value, output.data(), s); }},
            {"GetTypeValue", [this](HsmSession s) { return GetTypeValue(output.data(), s); }},
            {"GetHSMVersion", [this](HsmSession s) { return GetHSMVersion(&byte, s); }},
            {"SetFirmwareIdentifier", [](HsmSession s) { return SetFirmwareIdentifier("FW", s); }},
            {"GetFirmwareIdentifier", [this](HsmSession s) { return GetFirmwareIdentifier(output.data(), s); }},
        };
    }

private:
    // Buffers sized by the bridge's own constants, so exports that read or write them stay in
    // bounds.
    std::array<unsigned char, hsmlink::kLicenseInputSize> input{};
    std::array<unsigned char, hsmlink::kLicenseOutputSize> output{};
    std::uint64_t counter = 0;
    std::uint8_t byte = 0;
    std::uint32_t value = 0;
};

TEST_F(HsmBridgeTest, ZeroSessionIsRefusedBeforeTheModule)
{
    open();
    SessionExports exports;
    for (const SessionExport& e : exports.all()) {
        SCOPED_TRACE(e.entry);
        // Each export refuses session 0 before anything reaches the module.
        EXPECT_EQ(e.call(0), hsmlink::kSessionHandleInvalid);
    }
    // The session is checked before the counter's range.
    EXPECT_EQ(SetMaxCounter(0x80000000, 0), hsmlink::kSessionHandleInvalid);
    EXPECT_THAT(card->log(), IsEmpty());
}

TEST_F(HsmBridgeTest, NothingReachesAnUnloadedModule)
{
    // A handle from before Terminate is refused with kNotInitialized, and none of these calls
    // reaches the card.
    const HsmSession session = open();
    EXPECT_EQ(Terminate(), kOk);
    card->clearLog();
    SessionExports exports;
    for (const SessionExport& e : exports.all()) {
        SCOPED_TRACE(e.entry);
        EXPECT_EQ(e.call(session), hsmlink::kNotInitialized);
    }
    HsmSession another = 0;
    EXPECT_EQ(OpenSession(0, &another), hsmlink::kNotInitialized);
    EXPECT_THAT(card->log(), IsEmpty());
}

TEST_F(HsmBridgeTest, EveryExportReachesItsEntryWithTheSessionAndReturnsItsResult)
{
    const HsmSession session = open();
    SessionExports exports;
    for (const SessionExport& e : exports.all()) {
        SCOPED_TRACE(e.entry);
        // One export at a time: earlier failures are cleared, only its own entry is made to fail,
        // and the log holds just its calls.
        card->clearFailures();
        card->appendState(std::string("fail.") + e.entry + "=0x30\n");
        card->clearLog();
        EXPECT_EQ(e.call(session), 0x30u);
        const auto log = card->log();
        ASSERT_FALSE(log.empty());
        // The last log line belongs to the export's entry, begins with the session passed on, and
        // shows the injected result returned unchanged.
        EXPECT_THAT(log.back(), StartsWith(std::string(e.entry) + " " + kFirstSessionText));
        EXPECT_THAT(log.back(), HasSubstr("-> 0x30 (injected)"));
    }
}

// ---- the card's own entries ----

TEST_F(HsmBridgeTest, SetMaxCounterRefusesValuesAboveTheLimit)
{
    struct Case {
        std::uint64_t value;
        HsmResult expected;
        const char* logged;
    };
    // 0x7FFFFFFF is the largest value accepted; 0x80000000 and above are refused by the bridge and
    // never reach the card.
    const Case cases[] = {
        {0, kOk, "SetMaxCounter session=0x5e550001 value=0x0 -> 0x0"},
        {0x7FFFFFFF, kOk, "SetMaxCounter session=0x5e550001 value=0x7fffffff -> 0x0"},
        {0x80000000, hsmlink::kArgumentsBad, nullptr},
        {UINT64_MAX, hsmlink::kArgumentsBad, nullptr},
    };
    const HsmSession session = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        card->clearLog();
        EXPECT_EQ(SetMaxCounter(c.value, session), c.expected);
        if (c.logged)
            EXPECT_THAT(card->log(), ElementsAre(c.logged));
        else
            EXPECT_THAT(card->log(), IsEmpty());
    }
    // The card keeps the last accepted value, 0x7FFFFFFF written in decimal.
    EXPECT_EQ(card->field("maxCounter"), "2147483647");
}

TEST_F(HsmBridgeTest, FirmwareKeyAndPersonalizationDataReachTheCardWhole)
{
    const HsmSession session = open();
    // The bytes 0 to 31 in order.
    std::array<unsigned char, 32> blob{};
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(SetFirmwareKey(blob.data(), blob.size(), session), kOk);
    EXPECT_EQ(card->field("firmwareKeyLength"), "32");
    // SHA-256 of the bytes 0x00 to 0x1F.
    EXPECT_EQ(card->field("firmwareKeySha256"), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");

    std::array<unsigned char, 108> perso{};
    for (std::size_t i = 0; i < perso.size(); ++i)
        perso[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(NrvPersoDataUpdate(perso.data(), perso.size(), session), kOk);
    // The card stores all 108 bytes as hex, compared with the test's own hex of the same buffer.
    EXPECT_EQ(card->field("perso"), hex(perso.data(), perso.size()));

    EXPECT_THAT(card->log(), ElementsAre("SetFirmwareKey session=0x5e550001 length=32 -> 0x0",
                                         "NrvPersoDataUpdate session=0x5e550001 length=108 -> 0x0"));
}

TEST_F(HsmBridgeTest, ReadsWhatTheCardHolds)
{
    // The card's state lines set the values the getters below must return.
    card->writeState("type=ABC\ncounter=0x12345678\nlifeCycle=0x07\n");
    const HsmSession session = open();

    std::uint64_t counter = 0;
    EXPECT_EQ(GetCounter(&counter, session), kOk);
    EXPECT_EQ(counter, 0x12345678u);

    std::uint8_t state = 0;
    EXPECT_EQ(GetCardLifeCycleStatus(&state, session), kOk);
    EXPECT_EQ(state, 0x07);
    EXPECT_EQ(SetCardLifeCycleStatus(0x27, session), kOk);
    EXPECT_EQ(GetCardLifeCycleStatus(&state, session), kOk);
    EXPECT_EQ(state, 0x27);

    std::array<unsigned char, hsmlink::kTypeValueSize> type;
    type.fill(0xFF);
    EXPECT_EQ(GetTypeValue(type.data(), session), kOk);
    // Of the 16 bytes, four are written (the three letters and a zero byte) and the other twelve
    // keep the 0xFF fill.
    EXPECT_EQ(hex(type.data(), type.size()), hex("ABC") + "00" + std::string(24, 'f'));

    std::uint8_t version = 0;
    EXPECT_EQ(GetHSMVersion(&version, session), kOk);
    EXPECT_EQ(version, 2);
    // An appended version line takes effect for the next query.
    card->appendState("version=1\n");
    EXPECT_EQ(GetHSMVersion(&version, session), kOk);
    EXPECT_EQ(version, 1);

    EXPECT_THAT(card->entries(), ElementsAre("GetCounter", "GetCardLifeCycleStatus", "SetCardLifeCycleStatus",
                                             "GetCardLifeCycleStatus", "GetTypeValue", "GetHSMVersion",
                                             "GetHSMVersion"));
    // The third logged call, SetCardLifeCycleStatus, shows the state that was sent.
    EXPECT_THAT(card->log()[2], HasSubstr("state=0x27 -> 0x0"));
}

TEST_F(HsmBridgeTest, LicenseRequestIsTheInputFollowedByTheLittleEndianValue)
{
    // The card starts with a counter of 5; one license lowers it to 4.
    card->writeState("counter=5\n");
    const HsmSession session = open();
    std::array<unsigned char, hsmlink::kLicenseInputSize> input;
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<unsigned char>(i + 1);
    // The value follows the input in the request little-endian, as the bytes 44 33 22 11.
    std::uint32_t value = 0x11223344;
    std::array<unsigned char, hsmlink::kLicenseOutputSize> license{};

    EXPECT_EQ(GenerateLicense(input.data(), &value, license.data(), session), kOk);

    const std::string block = hex(input.data(), input.size()) + "44332211";
    EXPECT_THAT(card->log(),
                ElementsAre("GenerateLicense session=0x5e550001 request=" + block + " -> 0x0 license=1"));
    // The license begins with "QLIC", then 1 as a little-endian 32-bit number, then the whole
    // 140-byte request block.
    EXPECT_EQ(hex(license.data(), 8 + 140), hex("QLIC") + "01000000" + block);
    EXPECT_EQ(card->field("counter"), "4");
}

// ---- the firmware identifier ----

TEST_F(HsmBridgeTest, VersionTwoCardTakesTheIdentifierInItsSixteenByteField)
{
    struct Case {
        std::string text;
        HsmResult expected;
        std::string field; // hex of the 16 bytes sent; empty when the card is not reached
    };
    const std::string e = "\xC3\xA9"; // é, two bytes in UTF-8
    const std::string eightE = e + e + e + e + e + e + e + e;
    // The field is 16 bytes: "FW-1.2" is 6 bytes plus 10 zero bytes (20 hex zeros); eight é fill
    // it exactly at 16 bytes, and a ninth makes 18.
    const Case cases[] = {
        {"FW-1.2", kOk, hex("FW-1.2") + std::string(20, '0')},
        {"", kOk, std::string(32, '0')},
        {"0123456789ABCDEF", kOk, hex("0123456789ABCDEF")},
        {eightE, kOk, hex(eightE)},
        // Longer than the field: refused before anything reaches the card.
        {"0123456789ABCDEFG", hsmlink::kArgumentsBad, ""},
        {eightE + e, hsmlink::kArgumentsBad, ""},
    };
    const HsmSession session = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        card->clearLog();
        EXPECT_EQ(SetFirmwareIdentifier(c.text.c_str(), session), c.expected);
        if (c.field.empty()) {
            EXPECT_THAT(card->log(), IsEmpty());
            continue;
        }
        // A version query always precedes the set, so the set is the second log line.
        EXPECT_THAT(card->entries(), ElementsAre("GetHSMVersion", "SetFirmwareIdentifier"));
        EXPECT_EQ(card->log().at(1), "SetFirmwareIdentifier session=0x5e550001 identifier=" + c.field + " -> 0x0");
        EXPECT_EQ(card->field("identifier"), c.field);
    }
    // A null identifier is refused as a bad argument.
    EXPECT_EQ(SetFirmwareIdentifier(nullptr, session), hsmlink::kArgumentsBad);
}

TEST_F(HsmBridgeTest, VersionTwoCardHandsOutItsWholeField)
{
    card->writeState("identifier=" + hex("FW-7") + "\n");
    const HsmSession session = open();
    std::array<unsigned char, 17> identifier;
    identifier.fill(0xAA);
    EXPECT_EQ(GetFirmwareIdentifier(identifier.data(), session), kOk);
    // All 16 bytes are written, four letters and twelve zero bytes, while the seventeenth keeps
    // 0xAA.
    EXPECT_EQ(hex(identifier.data(), identifier.size()), hex("FW-7") + std::string(24, '0') + "aa");
    EXPECT_THAT(card->entries(), ElementsAre("GetHSMVersion", "GetFirmwareIdentifier"));
}

// A version-1 card's set: version query, search start, search, attribute set on the found object,
// search end.
const std::vector<std::string> kSearchThenSet = {"GetHSMVersion", "C_FindObjectsInit", "C_FindObjects",
                                                 "C_SetAttributeValue", "C_FindObjectsFinal"};

TEST_F(HsmBridgeTest, EarlierCardKeepsTheIdentifierInItsDataObject)
{
    card->writeState("version=1\n");
    const HsmSession session = open();
    EXPECT_EQ(SetFirmwareIdentifier("ABC", session), kOk);
    EXPECT_THAT(card->entries(), ElementsAreArray(kSearchThenSet));
    const auto log = card->log();
    EXPECT_EQ(log[1], "C_FindObjectsInit session=0x5e550001 template=0x0:0000000000000000,0x3:" + hex("FwId") +
                          " -> 0x0");
    // The search asks for at most one object and finds one.
    EXPECT_EQ(log[2], "C_FindObjects session=0x5e550001 most=1 -> 0x0 count=1");
    // The object handle the card's search found receives the identifier's bytes.
    EXPECT_EQ(log[3], "C_SetAttributeValue session=0x5e550001 object=0xf1d attributes=0x11:" + hex("ABC") + " -> 0x0");
    EXPECT_EQ(card->field("identifier"), hex("ABC"));

    // An empty identifier is refused once the version is known.
    card->clearLog();
    EXPECT_EQ(SetFirmwareIdentifier("", session), hsmlink::kArgumentsBad);
    // The empty identifier is refused after the version query alone, with no search begun.
    EXPECT_THAT(card->entries(), ElementsAre("GetHSMVersion"));
}

TEST_F(HsmBridgeTest, EarlierCardHandsOutAtMostSevenBytes)
{
    const struct {
        const char* stored;
        std::size_t written;
    } cases[] = {{"ABCDEFG", 7}, {"AB", 2}};
    // Seven stored bytes give seven written and two give two; the rest of the 17-byte buffer keeps
    // 0xAA.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        insertCard("version=1\nidentifier=" + hex(c.stored) + "\n");
        const HsmSession session = open();
        std::array<unsigned char, 17> identifier;
        identifier.fill(0xAA);
        EXPECT_EQ(GetFirmwareIdentifier(identifier.data(), session), kOk);
        EXPECT_EQ(hex(identifier.data(), identifier.size()),
                  hex(c.stored) + std::string(2 * (identifier.size() - c.written), 'a'));
        EXPECT_THAT(card->entries(), ElementsAre("GetHSMVersion", "C_FindObjectsInit", "C_FindObjects",
                                                 "C_GetAttributeValue", "C_FindObjectsFinal"));
        // The attribute read asks the card for 7 bytes.
        EXPECT_THAT(card->log().at(3), HasSubstr("object=0xf1d attributes=0x11/7 -> 0x0"));
        // Each case finalises, since open expects kOk and a second Inizialize would report already
        // initialised.
        EXPECT_EQ(Terminate(), kOk);
    }
}

TEST_F(HsmBridgeTest, SearchFindingNothingIsEndedAndLeavesTheSessionUsable)
{
    const struct {
        const char* card;
        const char* why;
    } cases[] = {
        {"version=1\nidentifierObject=0\n", "an earlier card without its identifier object"},
        // A failed version query counts as an earlier card; a version-2
        // card has no identifier object.
        {"fail.GetHSMVersion=0x30\n", "a card whose version query fails"},
    };
    const std::vector<std::string> searchOnly = {"GetHSMVersion", "C_FindObjectsInit", "C_FindObjects",
                                                 "C_FindObjectsFinal"};
    // The four-entry search twice, once for the set and once for the get, with no attribute call
    // in either.
    std::vector<std::string> twice = searchOnly;
    twice.insert(twice.end(), searchOnly.begin(), searchOnly.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        insertCard(c.card);
        const HsmSession session = open();
        std::array<unsigned char, 17> identifier{};
        EXPECT_EQ(SetFirmwareIdentifier("ABC", session), hsmlink::kIdentifierObjectMissing);
        EXPECT_EQ(GetFirmwareIdentifier(identifier.data(), session), hsmlink::kIdentifierObjectMissing);
        EXPECT_THAT(card->entries(), ElementsAreArray(twice));
        // An empty identifier is still refused as a bad argument on this card.
        EXPECT_EQ(SetFirmwareIdentifier("", session), hsmlink::kArgumentsBad);

        // The search was ended: the same session finds the object once it is there.
        card->appendState("version=1\nidentifierObject=1\n");
        EXPECT_EQ(SetFirmwareIdentifier("ABC", session), kOk);
        // Injected failures are cleared before Terminate, so finalising is not failed by them.
        card->clearFailures();
        EXPECT_EQ(Terminate(), kOk);
    }
}

TEST_F(HsmBridgeTest, FailingSearchStepIsReturnedAndTheSearchEnded)
{
    struct Case {
        const char* failing;
        HsmResult code;
        std::size_t calls; // entries of kSearchThenSet reached
    };
    // A failing search start stops after two entries with no search end; any later failure still
    // ends the search, so all five are reached, except the set when C_FindObjects fails.
    const Case cases[] = {
        {"C_FindObjectsInit", 0x30, 2},
        {"C_FindObjects", 0x32, 5},
        {"C_SetAttributeValue", 0x13, 5},
        {"C_FindObjectsFinal", 0x6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        insertCard("version=1\n");
        const HsmSession session = open();
        // std::to_string writes the code in decimal, 0x30 as 48, a form the card reads, as
        // counter=5 shows.
        card->appendState(std::string("fail.") + c.failing + "=" + std::to_string(c.code) + "\n");
        EXPECT_EQ(SetFirmwareIdentifier("ABC", session), c.code);
        std::vector<std::string> expected(kSearchThenSet.begin(), kSearchThenSet.begin() + c.calls);
        if (std::string(c.failing) == "C_FindObjects")
            expected.erase(expected.begin() + 3); // nothing found to set
        EXPECT_THAT(card->entries(), ElementsAreArray(expected));
        card->clearFailures();
        EXPECT_EQ(Terminate(), kOk);
    }

    // No new card: the version-1 card of the last loop case is reused, its failures cleared and
    // the bridge terminated, so open initialises again.
    card->appendState("fail.C_GetAttributeValue=0x12\n");
    const HsmSession session = open();
    std::array<unsigned char, 17> identifier{};
    EXPECT_EQ(GetFirmwareIdentifier(identifier.data(), session), 0x12u);
    EXPECT_THAT(card->entries(), ElementsAre("GetHSMVersion", "C_FindObjectsInit", "C_FindObjects",
                                             "C_GetAttributeValue", "C_FindObjectsFinal"));
}

} // namespace
