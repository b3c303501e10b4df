// A stand-in for the HSM card maker's PKCS#11 module: one simulated card
// whose contents live in a state file (see CardState.h), reached through the
// standard entries the bridge uses and the card's own entries at their
// positions of the function list. Every call is appended to a log, one line
// each: "<entry> <arguments> -> 0x<result>[ <outputs>]"; key material and
// personalization data appear only as lengths.
//
// The state file is "card.state" and the log "card.log" in the working
// directory unless QUILLON_CARD_STATE / QUILLON_CARD_LOG name other files.
//
// The module exports C_GetFunctionList only: everything else is hidden, so
// nothing here can bind to, or be bound by, same-named functions of the
// program that loads it.
#include "CardState.h"

#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Session handles start here and go up by one for each session opened; C_Finalize does not reset
// the count, so a handle from before finalization is never handed out again.
constexpr CK_SESSION_HANDLE kFirstSession = 0x5E550001;
// The one object the card can hold, its "FwId" data object; only cards other than version 2 with
// identifierObject set expose it.
constexpr CK_OBJECT_HANDLE kIdentifierObject = 0xF1D;
// The life-cycle value that refuses every write: writableRefusal answers CKR_FUNCTION_FAILED and
// C_SetAttributeValue CKR_ATTRIBUTE_READ_ONLY while the card holds it.
constexpr unsigned kLocked = 0x27;
// Width of the identifier buffer that GetFirmwareIdentifier fills and SetFirmwareIdentifier reads;
// both copy exactly this many bytes.
constexpr std::size_t kIdentifierField = 16;
// Cards before version 2 keep at most this much in their "FwId" object.
constexpr std::size_t kObjectIdentifierLimit = 7;
// SetFirmwareKey accepts a blob of exactly this length and no other.
constexpr std::size_t kFirmwareKeyBlobSize = 32;
// GenerateLicense reads this many bytes from the request, both to log it and to copy it into the
// license.
constexpr std::size_t kLicenseRequestSize = 140;
// GenerateLicense writes this many bytes to the caller's license buffer, which must hold at least
// that much.
constexpr std::size_t kLicenseSize = 256;
// Width of the caller's buffer that GetTypeValue writes into.
constexpr std::size_t kTypeField = 16;
// The largest counter SetMaxCounter accepts, inclusive.
constexpr std::uint64_t kCounterLimit = 0x7FFFFFFF;

// Per-session search state: `found` holds the handles C_FindObjectsInit matched that C_FindObjects
// has not yet handed out.
struct Session {
    // True from C_FindObjectsInit until C_FindObjectsFinal; a second Init while it is set is
    // refused with CKR_OPERATION_ACTIVE.
    bool searching = false;
    std::vector<CK_OBJECT_HANDLE> found;
};

// Set by C_Initialize and cleared by C_Finalize; unlike the card, it lives only in this process
// and is not kept in the state file.
bool g_initialized = false;
// Open sessions by handle; sessionRefusal keeps a pointer into this map, which stays valid because
// std::map nodes do not move until erased.
std::map<CK_SESSION_HANDLE, Session> g_sessions;
CK_SESSION_HANDLE g_nextSession = kFirstSession;

// A variable that is unset or empty gives the fallback, so QUILLON_CARD_STATE="" still means
// "card.state".
std::string fileFromEnvironment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}

