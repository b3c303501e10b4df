#include "HSM_P11.h"

#include "loadp11.h"

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

static_assert(std::is_same<CK_RV, HsmResult>::value && std::is_same<CK_SESSION_HANDLE, HsmSession>::value,
              "the exports use the platform's PKCS#11 integer types");

// Set once C_Initialize has succeeded (or found the module already
// initialised), cleared by a successful Terminate.
unsigned char alreadyInitialize = 0;

CHSM_P11App theApp;

bool CHSM_P11App::InitInstance()
{
    return true;
}

namespace {

constexpr char kModulePath[] = "./libnrvp11_SAM.so";

// Entry n of a module's function list lies n pointer widths from its start,
// the version field (padded to a pointer's width) counting as entry 0. The
// standard entries the bridge uses are reached by name; the asserts pin them
// to the positions the card's module is built with.
constexpr std::size_t kEntryWidth = sizeof(CK_C_Initialize);
constexpr std::size_t entryOffset(std::size_t position)
{
    return position * kEntryWidth;
}
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == entryOffset(1), "C_Initialize");
static_assert(offsetof(CK_FUNCTION_LIST, C_Finalize) == entryOffset(2), "C_Finalize");
static_assert(offsetof(CK_FUNCTION_LIST, C_OpenSession) == entryOffset(13), "C_OpenSession");
static_assert(offsetof(CK_FUNCTION_LIST, C_CloseSession) == entryOffset(14), "C_CloseSession");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetAttributeValue) == entryOffset(25), "C_GetAttributeValue");
static_assert(offsetof(CK_FUNCTION_LIST, C_SetAttributeValue) == entryOffset(26), "C_SetAttributeValue");
static_assert(offsetof(CK_FUNCTION_LIST, C_FindObjectsInit) == entryOffset(27), "C_FindObjectsInit");
static_assert(offsetof(CK_FUNCTION_LIST, C_FindObjects) == entryOffset(28), "C_FindObjects");
static_assert(offsetof(CK_FUNCTION_LIST, C_FindObjectsFinal) == entryOffset(29), "C_FindObjectsFinal");

// The card's own functions occupy these positions of its function list in
// place of standard ones; they take the session first.
enum VendorPosition : std::size_t {
    kSetFirmwareKeyEntry = 43,
    kPersoDataUpdateEntry = 44,
    kSetMaxCounterEntry = 45,
    kGetCounterEntry = 46,
    kSetLifeCycleEntry = 47,
    kGetLifeCycleEntry = 48,
    kGenerateLicenseEntry = 49,
    kGetTypeEntry = 51,
    kGetVersionEntry = 52,
    kGetIdentifierEntry = 56,
    kSetIdentifierEntry = 57,
};
static_assert(entryOffset(kSetIdentifierEntry) + kEntryWidth <= sizeof(CK_FUNCTION_LIST),
              "every vendor position lies inside the standard function list");
static_assert(offsetof(CK_FUNCTION_LIST, C_SignInit) == entryOffset(kSetFirmwareKeyEntry) &&
                  offsetof(CK_FUNCTION_LIST, C_SignEncryptUpdate) == entryOffset(kSetIdentifierEntry),
              "vendor positions counted like the standard ones");

using SetBytesEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, std::uint32_t);
using SetCounterEntry = CK_RV (*)(CK_SESSION_HANDLE, std::uint64_t);
using GetCounterEntry = CK_RV (*)(CK_SESSION_HANDLE, std::uint64_t*);
using SetByteEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE);
using BufferEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR);
using LicenseEntry = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_BYTE_PTR);

// Calls the vendor entry at `position` of the loaded module's list.
template <typename Entry, typename... Args>
CK_RV callVendor(std::size_t position, CK_SESSION_HANDLE session, Args... args)
{
    static_assert(sizeof(Entry) == kEntryWidth, "an entry is one function pointer");
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;
    Entry entry;
    std::memcpy(&entry, reinterpret_cast<const unsigned char*>(g_pFunctionList) + entryOffset(position),
                sizeof entry);
    return entry(session, args...);
}

// A session operation that only hands its arguments to the card's entry.
template <typename Entry, typename... Args>
CK_RV sessionCall(std::size_t position, CK_SESSION_HANDLE session, Args... args)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    return callVendor<Entry>(position, session, args...);
}

// The version decides how the identifier is stored; a failed query counts as
// a card that is not version 2.
CK_BYTE cardVersion(CK_SESSION_HANDLE session)
{
    CK_BYTE version = 0;
    callVendor<BufferEntry>(kGetVersionEntry, session, &version);
    return version;
}

constexpr CK_BYTE kVendorIdentifierVersion = 2;
constexpr CK_ULONG kObjectIdentifierLength = 7;

// Finds the data object labelled "FwId" that holds the identifier of cards
// before version 2 and runs `access` on it. Returns the first failing
// result; a search that was started is always ended, so the session stays
// usable after a failure.
template <typename Access>
CK_RV withIdentifierObject(CK_SESSION_HANDLE session, Access access)
{
    CK_OBJECT_CLASS objectClass = CKO_DATA;
    char label[] = {'F', 'w', 'I', 'd'};
    CK_ATTRIBUTE search[] = {
        {CKA_CLASS, &objectClass, sizeof objectClass},
        {CKA_LABEL, label, sizeof label},
    };
    CK_RV rv = g_pFunctionList->C_FindObjectsInit(session, search, 2);
    if (rv != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE object = 0;
    CK_ULONG found = 0;
    rv = g_pFunctionList->C_FindObjects(session, &object, 1, &found);
    if (rv == CKR_OK && found == 0)
        rv = hsmlink::kIdentifierObjectMissing;
    if (rv == CKR_OK)
        rv = access(object);
    if (rv != CKR_OK) {
        g_pFunctionList->C_FindObjectsFinal(session);
        return rv;
    }
    return g_pFunctionList->C_FindObjectsFinal(session);
}

} // namespace

