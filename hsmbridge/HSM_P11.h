// The HSM bridge: plain C functions that reach an HSM card through the card
// maker's PKCS#11 module, which the bridge loads from "./libnrvp11_SAM.so" in
// the working directory on every initialisation.
//
// Every function returns a 64-bit PKCS#11 result code (0 = success). Session
// operations take the session handle as their last argument and answer 0xB3
// for a zero handle without reaching the card; while no module is loaded they
// answer 0x190 (not initialised).
#pragma once

#include <cstddef>
#include <cstdint>

#define HSMLINK_EXPORT __attribute__((visibility("default")))

using HsmResult = std::uint64_t;
using HsmSession = std::uint64_t;

namespace hsmlink {
// Result codes that the bridge produces itself.
constexpr HsmResult kArgumentsBad = 0x7;
constexpr HsmResult kSessionHandleInvalid = 0xB3;
constexpr HsmResult kNotInitialized = 0x190;
constexpr HsmResult kAlreadyInitialized = 0x191;
constexpr HsmResult kModuleNotLoadable = 0x1C2;
constexpr HsmResult kIdentifierObjectMissing = 0x88000404;

// Largest maximum counter a card accepts.
constexpr std::uint64_t kMaxCounterLimit = 0x7FFFFFFF;
// The firmware identifier field of a card.
constexpr std::size_t kFirmwareIdentifierSize = 16;
// Bytes of the caller's license request; the 32-bit value follows them in
// the block handed to the card.
constexpr std::size_t kLicenseInputSize = 136;
// Most bytes a card writes for a license and for its type text (with its
// terminator); callers pass output buffers at least this large.
constexpr std::size_t kLicenseOutputSize = 256;
constexpr std::size_t kTypeValueSize = 16;
} // namespace hsmlink

extern "C" {
HSMLINK_EXPORT HsmResult Inizialize();
HSMLINK_EXPORT HsmResult OpenSession(int slot, HsmSession* session);
HSMLINK_EXPORT HsmResult Terminate();
HSMLINK_EXPORT HsmResult CloseSession(HsmSession session);
HSMLINK_EXPORT HsmResult SetFirmwareKey(unsigned char* data, std::uint32_t length, HsmSession session);
HSMLINK_EXPORT HsmResult NrvPersoDataUpdate(unsigned char* data, std::uint32_t length, HsmSession session);
HSMLINK_EXPORT HsmResult SetMaxCounter(std::uint64_t value, HsmSession session);
HSMLINK_EXPORT HsmResult GetCounter(std::uint64_t* counter, HsmSession session);
HSMLINK_EXPORT HsmResult SetCardLifeCycleStatus(std::uint8_t state, HsmSession session);
HSMLINK_EXPORT HsmResult GetCardLifeCycleStatus(std::uint8_t* state, HsmSession session);
HSMLINK_EXPORT HsmResult GenerateLicense(unsigned char* input, std::uint32_t* value, unsigned char* output,
                                         HsmSession session);
HSMLINK_EXPORT HsmResult GetTypeValue(unsigned char* type, HsmSession session);
HSMLINK_EXPORT HsmResult GetHSMVersion(std::uint8_t* version, HsmSession session);
HSMLINK_EXPORT HsmResult SetFirmwareIdentifier(const char* identifier, HsmSession session);
HSMLINK_EXPORT HsmResult GetFirmwareIdentifier(unsigned char* identifier, HsmSession session);
// Why the last Inizialize answered 0x1C2, in the loader's manner of words
// (such as "./libnrvp11_SAM.so: invalid ELF header", or "... file too short:
// a loadable segment (...) reaches past the end of the file (...)" for a
// module cut short, which is refused before it is mapped); empty when the
// module loaded, and when there was no module file in the working directory
// at all.
HSMLINK_EXPORT const char* GetModuleLoadFailure();
}

// The library's application object, constructed when the library is loaded.
class CHSM_P11App {
public:
    virtual bool InitInstance();
};
