// The HSM operations of the engine object: each call is one complete
// conversation with the card through the HSM bridge (initialise, open one
// session, the steps, close, terminate), reporting every failure once.
#include "Preparation.h"

#include <QString>

#include "HSM_P11.h"
#include "HsmResultText.h"

namespace {

DisplayMng* const display = DisplayMng::getInstance();

constexpr std::uint8_t kOperationalState = 0x27;
constexpr std::uint8_t kVersionWithLifeCycleCall = 1;
constexpr std::uint8_t kVersionWithPersonalizationData = 2;
constexpr std::uint8_t kVersionWithType = 2;
constexpr std::uint8_t kVersionWithIdentifierField = 2;
constexpr int kKeySize = 16;
constexpr int kShortNonceSize = 12;
constexpr int kLongNonceSize = 16;
// A version-2 card's identifier field holds the text and its terminating zero.
constexpr int kIdentifierLimit = static_cast<int>(hsmlink::kFirmwareIdentifierSize) - 1;
// Other cards keep the identifier in a data object of at most this many
// bytes, and refuse a longer value with this code.
constexpr int kObjectIdentifierLimit = 7;
constexpr HsmResult kAttributeValueInvalid = 0x13;

bool report(HsmResultText::Step step, HsmResult code)
{
    display->logMessage(Error, L"%ls", HsmResultText::text(step, code).c_str());
    return false;
}

bool reportText(const wchar_t* text)
{
    display->logMessage(Error, L"%ls", text);
    return false;
}

// One conversation with the card. Once the bridge's initialisation has been
// tried, the conversation always ends with its termination (also after a
// failed initialisation, which may leave the module loaded and initialised:
// later conversations could not start again otherwise); an open session is
// closed first unless a step leaves it to the termination.
class Conversation {
public:
    Conversation() = default;
    ~Conversation() { end(); }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Initialises the bridge and opens a session on `slot`; false after
    // the failing step's message.
    bool start(int slot, bool announceInitialization)
    {
        started_ = true;
        if (const HsmResult rv = Inizialize()) {
            display->logMessage(Error, L"%ls",
                                HsmResultText::text(HsmResultText::Initialize, rv, GetModuleLoadFailure()).c_str());
            return false;
        }
        if (announceInitialization)
            display->logMessage(Verbose3, L"Connection with HSM initialized");
        HsmSession opened = 0;
        if (const HsmResult rv = OpenSession(slot, &opened))
            return report(HsmResultText::OpenSession, rv);
        session_ = opened;
        display->logMessage(Verbose3, L"HSM connection is open");
        return true;
    }

    HsmSession session() const { return session_; }

    // The session is not closed on its own; terminating the bridge ends it.
    void leaveSessionToTermination() { session_ = 0; }

    void end()
    {
        if (!started_)
            return;
        if (session_ != 0)
            CloseSession(session_);
        Terminate();
        started_ = false;
        session_ = 0;
    }

private:
    bool started_ = false;
    HsmSession session_ = 0;
};

// The firmware key as the card takes it: the nonce, zero bytes up to 16
// bytes, then the key.
QByteArray firmwareKeyBlob(const QByteArray& key, const QByteArray& nonce)
{
    QByteArray blob = nonce;
    blob.append(QByteArray(kLongNonceSize - nonce.size(), '\0'));
    blob.append(key);
    return blob;
}

} // namespace

bool Preparation::readHSMCard(int slot, bool withDetails, unsigned char* version, unsigned char* type,
                              unsigned char* firmwareIdentifier, unsigned int* counter, unsigned char* lifeCycleState)
{
    Conversation card;
    if (!card.start(slot, false))
        return false;

    // A failed read leaves the version unknown rather than that of a card
    // read before.
    hsmVersion = 0;
    const HsmResult versionResult = GetHSMVersion(&hsmVersion, card.session());
    *version = hsmVersion;
    if (versionResult != 0) {
        card.leaveSessionToTermination();
        return report(HsmResultText::GetVersion, versionResult);
    }
    if (!withDetails)
        return true;

    if (hsmVersion == kVersionWithType) {
        if (const HsmResult rv = GetTypeValue(type, card.session())) {
            card.leaveSessionToTermination();
            return report(HsmResultText::GetType, rv);
        }
    }
    if (GetFirmwareIdentifier(firmwareIdentifier, card.session()) != 0)
        return reportText(L"Failed to get firmware identifier");
    std::uint64_t value = 0;
    if (GetCounter(&value, card.session()) != 0)
        return reportText(L"Failed to get maximum counter");
    *counter = static_cast<unsigned int>(value);
    if (GetCardLifeCycleStatus(lifeCycleState, card.session()) != 0)
        return reportText(L"Failed to get HSM status");
    return true;
}

