// KPV and KPVx packages: a 28-byte header followed by areas, each area
// encrypted and authenticated with AES-128-GCM under the package key and an
// IV of its own derived from the package nonce and the area index; the area
// header is the additional authenticated data.
#include "Preparation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "AddressSpace.h"
#include "Encryption.h"
#include "HugePages.h"
#include "LittleEndian.h"
#include "PackageFormat.h"

namespace {

constexpr int kKeyLength = PackageFormat::kKeySize;
constexpr int kNonceLength = PackageFormat::kNonceSize;
constexpr int kTagLength = PackageFormat::kTagSize;
constexpr int kHashLength = PackageFormat::kHashSize;
constexpr int kDigestLength = 32;
constexpr int kPackageHeaderLength = PackageFormat::kKpvHeaderSize;
constexpr int kAreaHeaderLength = PackageFormat::kKpvAreaHeaderSize;
constexpr int kUlkBlockLength = 16;
constexpr std::uint32_t kFlashBankBoundary = 0x08100000;
// What the boot loader needs in RAM beside each area's plaintext.
constexpr std::uint32_t kAreaOverhead = 64;
constexpr std::uint32_t kRamGranule = 32;
constexpr std::uint32_t kTokenSize = 32;
constexpr std::uint8_t kTokenFirstHalfByte = 0x50;
constexpr std::uint8_t kTokenSecondHalfByte = 0x52;
// Area index and count are 16-bit fields.
constexpr std::size_t kMaxAreas = 0xFFFF;
constexpr std::uint32_t kTrustZoneDisabled = 0xC3;
constexpr std::uint32_t kTrustZoneEnabled = 0xB4;
constexpr std::uint8_t kUlkSet[4] = {0xAA, 0xA0, 0xF5, 0xF5};
constexpr std::uint8_t kUlkClear[4] = {0xA0, 0x0A, 0xCA, 0xCA};

enum class AreaKind { Firmware, External, KeyAreas, Module, Ulk, Skpv, OptionBytes, TokenPair };

struct PlannedArea {
    AreaKind kind;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    const SegmentData* segment = nullptr;
    FileULK* ulk = nullptr;
};

QByteArray informationBlock(const ExtBinInfo& info)
{
    QByteArray block;
    appendLe32(block, info.regionNumber);
    appendLe32(block, info.regionMode);
    appendLe32(block, info.keyAddress);
    appendLe32(block, 0);
    return block;
}

const SegmentData* firstSegment(const FileData* record)
{
    return record && !record->segments.empty() ? &record->segments.front() : nullptr;
}

std::uint32_t payloadLength(const FileULK& ulk)
{
    const SegmentData* payload = firstSegment(&ulk);
    return payload ? payload->size : 0;
}

std::uint32_t moduleAddress(const SegmentData& module)
{
    // A load address of 0 marks a relocatable module, placed where its
    // segment says.
    if (module.size >= PackageFormat::kZvlAddressOffset + 4) {
        const std::uint32_t loadAddress = readLe32(module.data() + PackageFormat::kZvlAddressOffset);
        if (loadAddress != 0)
            return loadAddress;
    }
    return module.address;
}

// The record's segments in a record of the builder's own; empty segments
// carry nothing to install and are left out. The segments still view the
// caller's buffers: shaping copies a buffer that others view before it
// changes its bytes (padding, information blocks) and only views it for a
// split, so the caller's bytes are never written and a payload that needs
// no change is never copied.
FileData workingCopy(const FileData& source)
{
    FileData copy(source.type);
    copy.segments.reserve(source.segments.size());
    for (const SegmentData& segment : source.segments) {
        if (segment.size != 0)
            copy.segments.push_back(segment);
    }
    return copy;
}

std::size_t areaCount(const std::vector<PlannedArea>& plan)
{
    std::size_t count = 0;
    for (const PlannedArea& area : plan)
        count += area.kind == AreaKind::TokenPair ? 2 : 1;
    return count;
}

std::uint64_t packageLength(const std::vector<PlannedArea>& plan, bool withHash)
{
    const std::uint64_t prefix = kAreaHeaderLength + (withHash ? kHashLength : 0) + kTagLength;
    std::uint64_t total = kPackageHeaderLength;
    for (const PlannedArea& area : plan)
        total += area.kind == AreaKind::TokenPair ? 2 * (prefix + kTokenSize) : prefix + area.size;
    return total;
}

// Writes one area (header, tag, ciphertext) at the end of `package`. The
// hash field covers the plaintext unless `zeroHash` is set.
bool appendArea(QByteArray& package, char type, unsigned char imageVersion, unsigned short index,
                unsigned short count, std::uint32_t address, const std::uint8_t* plaintext, std::uint32_t size,
                bool withHash, bool zeroHash, GcmEncryptor& cipher, const QByteArray& nonce)
{
    // Whatever made the area (a raw image placed at its start, a module at
    // its load address, a segment padded to whole blocks, a ULK area at its
    // destination), the device must not write past 0xFFFFFFFF.
    if (!AddressSpace::check(address, size, L"area " + std::to_wstring(index)))
        return false;
    DisplayMng* log = DisplayMng::getInstance();
    QByteArray header;
    header.append(type);
    header.append(static_cast<char>(imageVersion));
    appendLe16(header, index);
    appendLe32(header, size);
    appendLe32(header, address);
    appendLe16(header, count);
    if (withHash) {
        unsigned char digest[kDigestLength] = {};
        if (!zeroHash && !HashFunction(plaintext, size, digest)) {
            log->logMessage(Error, L"Hash computation failed at area %d", static_cast<int>(index));
            return false;
        }
        header.append(reinterpret_cast<const char*>(digest), kHashLength);
    }

    const int start = package.size();
    package.append(header);
    package.resize(start + header.size() + kTagLength + static_cast<int>(size));
    auto* area = reinterpret_cast<unsigned char*>(package.data()) + start;

    const QByteArray iv = IVbuilder(nonce, index);
    const int written = cipher.encrypt(plaintext, static_cast<int>(size), area, header.size(),
                                       reinterpret_cast<const unsigned char*>(iv.constData()),
                                       area + header.size() + kTagLength, area + header.size());
    if (written < 0 || static_cast<std::uint32_t>(written) != size) {
        log->logMessage(Error, L"Encryption failed at area %d", static_cast<int>(index));
        return false;
    }
    return true;
}

QByteArray packageHeader(bool withHash, unsigned short count, GcmEncryptor& cipher, const QByteArray& nonce,
                         bool* ok)
{
    QByteArray header(PackageFormat::kKpvMagic, PackageFormat::kMagicSize);
    appendLe16(header, withHash ? 2 : 1);
    appendLe16(header, count);
    unsigned char tag[kTagLength];
    // The header is authenticated alone, under the nonce as given (the IV
    // of index 0), with an empty plaintext.
    *ok = cipher.encrypt(nullptr, 0, reinterpret_cast<const unsigned char*>(header.constData()), header.size(),
                         reinterpret_cast<const unsigned char*>(nonce.constData()), nullptr, tag) == 0;
    header.append(reinterpret_cast<const char*>(tag), kTagLength);
    return header;
}

// What the area plan is built from: the shaped firmware, the other records
// as given, and the RAM budget (0 for none) that continuation tokens follow.
struct PlanSources {
    const FileData* internal;
    const FileData* external;
    const FileData* keyAreas;
    const QList<FileData*>& modules;
    const QList<FileULK*>& ulks;
    const FileData* skpv;
    const FileData* optionBytes;
    bool withContinuationTokens;
    std::uint32_t ramBudget;
};

// The areas in package order. Firmware, external and module areas count
// against the RAM budget: a P/R pair goes before the area that would exceed
// it. Every external area is also preceded by a pair, and the last one
// followed by one.
std::vector<PlannedArea> planAreas(const PlanSources& in)
{
    std::vector<PlannedArea> plan;
    std::uint64_t ramUsed = 0;
    auto placeCounted = [&](const PlannedArea& area) {
        if (in.withContinuationTokens) {
            ramUsed += std::uint64_t(area.size) + kAreaOverhead;
            if (in.ramBudget != 0 && ramUsed > in.ramBudget) {
                plan.push_back({AreaKind::TokenPair});
                ramUsed = std::uint64_t(area.size) + kAreaOverhead;
            } else if (area.kind == AreaKind::External) {
                plan.push_back({AreaKind::TokenPair});
            }
        }
        plan.push_back(area);
    };
    auto placeRecord = [&](AreaKind kind, const FileData* record) {
        if (const SegmentData* segment = firstSegment(record))
            plan.push_back({kind, segment->address, segment->size, segment});
    };
    const bool anyFirmware = in.internal || in.external;

    if (in.internal) {
        for (const SegmentData& segment : in.internal->segments) {
            if (segment.size != 0)
                placeCounted({AreaKind::Firmware, segment.address, segment.size, &segment});
        }
    }
    // Key areas sit between the internal and the external firmware; with no
    // firmware at all, after the ULK areas.
    if (anyFirmware)
        placeRecord(AreaKind::KeyAreas, in.keyAreas);
    if (in.external) {
        bool anyExternal = false;
        std::uint32_t lastExternalSize = 0;
        for (const SegmentData& segment : in.external->segments) {
            if (segment.size != 0) {
                placeCounted({AreaKind::External, segment.address, segment.size, &segment});
                anyExternal = true;
                lastExternalSize = segment.size;
            }
        }
        if (anyExternal && in.withContinuationTokens) {
            ramUsed = std::uint64_t(lastExternalSize) + kAreaOverhead;
            plan.push_back({AreaKind::TokenPair});
        }
    }
    if (anyFirmware) {
        for (const FileData* module : in.modules) {
            if (const SegmentData* segment = firstSegment(module))
                placeCounted({AreaKind::Module, moduleAddress(*segment), segment->size, segment});
        }
    }
    for (FileULK* ulk : in.ulks) {
        if (ulk)
            plan.push_back({AreaKind::Ulk, ulk->destinationAddress, ulk->payloadSize + kUlkBlockLength,
                            firstSegment(ulk), ulk});
    }
    if (!anyFirmware)
        placeRecord(AreaKind::KeyAreas, in.keyAreas);
    placeRecord(AreaKind::Skpv, in.skpv);
    // The option-byte area closes every plan; a missing record is reported
    // when its turn comes.
    const SegmentData* options = firstSegment(in.optionBytes);
    plan.push_back({AreaKind::OptionBytes, options ? options->address : 0, options ? options->size : 0, options});
    return plan;
}

void logPrepared(int index, std::uint32_t size, const wchar_t* what)
{
    DisplayMng::getInstance()->logMessage(Verbose3, L"Area %d prepared with size %d : %ls", index,
                                          static_cast<int>(size), what);
}

bool optionBytesMissing(FileData* optionBytes)
{
    if (firstSegment(optionBytes))
        return false;
    DisplayMng::getInstance()->logMessage(
        Warning, L"An option bytes configuration csv file is mandatory for KPV application");
    return true;
}

// One P area and one R area at the current token address, which then
// moves on by one token.
bool appendTokenPair(unsigned char imageVersion, unsigned int* tokenAddress, unsigned short count,
                     GcmEncryptor& cipher, const QByteArray& nonce, unsigned short& index, QByteArray& package,
                     bool withHash)
{
    for (std::uint8_t fill : {kTokenFirstHalfByte, kTokenSecondHalfByte}) {
        std::uint8_t token[kTokenSize];
        std::memset(token, fill, sizeof token);
        const char type = fill == kTokenFirstHalfByte ? 'P' : 'R';
        if (!appendArea(package, type, imageVersion, index, count, *tokenAddress, token, kTokenSize, withHash, true,
                        cipher, nonce))
            return false;
        ++index;
    }
    *tokenAddress += kTokenSize;
    return true;
}

} // namespace

