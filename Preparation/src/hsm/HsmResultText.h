// The texts with which the HSM operations report a failing bridge call: each
// step has its own prefix, names the result codes a card or the bridge is
// known to give for it, and shows any other code in hexadecimal; where the
// code alone does not say what to mend, the cause follows in words.
#pragma once

#include <string>

#include "HSM_P11.h"

class HsmResultText {
public:
    enum Step {
        Initialize,
        OpenSession,
        GetVersion,
        GetType,
        SetFirmwareKey,
        SetMaxCounter,
        SetFirmwareIdentifier,
        Lock,
    };

    // The message (without the level's prefix) for `code` answered by `step`.
    // `loadFailure` is the bridge's reason for a module it could not load
    // (0x1C2 at initialisation), empty when there was no module file.
    static std::wstring text(Step step, HsmResult code, const char* loadFailure = "");
};