bool Preparation::getHSMInfo(int slot, unsigned char* firmwareIdentifier, unsigned int& counter,
                             unsigned char& lifeCycleState, unsigned char* type, unsigned char* version)
{
    return readHSMCard(slot, true, version, type, firmwareIdentifier, &counter, &lifeCycleState);
}

bool Preparation::getHSMVersionAPI(int slot, unsigned char* version)
{
    return readHSMCard(slot, false, version, nullptr, nullptr, nullptr, nullptr);
}

std::wstring Preparation::identifierRefusal(const QString& firmwareIdentifier, std::uint8_t version)
{
    const int bytes = firmwareIdentifier.toUtf8().size();
    if (bytes > kIdentifierLimit)
        return HsmResultText::text(HsmResultText::SetFirmwareIdentifier, hsmlink::kArgumentsBad);
    if (version != 0 && version != kVersionWithIdentifierField && bytes > kObjectIdentifierLimit)
        return HsmResultText::text(HsmResultText::SetFirmwareIdentifier, kAttributeValueInvalid);
    return {};
}

std::wstring Preparation::lockedCardRefusal(std::uint8_t state)
{
    return state == kOperationalState ? L"The HSM is locked and cannot be programmed" : std::wstring();
}

bool Preparation::HSMProvisioning(int slot, const QByteArray& key, const QByteArray& nonce, unsigned int maxCounter,
                                  const QString& firmwareIdentifier, bool lock, const QByteArray& personalizationData)
{
    // Everything the card would refuse part-way is refused before the card
    // is reached, so that no card is left half-programmed by it.
    if (key.size() != kKeySize || (nonce.size() != kShortNonceSize && nonce.size() != kLongNonceSize))
        return report(HsmResultText::SetFirmwareKey, hsmlink::kArgumentsBad);
    if (maxCounter > hsmlink::kMaxCounterLimit)
        return report(HsmResultText::SetMaxCounter, hsmlink::kArgumentsBad);
    if (const std::wstring refusal = identifierRefusal(firmwareIdentifier, 0); !refusal.empty())
        return reportText(refusal.c_str());
    const QByteArray identifier = firmwareIdentifier.toUtf8();

    // The version decides what the card is sent; it is read at every
    // programming because the card may have been changed since last time.
    if (!getHSMVersionAPI(slot, &hsmVersion))
        return reportText(L"Update HSM version failed");
    // The identifier is the third write: a card that cannot hold it would
    // refuse it only after the firmware key and the counter were written.
    if (const std::wstring refusal = identifierRefusal(firmwareIdentifier, hsmVersion); !refusal.empty())
        return reportText(refusal.c_str());

    Conversation card;
    if (!card.start(slot, true))
        return false;

    std::uint8_t state = 0;
    if (GetCardLifeCycleStatus(&state, card.session()) != 0)
        return reportText(L"Failed to get HSM status");
    if (const std::wstring refusal = lockedCardRefusal(state); !refusal.empty())
        return reportText(refusal.c_str());
    display->logMessage(Verbose3, L"HSM in OEM status");

    QByteArray blob = firmwareKeyBlob(key, nonce);
    if (const HsmResult rv = SetFirmwareKey(reinterpret_cast<unsigned char*>(blob.data()),
                                            static_cast<std::uint32_t>(blob.size()), card.session()))
        return report(HsmResultText::SetFirmwareKey, rv);
    display->logMessage(Verbose3, L"Firmware key provided successfully");

    if (const HsmResult rv = SetMaxCounter(maxCounter, card.session()))
        return report(HsmResultText::SetMaxCounter, rv);
    display->logMessage(Verbose3, L"Maximum counter provided successfully");

    if (const HsmResult rv = SetFirmwareIdentifier(identifier.constData(), card.session()))
        return report(HsmResultText::SetFirmwareIdentifier, rv);
    display->logMessage(Verbose3, L"Firmware identifier provided successfully");

    if (hsmVersion == kVersionWithPersonalizationData && !personalizationData.isEmpty()) {
        QByteArray data = personalizationData;
        if (NrvPersoDataUpdate(reinterpret_cast<unsigned char*>(data.data()), static_cast<std::uint32_t>(data.size()),
                               card.session())
            != 0)
            return reportText(L"Failed to set personnalization data");
    }

    if (lock) {
        // Later cards reach their operational state on their own.
        if (hsmVersion == kVersionWithLifeCycleCall) {
            if (const HsmResult rv = SetCardLifeCycleStatus(kOperationalState, card.session()))
                return report(HsmResultText::Lock, rv);
        }
        display->logMessage(Verbose3, L"HSM set to Operational state");
    }

    card.end();
    display->logMessage(Verbose3, L"HSM connection closed");
    return true;
}