bool Preparation::kpvAddAreas_PR(unsigned char imageVersion, unsigned int* tokenAddress, unsigned short count,
                                 const QByteArray& key, const QByteArray& nonce, unsigned short& index,
                                 QByteArray& package, bool withHash)
{
    if (key.size() != kKeyLength || nonce.size() != kNonceLength)
        return false;
    GcmEncryptor cipher(reinterpret_cast<const unsigned char*>(key.constData()));
    return appendTokenPair(imageVersion, tokenAddress, count, cipher, nonce, index, package, withHash);
}

QByteArray Preparation::KPVPreparation(FileData* firmware, bool withContinuationTokens, QList<FileULK*> ulkFiles,
                                       FileData* optionBytes, const QByteArray& key, const QByteArray& nonce,
                                       unsigned char imageVersion, bool withHash, const QList<FileData*>& zvlModules,
                                       unsigned int ramSize, unsigned int tokenAddress, FileData* skpv,
                                       unsigned int deviceId, FileData* externalFirmware, FileData* keyAreas,
                                       QVector<ExtBinInfo> extInfos)
{
    DisplayMng* log = DisplayMng::getInstance();

    // Inputs that would make a wrong package are refused before any work.
    if (key.size() != kKeyLength) {
        log->logMessage(Error, L"The key must be %d bytes long (found %d)", kKeyLength, key.size());
        return {};
    }
    if (nonce.size() != kNonceLength) {
        log->logMessage(Error, L"The nonce must be %d bytes long (found %d)", kNonceLength, nonce.size());
        return {};
    }
    for (const FileULK* ulk : ulkFiles) {
        if (ulk && ulk->payloadSize != payloadLength(*ulk)) {
            log->logMessage(Error, L"The ULK key file payload size %u differs from the size of its data %u",
                            ulk->payloadSize, payloadLength(*ulk));
            return {};
        }
    }

    log->logMessage(Verbose3, L"KPV preparation started");
    try {
        // Information blocks, one per external firmware file, matched by the
        // start address of its first segment as loaded. The file of that
        // segment (kept through the merge) names the segments that carry the
        // block.
        QVector<QByteArray> blocks;
        QVector<unsigned int> blockStarts;
        QVector<std::uint32_t> blockSources;
        if (externalFirmware) {
            for (const ExtBinInfo& info : extInfos) {
                const auto match = std::find_if(
                    externalFirmware->segments.begin(), externalFirmware->segments.end(),
                    [&](const SegmentData& segment) { return segment.address == info.startAddress; });
                if (match != externalFirmware->segments.end() && !blockStarts.contains(info.startAddress)) {
                    blocks.append(informationBlock(info));
                    blockStarts.append(info.startAddress);
                    blockSources.append(match->sourceFile);
                }
            }
            // Segments of unknown origin fall back to the start addresses.
            if (blockSources.contains(SegmentData::kUnknownSource))
                blockSources.clear();
            // The device takes the first 16 bytes of every external area for
            // its information block: without one, firmware bytes would
            // stand in its place.
            if (blocks.isEmpty() && !externalFirmware->segments.empty()) {
                log->logMessage(Error,
                                L"The external firmware at 0x%08X has no region information (region number, region "
                                L"mode and key address)",
                                externalFirmware->segments.front().address);
                return {};
            }
        }

        // Shaping works on records of the builder's own: the caller's records
        // keep their segments and bytes.
        FileData internal = firmware ? workingCopy(*firmware) : FileData();
        FileData external = externalFirmware ? workingCopy(*externalFirmware) : FileData();
        const std::uint32_t ram = ramSize / kRamGranule * kRamGranule;
        struct Shaping {
            FileData* record;
            QVector<QByteArray> blocks;
        };
        const Shaping shapings[] = {{firmware ? &internal : nullptr, {}},
                                    {externalFirmware ? &external : nullptr, blocks}};
        for (const Shaping& shaping : shapings) {
            if (!shaping.record)
                continue;
            if (!fixFirmwareAlignment(shaping.record))
                return {};
            adaptFirmwareToFlashBank(shaping.record, kFlashBankBoundary);
            if (ramSize != 0) {
                if (ram <= kAreaOverhead) {
                    log->logMessage(Error, L"Not enough RAM size");
                    return {};
                }
                if (!adaptFirmwareToMaxSize(shaping.record, ram - kAreaOverhead, shaping.blocks, blockStarts,
                                            blockSources))
                    return {};
            } else if (!shaping.blocks.isEmpty()
                       && !addExtInfo(shaping.record, shaping.blocks, blockStarts, blockSources)) {
                return {};
            }
        }

        const std::vector<PlannedArea> plan =
            planAreas({firmware ? &internal : nullptr, externalFirmware ? &external : nullptr, keyAreas, zvlModules,
                       ulkFiles, skpv, optionBytes, withContinuationTokens, ramSize != 0 ? ram : 0});
        const std::size_t areas = areaCount(plan);
        if (areas > kMaxAreas) {
            log->logMessage(Error, L"Too many areas: the package would need %u areas, at most %u are possible",
                            static_cast<unsigned int>(areas), static_cast<unsigned int>(kMaxAreas));
            return {};
        }
        // The whole package must fit one byte array.
        const std::uint64_t length = packageLength(plan, withHash);
        if (length > static_cast<std::uint64_t>(std::numeric_limits<int>::max() - kPackageHeaderLength))
            throw std::bad_alloc();
        const auto count = static_cast<unsigned short>(areas);

        // The header depends only on the version and the count, both known
        // now; it is announced once the areas are done.
        GcmEncryptor cipher(reinterpret_cast<const unsigned char*>(key.constData()));
        bool headerOk = false;
        QByteArray package = packageHeader(withHash, count, cipher, nonce, &headerOk);
        if (!headerOk) {
            log->logMessage(Error, L"Encryption failed at area %d", 0);
            return {};
        }
        package.reserve(static_cast<int>(length));
        adviseHugePages(package.data() + package.size(), static_cast<std::size_t>(length) - package.size());
        unsigned short index = 1;
        unsigned int token = tokenAddress;
        bool optionBytesChecked = false;
        for (const PlannedArea& area : plan) {
            const std::uint8_t* plaintext = area.segment ? area.segment->data() : nullptr;
            switch (area.kind) {
            case AreaKind::TokenPair:
                if (!appendTokenPair(imageVersion, &token, count, cipher, nonce, index, package, withHash))
                    return {};
                continue;
            case AreaKind::Ulk: {
                // The trust-zone look-up reads the option bytes.
                if (!optionBytesChecked && optionBytesMissing(optionBytes))
                    return {};
                optionBytesChecked = true;
                area.ulk->trustZoneState = kTrustZoneDisabled;
                if (!getK9TzenFromDB(deviceId, optionBytes, &area.ulk->trustZoneState)) {
                    log->logMessage(Error, L"Invalid TZEN OB value !");
                    return {};
                }
                QByteArray ulkPlaintext(kUlkBlockLength, '\0');
                std::memcpy(ulkPlaintext.data(), area.ulk->encryptionFlag != 0 ? kUlkSet : kUlkClear, 4);
                std::memcpy(ulkPlaintext.data() + 4,
                            area.ulk->trustZoneState == kTrustZoneEnabled ? kUlkSet : kUlkClear, 4);
                if (plaintext)
                    ulkPlaintext.append(reinterpret_cast<const char*>(plaintext),
                                        static_cast<int>(area.ulk->payloadSize));
                if (!appendArea(package, 'O', imageVersion, index, count, area.address,
                                reinterpret_cast<const std::uint8_t*>(ulkPlaintext.constData()), area.size, withHash,
                                false, cipher, nonce))
                    return {};
                break;
            }
            case AreaKind::OptionBytes:
                if (optionBytesMissing(optionBytes))
                    return {};
                if (!appendArea(package, 'C', imageVersion, index, count, area.address, plaintext, area.size, withHash,
                                false, cipher, nonce))
                    return {};
                logPrepared(index, area.size, L"option bytes area");
                break;
            case AreaKind::Firmware:
            case AreaKind::External:
            case AreaKind::Module: {
                const bool module = area.kind == AreaKind::Module;
                const char type = area.kind == AreaKind::Firmware ? 'F' : module ? 'M' : 'E';
                if (!appendArea(package, type, imageVersion, index, count, area.address, plaintext, area.size, withHash,
                                module, cipher, nonce))
                    return {};
                logPrepared(index, area.size, module ? L"zvl area" : L"firmware area");
                break;
            }
            case AreaKind::KeyAreas:
            case AreaKind::Skpv:
                if (!appendArea(package, area.kind == AreaKind::KeyAreas ? 'K' : 'S', imageVersion, index, count,
                                area.address, plaintext, area.size, withHash, false, cipher, nonce))
                    return {};
                break;
            }
            ++index;
        }

        log->logMessage(Verbose3, L"KPV header prepared");
        log->logMessage(Verbose3, L"KPV preparation finished");
        return package;
    } catch (const std::bad_alloc&) {
        log->logMessage(Error, L"Memory allocation failed");
        return {};
    }
}