extern "C" {

HsmResult Inizialize()
{
    if (loadPkcs11(kModulePath) != 0)
        return hsmlink::kModuleNotLoadable;
    const CK_RV rv = g_pFunctionList->C_Initialize(nullptr);
    if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED)
        alreadyInitialize = 1;
    return rv;
}

const char* GetModuleLoadFailure()
{
    return lastLoadFailure();
}

HsmResult OpenSession(int slot, HsmSession* session)
{
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;
    return g_pFunctionList->C_OpenSession(static_cast<CK_SLOT_ID>(slot), CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                          nullptr, nullptr, session);
}

HsmResult Terminate()
{
    if (!alreadyInitialize || !g_pFunctionList)
        return hsmlink::kNotInitialized;
    const CK_RV rv = g_pFunctionList->C_Finalize(nullptr);
    if (rv == CKR_OK) {
        unloadPkcs11();
        alreadyInitialize = 0;
    }
    return rv;
}

HsmResult CloseSession(HsmSession session)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;
    return g_pFunctionList->C_CloseSession(session);
}

HsmResult SetFirmwareKey(unsigned char* data, std::uint32_t length, HsmSession session)
{
    return sessionCall<SetBytesEntry>(kSetFirmwareKeyEntry, session, data, length);
}

HsmResult NrvPersoDataUpdate(unsigned char* data, std::uint32_t length, HsmSession session)
{
    return sessionCall<SetBytesEntry>(kPersoDataUpdateEntry, session, data, length);
}

HsmResult SetMaxCounter(std::uint64_t value, HsmSession session)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    if (value > hsmlink::kMaxCounterLimit)
        return hsmlink::kArgumentsBad;
    return callVendor<SetCounterEntry>(kSetMaxCounterEntry, session, value);
}

HsmResult GetCounter(std::uint64_t* counter, HsmSession session)
{
    return sessionCall<GetCounterEntry>(kGetCounterEntry, session, counter);
}

HsmResult SetCardLifeCycleStatus(std::uint8_t state, HsmSession session)
{
    return sessionCall<SetByteEntry>(kSetLifeCycleEntry, session, state);
}

HsmResult GetCardLifeCycleStatus(std::uint8_t* state, HsmSession session)
{
    return sessionCall<BufferEntry>(kGetLifeCycleEntry, session, state);
}

HsmResult GenerateLicense(unsigned char* input, std::uint32_t* value, unsigned char* output, HsmSession session)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;
    // The request block: the caller's input, then its value in the
    // machine's byte order.
    std::vector<CK_BYTE> block(hsmlink::kLicenseInputSize + sizeof *value, 0);
    std::memcpy(block.data(), input, hsmlink::kLicenseInputSize);
    std::memcpy(block.data() + hsmlink::kLicenseInputSize, value, sizeof *value);
    return callVendor<LicenseEntry>(kGenerateLicenseEntry, session, block.data(), output);
}

HsmResult GetTypeValue(unsigned char* type, HsmSession session)
{
    return sessionCall<BufferEntry>(kGetTypeEntry, session, type);
}

HsmResult GetHSMVersion(std::uint8_t* version, HsmSession session)
{
    return sessionCall<BufferEntry>(kGetVersionEntry, session, version);
}

HsmResult SetFirmwareIdentifier(const char* identifier, HsmSession session)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    // The card's field holds 16 bytes; a longer identifier is refused
    // rather than cut or copied past the field.
    if (!identifier)
        return hsmlink::kArgumentsBad;
    const std::size_t length = std::strlen(identifier);
    if (length > hsmlink::kFirmwareIdentifierSize)
        return hsmlink::kArgumentsBad;
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;

    CK_BYTE field[hsmlink::kFirmwareIdentifierSize] = {};
    std::memcpy(field, identifier, length);
    if (cardVersion(session) == kVendorIdentifierVersion)
        return callVendor<BufferEntry>(kSetIdentifierEntry, session, field);

    if (length == 0)
        return hsmlink::kArgumentsBad;
    return withIdentifierObject(session, [&](CK_OBJECT_HANDLE object) {
        CK_ATTRIBUTE value = {CKA_VALUE, field, length};
        return g_pFunctionList->C_SetAttributeValue(session, object, &value, 1);
    });
}

HsmResult GetFirmwareIdentifier(unsigned char* identifier, HsmSession session)
{
    if (session == 0)
        return hsmlink::kSessionHandleInvalid;
    if (!g_pFunctionList)
        return hsmlink::kNotInitialized;
    if (cardVersion(session) == kVendorIdentifierVersion)
        return callVendor<BufferEntry>(kGetIdentifierEntry, session, identifier);
    // Cards before version 2 hand out at most 7 bytes and no terminator.
    return withIdentifierObject(session, [&](CK_OBJECT_HANDLE object) {
        CK_ATTRIBUTE value = {CKA_VALUE, identifier, kObjectIdentifierLength};
        return g_pFunctionList->C_GetAttributeValue(session, object, &value, 1);
    });
}

} // extern "C"
