// The HSM command: reads an HSM card and programs it with a firmware key, a
// maximum counter, a firmware identifier and, for version-2 cards,
// personalization data. It also runs after a KPV or ZVL command on the same
// line, with the key and nonce that command read.
#include "KelvoPreparationTool_CLI.h"

#include "CommandOptions.h"
#include "ConsoleSink.h"
#include "HSM_P11.h"

namespace {

constexpr int kDefaultSlot = 2;
constexpr int kShortNonceSize = 12;
constexpr int kLongNonceSize = 16;
constexpr unsigned char kPersoDataSize = 108;
constexpr std::uint32_t kMaxCounterLimit = 1000000;
constexpr int kIdentifierCharacters = 15;

struct HsmRun {
    bool keySeen = false;
    bool nonceSeen = false;
    bool slotSeen = false;
    bool persoDataSeen = false;
    bool maxCounterSeen = false;
    bool identifierSeen = false;
    bool showInfo = false;
    int slot = kDefaultSlot;
    std::uint32_t maxCounter = 0;
    QString firmwareId;
};

// What one information read of a card gives.
struct CardInfo {
    unsigned char identifier[hsmlink::kFirmwareIdentifierSize + 1] = {};
    unsigned char type[hsmlink::kTypeValueSize] = {};
    unsigned int counter = 0;
    unsigned char state = 0;
    unsigned char version = 0;

    bool read(Preparation& preparation, int slot)
    {
        if (preparation.getHSMInfo(slot, identifier, counter, state, type, &version))
            return true;
        coloringMng->logMessage(Error, L"Failed to get available HSM info from slot %d\n", slot);
        return false;
    }

    void print(int slot) const
    {
        coloringMng->logMessage(Success, L"\nRead the following Information from HSM slot %d :\n", slot);
        coloringMng->logMessage(Plain, L"  HSM STATE : %s\n", HSMstatus(state));
        coloringMng->logMessage(Plain, L"  HSM FW IDENTIFIER : %s\n", reinterpret_cast<const char*>(identifier));
        coloringMng->logMessage(Plain, L"  HSM COUNTER : %u\n", counter);
        coloringMng->logMessage(Plain, L"  HSM VERSION : %s\n", QByteArray::number(version).constData());
        if (version == 2) {
            // The type is text up to its first zero byte, if it has one.
            const char* text = reinterpret_cast<const char*>(type);
            const QByteArray shown = QByteArray(text, static_cast<int>(qstrnlen(text, sizeof type))).left(3);
            coloringMng->logMessage(Plain, L"  HSM TYPE : %s\n", shown.constData());
        } else {
            coloringMng->logMessage(Plain, L"  HSM TYPE : -\n");
        }
    }
};

} // namespace

int KelvoPreparationTool_CLI::hsmCommand()
{
    // The HSM command stands alone or follows a package command, and may
    // end the line: its mandatory options are checked once all are read.
    beginPackageCommand({}, nullptr, "hsm");
    const int own = optionIndex;

    HsmRun run;
    for (int i = own + 1; i < entries.size(); ++i) {
        const QString& option = entries[i].option;
        const QStringList& values = entries[i].values;
        const QString value = values.value(0);

        if (is(option, "-info", "--info")) {
            run.showInfo = true;
        } else if (is(option, "-k", "--key")) {
            if (readKeyOption(values, run.keySeen))
                return 1;
        } else if (is(option, "-n", "--nonce")) {
            // Either nonce size is taken; the run ends at any other.
            if (readNonceOption(values, run.nonceSeen, 0))
                return 1;
            if (nonce.size() != kShortNonceSize && nonce.size() != kLongNonceSize)
                return fail(L"Error: The size of nonce file is expected to be 12 or 16 bytes");
        } else if (is(option, "-mc", "--maxcounter")) {
            noteRepeat(run.maxCounterSeen, L"The maxcounter option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with the maxcounter option");
            if (!parseNumber(value, run.maxCounter))
                return fail(L"Invalid counter");
            if (run.maxCounter > kMaxCounterLimit)
                return fail(L"maximum counter must not exceed 1000000");
        } else if (is(option, "-id", "--id")) {
            noteRepeat(run.identifierSeen, L"The firmware id option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a value with the firmware id option");
            if (value.toUcs4().size() > kIdentifierCharacters)
                return fail(L"The firmware id lenght should be less than 16 characters");
            run.firmwareId = value;
        } else if (is(option, "-i", "--index")) {
            noteRepeat(run.slotSeen, L"The index option is only needed once, the first one is ignored");
            std::uint32_t slot = 0;
            if (!parseNumber(value, slot))
                return fail(L"Invalid index");
            run.slot = static_cast<int>(slot);
        } else if (is(option, "-pd", "--persodata")) {
            // Only cards after version 1 take personalization data, so the
            // card at the slot known so far is asked first.
            CardInfo card;
            card.read(preparation, run.slot);
            if (card.version == 1) {
                persoData.clear();
                continue;
            }
            noteRepeat(run.persoDataSeen, L"The perso data option is only needed once, the first one is ignored");
            if (values.isEmpty())
                return fail(L"You need to specify a file with the perso data option");
            if (!openFile(value, persoData, kPersoDataSize))
                return fail(L"failed to open the perso data file !");
        } else if (is(option, "-l", "--log")) {
            continue;
        } else {
            noteUnknownOption(option, "hsm");
        }
    }

    // The key and nonce may also come from the command that ran before.
    const bool provisioningAsked = !key.isEmpty() && !nonce.isEmpty() && run.maxCounterSeen && run.identifierSeen;
    if (run.showInfo) {
        CardInfo card;
        if (card.read(preparation, run.slot))
            card.print(run.slot);
        if (!provisioningAsked)
            return 1;
    } else {
        if (!provisioningAsked)
            return requireOptions(L"One or more mandatory options are missing",
                                  {{"-k", "--key", !key.isEmpty()},
                                   {"-n", "--nonce", !nonce.isEmpty()},
                                   {"-mc", "--maxcounter", run.maxCounterSeen},
                                   {"-id", "--id", run.identifierSeen}});
        unsigned char version = 0;
        if (!preparation.getHSMVersionAPI(run.slot, &version))
            return fail(L"HSM Get informations failed");
    }

    if (!preparation.HSMProvisioning(run.slot, key, nonce, run.maxCounter, run.firmwareId, true, persoData))
        return fail(L"HSM programming failed");
    coloringMng->logMessage(Success, L"HSM programming success");
    return 0;
}