// 24 bytes hold "0x", up to 16 hex digits and the terminator; for example 0x5E550001 logs as
// "0x5e550001".
std::string hexNumber(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Logs only whether a pointer was given, never its address, so log lines are the same from run to
// run.
std::string pointer(const void* address)
{
    return address ? "set" : "null";
}

// One call of an entry: reads the card, answers an injected failure, checks
// the module and the session, and logs the call with its result.
class Call {
public:
    // The card is loaded afresh from the state file on every call, so each entry sees whatever a
    // previous call or another process saved; a load failure is held in readable_ and reported by
    // refusal.
    Call(const char* entry, std::string arguments)
        : entry_(entry), arguments_(std::move(arguments)),
          statePath_(fileFromEnvironment("QUILLON_CARD_STATE", "card.state")),
          readable_(card.load(statePath_))
    {
    }

    // The first reason the entry cannot go ahead, or CKR_OK.
    CK_RV refusal(bool needsInitialized = true)
    {
        // The checks run in a fixed order: an unreadable state file wins over an injected failure,
        // which wins over a missing C_Initialize.
        if (!readable_)
            return CKR_GENERAL_ERROR;
        // Failures are keyed by entry name, so an injected result applies to every call of that
        // entry, even C_Initialize and C_GetFunctionList, which skip the initialization check.
        const auto failure = card.failures.find(entry_);
        if (failure != card.failures.end()) {
            injected_ = true;
            return failure->second;
        }
        if (needsInitialized && !g_initialized)
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        return CKR_OK;
    }

    // On a good handle `session` is set before the presence check, so a removed card gives
    // CKR_DEVICE_REMOVED only for a handle that exists; an unknown handle gives
    // CKR_SESSION_HANDLE_INVALID first.
    CK_RV sessionRefusal(CK_SESSION_HANDLE handle)
    {
        if (const CK_RV rv = refusal())
            return rv;
        const auto found = g_sessions.find(handle);
        if (found == g_sessions.end())
            return CKR_SESSION_HANDLE_INVALID;
        session = &found->second;
        if (!card.present)
            return CKR_DEVICE_REMOVED;
        return CKR_OK;
    }

    // Outputs build up in call order and are logged only if the call succeeds.
    void output(const std::string& text) { outputs_ += " " + text; }

    // Stores the card when `rv` is a success that changed it, logs the call
    // and hands `rv` back.
    CK_RV answer(CK_RV rv, bool changed = false)
    {
        // Only a success that changed the card writes it back; if that write fails the caller sees
        // CKR_DEVICE_ERROR, and the log shows the same.
        if (rv == CKR_OK && changed && !card.save(statePath_))
            rv = CKR_DEVICE_ERROR;
        // The log is opened in append mode and closed on each call, so every line is on disk
        // before the entry returns; if it cannot be opened the call goes unlogged but keeps its
        // result.
        if (FILE* log = std::fopen(fileFromEnvironment("QUILLON_CARD_LOG", "card.log").c_str(), "a")) {
            std::fprintf(log, "%s%s%s -> %s%s%s\n", entry_, arguments_.empty() ? "" : " ", arguments_.c_str(),
                         hexNumber(rv).c_str(), injected_ ? " (injected)" : "", rv == CKR_OK ? outputs_.c_str() : "");
            std::fclose(log);
        }
        return rv;
    }

    // Each entry changes this copy and saves it through answer(rv, true); a change made before a
    // failing answer is never stored.
    CardState card;
    Session* session = nullptr;

private:
    const char* entry_;
    std::string arguments_;
    std::string outputs_;
    std::string statePath_;
    bool readable_;
    bool injected_ = false;
};

std::string sessionArgument(CK_SESSION_HANDLE session)
{
    return "session=" + hexNumber(session);
}

// A version-2 card never exposes the object, even with identifierObject set; its identifier is
// reached through GetFirmwareIdentifier and SetFirmwareIdentifier instead, which share
// card.identifier.
bool hasIdentifierObject(const CardState& card)
{
    return card.version != 2 && card.identifierObject;
}

// The digest is made in a buffer of the largest size and cut to the 32 bytes SHA-256 yields; a
// failing EVP_Digest gives an empty vector.
std::vector<unsigned char> sha256(const unsigned char* data, std::size_t size)
{
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

// The attribute values of the identifier object.
bool objectAttribute(const CardState& card, CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value)
{
    // CKA_CLASS is CKO_DATA in native byte order, the label is always "FwId" and the value is the
    // card's identifier; any other type has no value.
    switch (type) {
    case CKA_CLASS: {
        const CK_OBJECT_CLASS objectClass = CKO_DATA;
        value.resize(sizeof objectClass);
        std::memcpy(value.data(), &objectClass, sizeof objectClass);
        return true;
    }
    case CKA_LABEL:
        value = {'F', 'w', 'I', 'd'};
        return true;
    case CKA_VALUE:
        value = card.identifier;
        return true;
    default:
        return false;
    }
}

// With values each attribute logs as "type:hex", without as "type/length"; for example a CKA_LABEL
// of length 4 logs as "0x3/4", and a null value logs as "0x3:" and nothing more.
std::string attributeList(const CK_ATTRIBUTE* attributes, CK_ULONG count, bool withValues)
{
    std::string text;
    for (CK_ULONG i = 0; i < count; ++i) {
        text += (i ? "," : "") + hexNumber(attributes[i].type) + (withValues ? ":" : "/");
        if (!withValues)
            text += std::to_string(attributes[i].ulValueLen);
        else if (attributes[i].pValue)
            text += toHex(static_cast<const unsigned char*>(attributes[i].pValue), attributes[i].ulValueLen);
    }
    return text;
}

// ---- standard entries ----

CK_RV cardInitialize(void* arguments)
{
    // This is the only entry that skips the initialization check and then requires the module not
    // to be initialized yet.
    Call call("C_Initialize", "arguments=" + pointer(arguments));
    if (const CK_RV rv = call.refusal(false))
        return call.answer(rv);
    if (g_initialized)
        return call.answer(CKR_CRYPTOKI_ALREADY_INITIALIZED);
    g_initialized = true;
    return call.answer(CKR_OK);
}

CK_RV cardFinalize(void* reserved)
{
    Call call("C_Finalize", "reserved=" + pointer(reserved));
    if (const CK_RV rv = call.refusal())
        return call.answer(rv);
    // A non-null reserved pointer is refused before anything is cleared, so the module stays
    // initialized.
    if (reserved)
        return call.answer(CKR_ARGUMENTS_BAD);
    // Every open session goes with finalization, searches included.
    g_initialized = false;
    g_sessions.clear();
    return call.answer(CKR_OK);
}

CK_RV cardOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR session)
{
    // Only whether the application pointer and callback were given is logged, never their
    // addresses.
    Call call("C_OpenSession", "slot=" + hexNumber(slot) + " flags=" + hexNumber(flags) +
                                   " application=" + pointer(application) +
                                   " notify=" + (notify ? "set" : "null"));
    if (const CK_RV rv = call.refusal())
        return call.answer(rv);
    // The checks come in order: wrong slot, then a card that is not present, then a session
    // without CKF_SERIAL_SESSION, then a null handle pointer.
    if (slot != call.card.slot)
        return call.answer(CKR_SLOT_ID_INVALID);
    if (!call.card.present)
        return call.answer(CKR_TOKEN_NOT_PRESENT);
    if (!(flags & CKF_SERIAL_SESSION))
        return call.answer(CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    if (!session)
        return call.answer(CKR_ARGUMENTS_BAD);
    *session = g_nextSession++;
    // A new session starts with no search active.
    g_sessions[*session] = Session();
    call.output("session=" + hexNumber(*session));
    return call.answer(CKR_OK);
}

CK_RV cardCloseSession(CK_SESSION_HANDLE session)
{
    Call call("C_CloseSession", sessionArgument(session));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    // Closing drops the session with any search it had open.
    g_sessions.erase(session);
    return call.answer(CKR_OK);
}

CK_RV cardFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR search, CK_ULONG count)
{
    // The template is logged with its values, so a search for the identifier shows the bytes being
    // looked for.
    Call call("C_FindObjectsInit", sessionArgument(session) + " template=" +
                                       (search ? attributeList(search, count, true) : pointer(search)));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (call.session->searching)
        return call.answer(CKR_OPERATION_ACTIVE);
    // A null template with count zero matches everything, the same as an empty one.
    if (count && !search)
        return call.answer(CKR_ARGUMENTS_BAD);
    // With no identifier object nothing matches; otherwise each attribute must be one the object
    // has with the same length and bytes, so {CKA_LABEL, "FwId", 4} matches but a length of 5 or
    // an unknown type does not.
    bool matches = hasIdentifierObject(call.card);
    for (CK_ULONG i = 0; matches && i < count; ++i) {
        std::vector<unsigned char> value;
        const auto* wanted = static_cast<const unsigned char*>(search[i].pValue);
        matches = objectAttribute(call.card, search[i].type, value) && value.size() == search[i].ulValueLen &&
                  (value.empty() || std::memcmp(value.data(), wanted, value.size()) == 0);
    }
    // The search starts even when nothing matched; C_FindObjects then hands back a count of zero.
    call.session->searching = true;
    call.session->found.clear();
    if (matches)
        call.session->found.push_back(kIdentifierObject);
    return call.answer(CKR_OK);
}

CK_RV cardFindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG most, CK_ULONG_PTR count)
{
    // The caller's buffer pointer is not logged; the output count shows how many handles were
    // returned.
    Call call("C_FindObjects", sessionArgument(session) + " most=" + std::to_string(most));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!call.session->searching)
        return call.answer(CKR_OPERATION_NOT_INITIALIZED);
    if (!objects || !count)
        return call.answer(CKR_ARGUMENTS_BAD);
    auto& found = call.session->found;
    *count = 0;
    // Handles are taken from the front and removed, so successive calls drain the list; a `most`
    // of zero returns a count of zero and leaves the list as it was.
    while (*count < most && !found.empty()) {
        objects[(*count)++] = found.front();
        found.erase(found.begin());
    }
    call.output("count=" + std::to_string(*count));
    return call.answer(CKR_OK);
}

