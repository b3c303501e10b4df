#include "HsmResultText.h"

#include <cwchar>
#include <vector>

#include <QString>

namespace {

struct CodeName {
    HsmResult code;
    const wchar_t* name;
};

constexpr CodeName kCodeNames[] = {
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

struct StepTexts {
    const wchar_t* prefix;
    // Put between the prefix and the hexadecimal code of a code the step
    // does not name.
    const wchar_t* fallbackJoin;
    std::vector<HsmResult> named;
};

const StepTexts& stepTexts(HsmResultText::Step step)
{
    // The codes a call on an open session can answer with.
    static const std::vector<HsmResult> sessionCodes = {0x5, 0x6, 0x7, 0x30, 0x32, 0xB3, 0x190};
    static const StepTexts kSteps[] = {
        {L"HSM initialization error", L" ", {0x3, 0x5, 0x6, 0x7, 0x30, 0x32, 0xE0, 0x191}},
        {L"HSM OpenSession error", L" ", {0x3, 0x5, 0x6, 0x7, 0x30, 0x32, 0xE0, 0x190}},
        {L"HSM GetVersion error", L" ", sessionCodes},
        {L"HSM GetType error", L" ", sessionCodes},
        {L"Failed to set firmware key", L". Error ", sessionCodes},
        {L"Failed to set maximum counter", L". Error ", sessionCodes},
        {L"Failed to set firmware identifier", L". Error ",
         {0x5, 0x6, 0x7, 0x10, 0x12, 0x13, 0x30, 0x32, 0xB0, 0xB3, 0x190}},
        {L"Failed to lock the HSM", L". Error ", sessionCodes},
    };
    return kSteps[step];
}

// The cause in words of a code whose PKCS#11 name alone does not tell the
// engineer what to mend, put after the code.
struct Cause {
    HsmResultText::Step step;
    HsmResult code;
    const wchar_t* words;
};

constexpr Cause kCauses[] = {
    {HsmResultText::Initialize, hsmlink::kModuleNotLoadable,
     L": the card module \"./libnrvp11_SAM.so\" could not be loaded (it must lie in the working folder)"},
    {HsmResultText::SetFirmwareIdentifier, 0x13,
     L": the firmware identifier is longer than this HSM holds (7 bytes before version 2, 15 bytes on version 2)"},
    {HsmResultText::SetFirmwareIdentifier, hsmlink::kArgumentsBad,
     L": the firmware identifier is longer than 15 bytes"},
};

std::wstring causeOf(HsmResultText::Step step, HsmResult code, const char* loadFailure)
{
    // A module file that is there but cannot be loaded (not a library, built
    // for another machine, a library it needs missing, no entry point) is
    // named with the loader's reason; only a missing file gets the words
    // about where it must lie.
    if (step == HsmResultText::Initialize && code == hsmlink::kModuleNotLoadable && loadFailure && *loadFailure)
        return L": the card module \"./libnrvp11_SAM.so\" in the working folder could not be loaded: "
               + QString::fromLocal8Bit(loadFailure).toStdWString();
    for (const Cause& cause : kCauses) {
        if (cause.step == step && cause.code == code)
            return cause.words;
    }
    return L"";
}

const wchar_t* codeName(HsmResult code)
{
    for (const CodeName& entry : kCodeNames) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

} // namespace

std::wstring HsmResultText::text(Step step, HsmResult code, const char* loadFailure)
{
    const StepTexts& texts = stepTexts(step);
    std::wstring message = texts.prefix;
    for (const HsmResult named : texts.named) {
        if (named == code) {
            message += L". ";
            message += codeName(code);
            message += causeOf(step, code, loadFailure);
            return message;
        }
    }
    // Eight digits at least, as the card's 32-bit codes are shown; a wider
    // code keeps all of its digits.
    wchar_t digits[32];
    std::swprintf(digits, sizeof digits / sizeof digits[0], L"0x%08llX", static_cast<unsigned long long>(code));
    message += texts.fallbackJoin;
    message += digits;
    message += causeOf(step, code, loadFailure);
    return message;
}
