// The engine object through which the front ends reach the package
// builders. Each front end owns exactly one.
#pragma once

#include <cstdint>

#include <QByteArray>

#include "DisplayMng.h"

class Preparation {
public:
    Preparation() = default;
    ~Preparation() = default;
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

    // Installs the front end's display callback in the message manager.
    void setDisplayCallback(DisplayCallback callback);

    // A pseudo-random number from 1 to `n` (`n` at least 1).
    int random(unsigned char n);

    // Results of the last ZVL preparation.
    std::uint32_t protectedCodeAddress = 0;
    QByteArray clearElf;
    // HSM version read by the HSM operations (0 = unknown).
    std::uint8_t hsmVersion = 0;
    // Alignment warnings of the last ZVL preparation.
    std::uint8_t sectionStartUnaligned = 0;
    std::uint8_t sectionTooSmall = 0;
    std::uint8_t sectionEndUnaligned = 0;
    std::uint8_t nextSectionInLastWord = 0;
    QByteArray protectedCode;
    // TrustZone option byte of the device last looked up.
    std::uint16_t tzOffset = 0;
    std::uint16_t tzWidth = 0;
    std::uint16_t tzEnableValue = 0;
    std::uint16_t tzDisableValue = 0;
};