CK_RV cardFindObjectsFinal(CK_SESSION_HANDLE session)
{
    Call call("C_FindObjectsFinal", sessionArgument(session));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!call.session->searching)
        return call.answer(CKR_OPERATION_NOT_INITIALIZED);
    // Ending a search discards any handles not yet collected.
    call.session->searching = false;
    call.session->found.clear();
    return call.answer(CKR_OK);
}

// The checks both attribute entries make before touching the object.
CK_RV objectRefusal(Call& call, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                    CK_ULONG count)
{
    // An object handle is checked only after the session, so a bad session is reported before a
    // bad object.
    if (const CK_RV rv = call.sessionRefusal(session))
        return rv;
    if (object != kIdentifierObject || !hasIdentifierObject(call.card))
        return CKR_OBJECT_HANDLE_INVALID;
    if (count && !attributes)
        return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

// C_GetAttributeValue logs the lengths the caller offers, C_SetAttributeValue the values it wants
// written.
std::string objectArguments(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                            CK_ULONG count, bool withValues)
{
    return sessionArgument(session) + " object=" + hexNumber(object) +
           " attributes=" + (attributes ? attributeList(attributes, count, withValues) : pointer(attributes));
}

CK_RV cardGetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                            CK_ULONG count)
{
    Call call("C_GetAttributeValue", objectArguments(session, object, attributes, count, false));
    if (const CK_RV rv = objectRefusal(call, session, object, attributes, count))
        return call.answer(rv);
    CK_RV rv = CKR_OK;
    // Each attribute is handled on its own, so good ones are filled even when another fails; rv
    // keeps the kind of the last failure seen.
    for (CK_ULONG i = 0; i < count; ++i) {
        std::vector<unsigned char> value;
        if (!objectAttribute(call.card, attributes[i].type, value)) {
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!attributes[i].pValue) {
            attributes[i].ulValueLen = value.size();
        } else if (attributes[i].ulValueLen < value.size()) {
            // A buffer that is too short gets CK_UNAVAILABLE_INFORMATION as its length rather than
            // the length it needs.
            attributes[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!value.empty())
                std::memcpy(attributes[i].pValue, value.data(), value.size());
            attributes[i].ulValueLen = value.size();
            call.output(hexNumber(attributes[i].type) + ":" + toHex(value));
        }
    }
    return call.answer(rv);
}

