// The engine object through which the front ends reach the package
// builders. Each front end owns exactly one.
#pragma once

#include <cstdint>
#include <string>

#include <QByteArray>
#include <QList>

#include "DisplayMng.h"

struct FileELF;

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

    // Encrypted ZVL modules of the section `sectionName` of the ELF file at
    // `elfPath` (loaded as `elf`), whose `sectionSize` bytes the caller
    // extracted into `sectionBytes`: one module per 0x3FFD0 bytes, all under
    // `key` (16 bytes) and the first 12 bytes of `nonce`, each carrying
    // `securityVersion` and, with `withHash`, the start of the chunk's
    // SHA-256 digest. Leaves the clear copy of the file and the alignment
    // flags in the ZVL fields. Empty after a level-5 message on failure.
    QList<QByteArray> ZVLPreparation(const std::string& elfPath, FileELF* elf, unsigned char* sectionBytes,
                                     bool withHash, unsigned int sectionSize, const std::string& sectionName,
                                     const QByteArray& key, const QByteArray& nonce,
                                     const QByteArray& securityVersion);

    // First step of ZVL preparation: keeps the section bytes, the section's
    // address and its alignment flags, and the clear copy of the file with
    // the section's bytes set to 0xFF. When the section is not in the record
    // or the file cannot be read again, clears every ZVL field and returns
    // false after a level-5 message.
    bool ProtectedCodeExtractor(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                                unsigned char* sectionBytes, unsigned int sectionSize);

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
