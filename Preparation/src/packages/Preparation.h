// The engine object through which the front ends reach the package
// builders. Each front end owns exactly one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include "DisplayMng.h"
#include "FileRecords.h"

class SignedImage;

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
    //
    // The file is not read again when the record holds its bytes
    // (`FileELF::fileBytes`): the clear copy is made from them, and when
    // nothing but the record holds them (a caller that dropped the
    // segments) the record gives them up and they are erased in place once
    // the modules are built, so the file is held once. `sectionBytes` may
    // then view those very bytes; `protectedCode` is emptied in that case,
    // as the bytes it viewed are erased.
    QList<QByteArray> ZVLPreparation(const std::string& elfPath, FileELF* elf, unsigned char* sectionBytes,
                                     bool withHash, unsigned int sectionSize, const std::string& sectionName,
                                     const QByteArray& key, const QByteArray& nonce,
                                     const QByteArray& securityVersion);

    // First step of ZVL preparation: keeps the section bytes (a view of
    // `sectionBytes`, which must outlive its use), the section's address and
    // its alignment flags, and the clear copy of the file with the section's
    // bytes set to 0xFF. When the section is not in the record or the file
    // cannot be read, clears every ZVL field and returns false after a
    // level-5 message.
    bool ProtectedCodeExtractor(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                                unsigned char* sectionBytes, unsigned int sectionSize);

    // ---- ORX update images ----
    // The 64-byte header followed by the first segment of `firmware`
    // encrypted under `key` (16 bytes) and `nonce` (12 bytes, copied into
    // the header); the header tag authenticates the header's first 48
    // bytes. Empty after one level-5 message on failure.
    QByteArray ORXPreparation(FileData* firmware, const QByteArray& key, const QByteArray& nonce,
                              unsigned short firmwareVersion);

    // ---- YQT payloads ----
    // "YQTP", the key type, the owner's key (the raw public key of a file
    // named *.pem in any case, else the first 32 bytes of the file at the
    // NUL-terminated UTF-8 `keyFilePath`), `payloadSize`, the tag and the
    // `secrets` encrypted under `key` and the first 12 bytes of `nonce`
    // with everything before the tag as additional data. Empty on failure.
    QByteArray YQTPayloadPreparation(const QByteArray& secrets, const QByteArray& key, const QByteArray& nonce,
                                     unsigned char* keyFilePath, unsigned int payloadSize);
    // The RMA word: bits 0-14 the unlock password, bits 15-29 the relock
    // password (hexadecimal texts, "0x" optional, not a number counts as 0).
    void rmaPasswordAdjustment(QString unlock, QString relock, unsigned int* word);
    // Writes `count` characters drawn uniformly from 0-9 and A-Z by the
    // secure random source, then a line feed, as the whole file at `path`
    // (owner-only): 15 for a key file, 11 for a nonce file. False when the
    // file cannot be written.
    bool AesKeyNonceGeneration(QString& path, int count);

    // ---- Personalization data ----
    // The settings file beside the program that holds the agreement keys
    // (group "Agreement": "PrivateScalar", 32 bytes, and "PeerPoint", X || Y
    // of 64 bytes, both hexadecimal), and the environment variable that
    // names another file.
    static constexpr const char* kPersoKeysFileName = "PersoAgreement.ini";
    static constexpr const char* kPersoKeysVariable = "QUILLON_PERSO_KEYS";
    // Derives the 32-byte secret from the agreement keys into the buffer
    // that `*secret` points to. False after "fail to generete the secret".
    bool SignECDH_KDF2(unsigned char** secret);
    // ECDH between the big-endian scalar and the uncompressed peer point,
    // then KDF2; true when the secret was derived. The last argument is not
    // used.
    bool signECDH(unsigned char** secret, unsigned char* privateKey, unsigned char* peerPoint, int keyLength, int);
    // AES-128-GCM without additional data; the ciphertext length (equal to
    // `length` on success).
    int encryptPersoData(unsigned char* data, int length, unsigned char* key, unsigned char* iv,
                         unsigned char* ciphertext, unsigned char* tag);

    // ---- KPV and KPVx packages ----
    // Builds a KPV package (internal flash) or KPVx package (internal and
    // external flash) and returns its bytes, or an empty array after one
    // logged failure. The records are read, never modified, except the
    // `trustZoneState` of each ULK record; shaping works on copies.
    QByteArray KPVPreparation(FileData* firmware, bool withContinuationTokens, QList<FileULK*> ulkFiles,
                              FileData* optionBytes, const QByteArray& key, const QByteArray& nonce,
                              unsigned char imageVersion, bool withHash, const QList<FileData*>& zvlModules,
                              unsigned int ramSize, unsigned int tokenAddress, FileData* skpv,
                              unsigned int deviceId, FileData* externalFirmware, FileData* keyAreas,
                              QVector<ExtBinInfo> extInfos);
    // Appends one P and one R continuation-token area at `*tokenAddress`,
    // advances `index` by two and the token address by 32. False after a
    // logged encryption failure.
    bool kpvAddAreas_PR(unsigned char imageVersion, unsigned int* tokenAddress, unsigned short count,
                        const QByteArray& key, const QByteArray& nonce, unsigned short& index,
                        QByteArray& package, bool withHash);
    // Pads every segment with 0xFF to a multiple of 16 bytes. A segment that
    // shares its buffer is given a copy first.
    bool fixFirmwareAlignment(FileData* firmware);
    // Splits every segment that crosses `boundary`; the pieces view the
    // same buffer.
    void adaptFirmwareToFlashBank(FileData* firmware, unsigned int boundary);
    // Splits segments so that none, with its information block, exceeds
    // `maxSize`, then puts the blocks in front (when there are any). A limit
    // of 16 bytes or less (after the block) is refused.
    bool adaptFirmwareToMaxSize(FileData* firmware, unsigned int maxSize, QVector<QByteArray> blocks,
                                const QVector<unsigned int>& blockStarts = {},
                                const QVector<std::uint32_t>& blockSources = {});
    // Puts an information block in front of every segment. With
    // `blockSources` (the merge position of the file each block describes) a
    // segment that knows its file gets that file's block, and a segment whose
    // file has no block is refused at level 5. Otherwise, with `blockStarts`
    // (the start address of the file each block describes) a segment gets
    // the block of the file it lies in, else the first.
    bool addExtInfo(FileData* firmware, QVector<QByteArray> blocks, const QVector<unsigned int>& blockStarts = {},
                    const QVector<std::uint32_t>& blockSources = {});
    // Looks the device's TrustZone option byte up and, when the option bytes
    // hold its enabled or disabled value, writes that value.
    bool getK9TzenFromDB(unsigned int deviceId, FileData* optionBytes, unsigned int* trustZoneState);

    // Signs the first segment of the job's image with the PEM private key
    // at `keyPath` (UTF-8; an encrypted key needs `passPhrase`), keeping the
    // raw signature and its size in the job, and writes "PublicKey.bin"
    // beside the key. False after the signer's message.
    bool signECDSA(const char* keyPath, SignedImage* signedImage, bool verbose, const char* passPhrase);

    // ---- HSM card ----
    // Each call is one whole conversation with the card in `slot` through
    // the HSM bridge; false after one level-5 message per failure.
    //
    // Reads the version (also into `version` when the read fails), the type
    // text (version-2 cards only; `type` takes at least 16 bytes), the
    // firmware identifier (`firmwareIdentifier` takes at least 17 bytes and
    // gets no terminator), the counter and the life-cycle state.
    bool getHSMInfo(int slot, unsigned char* firmwareIdentifier, unsigned int& counter,
                    unsigned char& lifeCycleState, unsigned char* type, unsigned char* version);
    // Reads only the version into `hsmVersion` and `version`.
    bool getHSMVersionAPI(int slot, unsigned char* version);
    // Programs a card that is not locked: the firmware key blob made of
    // `nonce` (12 or 16 bytes, zero-filled to 16) and `key` (16 bytes), the
    // maximum counter (at most 0x7FFFFFFF), the identifier (at most 15
    // UTF-8 bytes) and, on version-2 cards, the personalization data; with
    // `lock`, version-1 cards are then locked. Arguments the card would
    // refuse are refused before the card is reached.
    bool HSMProvisioning(int slot, const QByteArray& key, const QByteArray& nonce, unsigned int maxCounter,
                         const QString& firmwareIdentifier, bool lock, const QByteArray& personalizationData);
    // The refusals of HSMProvisioning that need no write to the card, for
    // a caller that asks before programming: the text of the refusal of
    // `firmwareIdentifier` on a card of `version` (0 when not known yet, for
    // the limit of every card), or of a card in life-cycle `state`; empty
    // when there is none.
    static std::wstring identifierRefusal(const QString& firmwareIdentifier, std::uint8_t version);
    static std::wstring lockedCardRefusal(std::uint8_t state);

    // Results of the last ZVL preparation. `clearElf` views the bytes kept
    // in `clearElfBytes`.
    std::uint32_t protectedCodeAddress = 0;
    QByteArray clearElf;
    std::shared_ptr<ByteBuffer> clearElfBytes;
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

private:
    // The steps of ZVL preparation: the section looked up, its flags and
    // the source of the clear copy; then the erasing of the section in that
    // copy, which may be the caller's own file bytes and so comes after the
    // modules are built.
    bool locateProtectedCode(const std::string& elfPath, FileELF* elf, const std::string& sectionName,
                             unsigned char* sectionBytes, unsigned int sectionSize, std::uint64_t& eraseOffset);
    void eraseProtectedCode(std::uint64_t eraseOffset, unsigned int sectionSize);

    // The reads of getHSMInfo (`withDetails`) or getHSMVersionAPI.
    bool readHSMCard(int slot, bool withDetails, unsigned char* version, unsigned char* type,
                     unsigned char* firmwareIdentifier, unsigned int* counter, unsigned char* lifeCycleState);
};