CK_RV cardSetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                            CK_ULONG count)
{
    Call call("C_SetAttributeValue", objectArguments(session, object, attributes, count, true));
    if (const CK_RV rv = objectRefusal(call, session, object, attributes, count))
        return call.answer(rv);
    // Every attribute is checked before any is written, so one bad attribute leaves the identifier
    // unchanged.
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].type != CKA_VALUE || call.card.lifeCycle == kLocked)
            return call.answer(CKR_ATTRIBUTE_READ_ONLY);
        // Cards before version 2 hold at most seven bytes; a length of zero with a null pointer is
        // accepted and clears the identifier.
        if (attributes[i].ulValueLen > kObjectIdentifierLimit || (attributes[i].ulValueLen && !attributes[i].pValue))
            return call.answer(CKR_ATTRIBUTE_VALUE_INVALID);
    }
    // With several CKA_VALUE attributes the last one wins; with count zero the unchanged card is
    // stored and the call succeeds.
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const unsigned char*>(attributes[i].pValue);
        call.card.identifier.assign(bytes, bytes + attributes[i].ulValueLen);
    }
    return call.answer(CKR_OK, true);
}

// ---- the card's own entries (session first) ----

CK_RV writableRefusal(Call& call, CK_SESSION_HANDLE session)
{
    if (const CK_RV rv = call.sessionRefusal(session))
        return rv;
    // Writing entries share this check: a locked card refuses them after the session checks have
    // passed.
    return call.card.lifeCycle == kLocked ? CKR_FUNCTION_FAILED : CKR_OK;
}

CK_RV cardSetFirmwareKey(CK_SESSION_HANDLE session, CK_BYTE_PTR blob, std::uint32_t length)
{
    Call call("SetFirmwareKey", sessionArgument(session) + " length=" + std::to_string(length));
    if (const CK_RV rv = writableRefusal(call, session))
        return call.answer(rv);
    if (!blob || length != kFirmwareKeyBlobSize)
        return call.answer(CKR_ARGUMENTS_BAD);
    // Only the blob's length and its SHA-256 digest are kept, so neither the state file nor the
    // log ever holds the key itself.
    call.card.firmwareKeyLength = length;
    call.card.firmwareKeySha256 = sha256(blob, length);
    return call.answer(CKR_OK, true);
}

CK_RV cardPersoDataUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR data, std::uint32_t length)
{
    Call call("NrvPersoDataUpdate", sessionArgument(session) + " length=" + std::to_string(length));
    if (const CK_RV rv = writableRefusal(call, session))
        return call.answer(rv);
    // The version check comes after the lock check, so a locked card of another version answers
    // CKR_FUNCTION_FAILED rather than CKR_FUNCTION_NOT_SUPPORTED.
    if (call.card.version != 2)
        return call.answer(CKR_FUNCTION_NOT_SUPPORTED);
    if (!data || length == 0)
        return call.answer(CKR_ARGUMENTS_BAD);
    // The data is kept in full in the state file, while the log shows only its length.
    call.card.perso.assign(data, data + length);
    // A version-2 card locks itself once it holds its personalization data.
    call.card.lifeCycle = kLocked;
    return call.answer(CKR_OK, true);
}

CK_RV cardSetMaxCounter(CK_SESSION_HANDLE session, std::uint64_t value)
{
    Call call("SetMaxCounter", sessionArgument(session) + " value=" + hexNumber(value));
    if (const CK_RV rv = writableRefusal(call, session))
        return call.answer(rv);
    if (value > kCounterLimit)
        return call.answer(CKR_ARGUMENTS_BAD);
    // Setting the limit also refills the counter to it, so 5 gives exactly five licenses before
    // GenerateLicense fails.
    call.card.maxCounter = value;
    call.card.counter = value;
    return call.answer(CKR_OK, true);
}

CK_RV cardGetCounter(CK_SESSION_HANDLE session, std::uint64_t* counter)
{
    Call call("GetCounter", sessionArgument(session) + " counter=" + pointer(counter));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!counter)
        return call.answer(CKR_ARGUMENTS_BAD);
    *counter = call.card.counter;
    // Reading the counter is allowed on a locked card, since it uses sessionRefusal rather than
    // writableRefusal.
    call.output("counter=" + hexNumber(*counter));
    return call.answer(CKR_OK);
}

CK_RV cardSetLifeCycle(CK_SESSION_HANDLE session, CK_BYTE state)
{
    Call call("SetCardLifeCycleStatus", sessionArgument(session) + " state=" + hexNumber(state));
    if (const CK_RV rv = writableRefusal(call, session))
        return call.answer(rv);
    // Only three states are accepted; setting kLocked here locks the card, and afterwards
    // writableRefusal refuses even this entry, so the lock cannot be undone through the module.
    if (state != 0x07 && state != 0x17 && state != kLocked)
        return call.answer(CKR_ARGUMENTS_BAD);
    call.card.lifeCycle = state;
    return call.answer(CKR_OK, true);
}

CK_RV cardGetLifeCycle(CK_SESSION_HANDLE session, CK_BYTE_PTR state)
{
    Call call("GetCardLifeCycleStatus", sessionArgument(session) + " state=" + pointer(state));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!state)
        return call.answer(CKR_ARGUMENTS_BAD);
    *state = static_cast<CK_BYTE>(call.card.lifeCycle);
    call.output("state=" + hexNumber(*state));
    return call.answer(CKR_OK);
}

// A license: "QLIC", its number (32-bit little-endian), the request block
// it answers, zero bytes up to its full size.
CK_RV cardGenerateLicense(CK_SESSION_HANDLE session, CK_BYTE_PTR request, CK_BYTE_PTR license)
{
    // The request is read for the log before any check, so it must point to kLicenseRequestSize
    // bytes whenever it is not null.
    Call call("GenerateLicense", sessionArgument(session) +
                                     " request=" + (request ? toHex(request, kLicenseRequestSize) : pointer(request)));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!request || !license)
        return call.answer(CKR_ARGUMENTS_BAD);
    // An exhausted counter fails without changing the card; license generation, unlike the other
    // writes, is not stopped by the lock.
    if (call.card.counter == 0)
        return call.answer(CKR_FUNCTION_FAILED);
    --call.card.counter;
    // The license number counts every license issued on this card; as the 9th it becomes bytes 09
    // 00 00 00 at offsets 4 to 7.
    const auto number = static_cast<std::uint32_t>(++call.card.licenses);
    std::memset(license, 0, kLicenseSize);
    std::memcpy(license, "QLIC", 4);
    for (int i = 0; i < 4; ++i)
        license[4 + i] = static_cast<CK_BYTE>(number >> (8 * i));
    // The request fills offsets 8 to 147; the bytes from 148 to 255 stay zero from the memset.
    std::memcpy(license + 8, request, kLicenseRequestSize);
    call.output("license=" + std::to_string(number));
    return call.answer(CKR_OK, true);
}

CK_RV cardGetType(CK_SESSION_HANDLE session, CK_BYTE_PTR type)
{
    Call call("GetTypeValue", sessionArgument(session) + " type=" + pointer(type));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (call.card.version != 2)
        return call.answer(CKR_FUNCTION_NOT_SUPPORTED);
    if (!type)
        return call.answer(CKR_ARGUMENTS_BAD);
    // The text and its terminator; the field holds at most 16 bytes.
    std::memcpy(type, call.card.type.c_str(), std::min(call.card.type.size() + 1, kTypeField));
    call.output("type=" + call.card.type);
    return call.answer(CKR_OK);
}

CK_RV cardGetVersion(CK_SESSION_HANDLE session, CK_BYTE_PTR version)
{
    Call call("GetHSMVersion", sessionArgument(session) + " version=" + pointer(version));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (!version)
        return call.answer(CKR_ARGUMENTS_BAD);
    *version = static_cast<CK_BYTE>(call.card.version);
    call.output("version=" + std::to_string(*version));
    return call.answer(CKR_OK);
}

CK_RV cardGetIdentifier(CK_SESSION_HANDLE session, CK_BYTE_PTR identifier)
{
    Call call("GetFirmwareIdentifier", sessionArgument(session) + " identifier=" + pointer(identifier));
    if (const CK_RV rv = call.sessionRefusal(session))
        return call.answer(rv);
    if (call.card.version != 2)
        return call.answer(CKR_FUNCTION_NOT_SUPPORTED);
    if (!identifier)
        return call.answer(CKR_ARGUMENTS_BAD);
    // The field is zeroed first, so a shorter identifier, such as one set through the object on an
    // older card, reads back padded with zero bytes.
    std::memset(identifier, 0, kIdentifierField);
    if (!call.card.identifier.empty())
        std::memcpy(identifier, call.card.identifier.data(), call.card.identifier.size());
    call.output("identifier=" + toHex(identifier, kIdentifierField));
    return call.answer(CKR_OK);
}

CK_RV cardSetIdentifier(CK_SESSION_HANDLE session, CK_BYTE_PTR identifier)
{
    Call call("SetFirmwareIdentifier", sessionArgument(session) + " identifier=" +
                                           (identifier ? toHex(identifier, kIdentifierField) : pointer(identifier)));
    if (const CK_RV rv = writableRefusal(call, session))
        return call.answer(rv);
    if (call.card.version != 2)
        return call.answer(CKR_FUNCTION_NOT_SUPPORTED);
    if (!identifier)
        return call.answer(CKR_ARGUMENTS_BAD);
    // Always exactly kIdentifierField bytes are taken from the caller, with no terminator or
    // length.
    call.card.identifier.assign(identifier, identifier + kIdentifierField);
    return call.answer(CKR_OK, true);
}

// ---- the function list ----

// Entry n lies n pointer widths from the start of the list, the version
// field counting as entry 0. The card's own entries take the places of
// standard entries it does not offer.
constexpr std::size_t kEntryWidth = sizeof(void (*)());

// Writes the entry's raw pointer at its byte offset in the list, which lets an entry take a slot
// whose declared type is different.
template <typename Entry>
void place(CK_FUNCTION_LIST& list, std::size_t position, Entry entry)
{
    // The assertion stops anything that is not a single function pointer from being copied into a
    // slot.
    static_assert(sizeof entry == kEntryWidth, "an entry is one function pointer");
    std::memcpy(reinterpret_cast<unsigned char*>(&list) + position * kEntryWidth, &entry, sizeof entry);
}

CK_FUNCTION_LIST buildFunctionList()
{
    // Zero initialization leaves every slot not placed below null.
    CK_FUNCTION_LIST list = {};
    // The list announces version 2.40.
    list.version = {2, 40};
    place(list, 1, &cardInitialize);
    place(list, 2, &cardFinalize);
    place(list, 13, &cardOpenSession);
    place(list, 14, &cardCloseSession);
    place(list, 25, &cardGetAttributeValue);
    place(list, 26, &cardSetAttributeValue);
    place(list, 27, &cardFindObjectsInit);
    place(list, 28, &cardFindObjects);
    place(list, 29, &cardFindObjectsFinal);
    // From position 43 on, the card's own entries take slots whose standard entries this module
    // does not offer.
    place(list, 43, &cardSetFirmwareKey);
    place(list, 44, &cardPersoDataUpdate);
    place(list, 45, &cardSetMaxCounter);
    place(list, 46, &cardGetCounter);
    place(list, 47, &cardSetLifeCycle);
    place(list, 48, &cardGetLifeCycle);
    place(list, 49, &cardGenerateLicense);
    place(list, 51, &cardGetType);
    place(list, 52, &cardGetVersion);
    place(list, 56, &cardGetIdentifier);
    place(list, 57, &cardSetIdentifier);
    return list;
}

// Built once during static initialization; every caller of C_GetFunctionList gets the address of
// this one list.
CK_FUNCTION_LIST g_functionList = buildFunctionList();

} // namespace

// The only symbol with default visibility, so the loader can reach it while every other function
// stays hidden.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    Call call("C_GetFunctionList", "list=" + pointer(list));
    // It skips the initialization check, since a caller fetches the list before it can call
    // C_Initialize.
    if (const CK_RV rv = call.refusal(false))
        return call.answer(rv);
    if (!list)
        return call.answer(CKR_ARGUMENTS_BAD);
    *list = &g_functionList;
    return call.answer(CKR_OK);
}
