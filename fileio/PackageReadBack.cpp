#include "PackageReadBack.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QFile>

#include "DisplayMng.h"
#include "FileManager.h"
#include "LittleEndian.h"
#include "PackageFormat.h"

namespace {

DisplayMng* const readBackDisplay = DisplayMng::getInstance();

using PackageFormat::kKpvHeaderSize;
constexpr std::size_t kGdxHeaderSize = 28;
constexpr std::uint16_t kProtectedTlvMagic = 0x6908;
constexpr std::uint16_t kModuleInfoType = 0xA0;

std::uint16_t le16(const ByteBuffer& b, std::size_t at)
{
    return readLe16(b.data() + at);
}

std::uint32_t le32(const ByteBuffer& b, std::size_t at)
{
    return readLe32(b.data() + at);
}

// True when `length` bytes from `at` lie inside `size` bytes.
bool fitsIn(std::uint64_t size, std::uint64_t at, std::uint64_t length)
{
    return at <= size && length <= size - at;
}

bool fits(const ByteBuffer& b, std::uint64_t at, std::uint64_t length)
{
    return fitsIn(b.size(), at, length);
}

ByteBuffer slice(const ByteBuffer& b, std::size_t at, std::size_t length)
{
    return ByteBuffer(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length));
}

bool isAreaLetter(char c)
{
    return c != '\0' && std::strchr("CFOKPRSEM", c) != nullptr;
}

// [b, b + sizeA) and [c, c + sizeB), the later area being the second. The
// ends are taken in 64 bits: an area that reaches past 0xFFFFFFFF keeps its
// true end instead of wrapping below its start.
bool overlaps(std::uint64_t b, std::uint64_t sizeA, std::uint64_t c, std::uint64_t sizeB)
{
    const std::uint64_t d = b + sizeA;
    const std::uint64_t f = c + sizeB;
    return (c <= b && b < f) || (c < d && d < f) || (b <= c && f <= d);
}

// Whether any two areas of one letter may overlap, found in address order
// in n log n. With ends in 64 bits the pairwise rule is plain interval
// intersection for non-empty areas; an empty area answers "may".
bool mayOverlap(const std::vector<SegmentKPV>& areas, std::size_t count, char letter, std::uint32_t flashSkip)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::size_t i = 0; i < count; ++i) {
        if (areas[i].areaType != letter)
            continue;
        const std::uint32_t size = areas[i].size - flashSkip;
        const std::uint64_t end = std::uint64_t(areas[i].address) + size;
        if (size == 0)
            return true;
        ranges.emplace_back(areas[i].address, end);
    }
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t reached = 0;
    for (const auto& range : ranges) {
        if (range.first < reached)
            return true;
        reached = std::max(reached, range.second);
    }
    return false;
}

// Compares every pair of areas of one letter; `flashSkip` is what of an
// area's size does not occupy flash. The pairs are compared one by one only
// when the sorted pass finds a possible overlap, so that the message names
// the first clashing pair in package order.
bool checkOverlaps(const std::vector<SegmentKPV>& areas, std::size_t count, char letter, std::uint32_t flashSkip)
{
    if (!mayOverlap(areas, count, letter, flashSkip))
        return true;
    for (std::size_t i = 0; i < count; ++i) {
        if (areas[i].areaType != letter)
            continue;
        for (std::size_t j = i + 1; j < count; ++j) {
            if (areas[j].areaType != letter)
                continue;
            if (overlaps(areas[i].address, areas[i].size - flashSkip, areas[j].address, areas[j].size - flashSkip)) {
                readBackDisplay->logMessage(Error, L"Overlap between KPV areas %d and %d", static_cast<int>(i + 1),
                                            static_cast<int>(j + 1));
                return false;
            }
        }
    }
    return true;
}

// A module's last 32-byte flash word belongs to it: no area may start
// above the module and inside that word.
bool checkModuleEnds(const std::vector<SegmentKPV>& areas)
{
    for (const SegmentKPV& module : areas) {
        if (module.areaType != 'M')
            continue;
        const std::uint64_t end = std::uint64_t(module.address) + module.size;
        if ((end & 0x1Fu) == 0)
            continue;
        const std::uint64_t nextWord = (end & ~std::uint64_t(0x1F)) + 32u;
        for (const SegmentKPV& other : areas) {
            if (other.address > module.address && other.address < nextWord) {
                readBackDisplay->logMessage(Error, L"The area immediately following a module area starts in its last Flash word");
                return false;
            }
        }
    }
    return true;
}

// Reads the TLV area whose 4-byte head (magic, total length) is at `start`,
// appending its entries to `list`; `takeModuleInfo` takes the module byte of
// a MODULE_INFO entry.
bool readTlvs(const ByteBuffer& b, const std::wstring& path, std::uint64_t start, std::vector<TLV>& list,
              FileGDX* takeModuleInfo)
{
    const std::uint64_t end = start + le16(b, static_cast<std::size_t>(start) + 2);
    std::uint64_t x = start + 4;
    while (x < end) {
        if (!fits(b, x, 4)) {
            readBackDisplay->logMessage(Error, L"The TLV at offset %llu of %ls runs past the end of the file",
                                        static_cast<unsigned long long>(x), path.c_str());
            return false;
        }
        TLV tlv;
        tlv.tlvType = le16(b, static_cast<std::size_t>(x));
        tlv.length = le16(b, static_cast<std::size_t>(x) + 2);
        if (!fits(b, x + 4, tlv.length)) {
            readBackDisplay->logMessage(Error, L"The TLV at offset %llu of %ls runs past the end of the file",
                                        static_cast<unsigned long long>(x), path.c_str());
            return false;
        }
        tlv.name = tlvName(tlv.tlvType);
        tlv.value = slice(b, static_cast<std::size_t>(x) + 4, tlv.length);
        if (takeModuleInfo && tlv.tlvType == kModuleInfoType && tlv.length >= 3)
            takeModuleInfo->moduleInfo = static_cast<std::int8_t>(tlv.value[2]);
        list.push_back(std::move(tlv));
        x += static_cast<std::uint64_t>(list.back().length) + 4;
    }
    return true;
}

bool tlvAreaHeadInFile(const ByteBuffer& b, const std::wstring& path, std::uint64_t start)
{
    if (fits(b, start, 4))
        return true;
    readBackDisplay->logMessage(Error, L"The TLV area at offset %llu of %ls lies outside the file",
                                static_cast<unsigned long long>(start), path.c_str());
    return false;
}

} // namespace

const char* tlvName(std::uint16_t tlvType)
{
    switch (tlvType) {
    case 0x01: return "KEYHASH";
    case 0x02: return "PUBKEY";
    case 0x10: return "SHA256";
    case 0x20: return "RSA2048";
    case 0x21: return "ECDSA224";
    case 0x22: return "ECDSA256";
    case 0x23: return "RSA3072";
    case 0x24: return "ED25519";
    case 0x30: return "ENCRSA2048";
    case 0x31: return "ENCKW128";
    case 0x32: return "ENCEC256";
    case 0x33: return "ENCX25519";
    case 0x40: return "DEPENDENCY";
    case 0x50: return "SEC_CNT";
    case 0x60: return "BOOT_RECORD";
    case 0xA0: return "MODULE_INFO";
    case 0x2A0: return "MODULE_DEPENDENCY";
    case 0x3A0: return "AUTH_TAG";
    default: return nullptr;
    }
}

namespace {

// Where the package reader takes its bytes from: a whole package in memory,
// or an opened file read in order, so that a package on disk is never held
// whole beside the copies of its areas.
class PackageSource {
public:
    virtual ~PackageSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `length` bytes from offset `at`, which the caller has checked
    // against `size()`; false when they cannot be read.
    virtual bool read(std::uint64_t at, std::size_t length, std::uint8_t* out) = 0;
};

class BufferSource : public PackageSource {
public:
    explicit BufferSource(const ByteBuffer& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t at, std::size_t length, std::uint8_t* out) override
    {
        if (length != 0)
            std::memcpy(out, bytes_.data() + at, length);
        return true;
    }

private:
    const ByteBuffer& bytes_;
};

class FileSource : public PackageSource {
public:
    explicit FileSource(QFile& file) : file_(file), size_(static_cast<std::uint64_t>(std::max<qint64>(file.size(), 0))) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t at, std::size_t length, std::uint8_t* out) override
    {
        if (static_cast<std::uint64_t>(file_.pos()) != at && !file_.seek(static_cast<qint64>(at)))
            return false;
        std::size_t done = 0;
        while (done < length) {
            const qint64 got = file_.read(reinterpret_cast<char*>(out + done), static_cast<qint64>(length - done));
            if (got <= 0)
                return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    QFile& file_;
    std::uint64_t size_;
};

bool readFrom(PackageSource& source, std::uint64_t at, std::size_t length, std::uint8_t* out)
{
    if (source.read(at, length, out))
        return true;
    readBackDisplay->logMessage(Error, L"Error while reading the file");
    return false;
}

// Reads the `length` bytes from `at` through a buffer of bounded size,
// keeping none of them.
bool readThrough(PackageSource& source, std::uint64_t at, std::uint64_t length, ByteBuffer& scratch)
{
    constexpr std::size_t kScratchSize = std::size_t(1) << 20;
    while (length != 0) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length, kScratchSize));
        if (scratch.size() < part)
            scratch.resize(part);
        if (!readFrom(source, at, part, scratch.data()))
            return false;
        at += part;
        length -= part;
    }
    return true;
}

// `keepData` false leaves every area's `data` empty (its ciphertext is
// still read).
bool readPackage(PackageSource& source, const std::wstring& path, FileKPV& kpv, bool keepData)
{
    kpv.type = FileTypeKpv;
    kpv.areas.clear();
    const std::uint64_t fileSize = source.size();
    std::uint8_t head[kKpvHeaderSize];
    if (fileSize < PackageFormat::kMagicSize) {
        readBackDisplay->logMessage(Error, L"The file %ls is not an KPV image", path.c_str());
        return false;
    }
    if (!readFrom(source, 0, PackageFormat::kMagicSize, head))
        return false;
    if (std::memcmp(head, PackageFormat::kKpvMagic, PackageFormat::kMagicSize) != 0) {
        readBackDisplay->logMessage(Error, L"The file %ls is not an KPV image", path.c_str());
        return false;
    }
    if (fileSize < kKpvHeaderSize) {
        readBackDisplay->logMessage(Error, L"The KPV file %ls is shorter than its header", path.c_str());
        return false;
    }
    if (!readFrom(source, PackageFormat::kMagicSize, kKpvHeaderSize - PackageFormat::kMagicSize,
                  head + PackageFormat::kMagicSize))
        return false;
    kpv.header.assign(head, head + kKpvHeaderSize);
    kpv.headerTag.assign(head + PackageFormat::kKpvHeaderTagOffset,
                         head + PackageFormat::kKpvHeaderTagOffset + PackageFormat::kTagSize);
    kpv.protocolVersion = readLe16(head + PackageFormat::kKpvProtocolOffset);
    const std::uint16_t areaCount = readLe16(head + PackageFormat::kKpvAreaCountOffset);
    if (kpv.protocolVersion != 1 && kpv.protocolVersion != 2) {
        readBackDisplay->logMessage(Error, L"Unsupported KPV protocol version %d in %ls",
                                    static_cast<int>(kpv.protocolVersion), path.c_str());
        return false;
    }
    if (areaCount == 0) {
        readBackDisplay->logMessage(Warning, L"Failed to locate an option bytes area");
        return false;
    }

    // Header, hash (hashed packages only) and tag come before each area's data.
    const std::size_t leading = PackageFormat::kKpvAreaHeaderSize + (kpv.protocolVersion == 1 ? 0 : PackageFormat::kHashSize)
                                + PackageFormat::kTagSize;
    std::uint8_t lead[PackageFormat::kKpvAreaHeaderSize + PackageFormat::kHashSize + PackageFormat::kTagSize];
    std::uint64_t at = kKpvHeaderSize;
    ByteBuffer scratch;
    for (int k = 1;; ++k) {
        if (!fitsIn(fileSize, at, leading)) {
            readBackDisplay->logMessage(Error, L"Area %d runs past the end of the file", k);
            return false;
        }
        if (!readFrom(source, at, leading, lead))
            return false;
        SegmentKPV area;
        area.areaType = static_cast<char>(lead[0]);
        if (!isAreaLetter(area.areaType)) {
            readBackDisplay->logMessage(Error, L"Unknown area type at area %d", k);
            return false;
        }
        if (k == 1) {
            kpv.imageVersion = lead[1];
        } else if (lead[1] != kpv.imageVersion) {
            readBackDisplay->logMessage(Error, L"Image version check failed at area %d", k);
            return false;
        }
        if (readLe16(lead + 2) != k) {
            readBackDisplay->logMessage(Error, L"Area index check failed at area %d", k);
            return false;
        }
        area.size = readLe32(lead + PackageFormat::kKpvAreaSizeOffset);
        area.address = readLe32(lead + PackageFormat::kKpvAreaAddressOffset);
        if (readLe16(lead + PackageFormat::kKpvAreaCountFieldOffset) != areaCount) {
            readBackDisplay->logMessage(Error, L"Area number check failed at area %d", k);
            return false;
        }
        if (!fitsIn(fileSize, at + leading, area.size)) {
            readBackDisplay->logMessage(Error, L"Area %d runs past the end of the file", k);
            return false;
        }
        // An external area too short for its information block would make its
        // flash size wrap in the overlap checks.
        if (area.areaType == 'E' && area.size < PackageFormat::kExternalInfoBlockSize) {
            readBackDisplay->logMessage(Error, L"The external area %d is shorter than its information block", k);
            return false;
        }
        area.areaHeader.assign(lead, lead + leading);
        area.tagOrHash.assign(lead + PackageFormat::kKpvAreaHeaderSize,
                              lead + PackageFormat::kKpvAreaHeaderSize + PackageFormat::kTagSize);
        if (keepData) {
            area.data.resize(area.size);
            if (!readFrom(source, at + leading, area.size, area.data.data()))
                return false;
        } else if (!readThrough(source, at + leading, area.size, scratch)) {
            return false;
        }
        kpv.areas.push_back(std::move(area));

        if (kpv.areas.back().areaType == 'C')
            break;
        if (k >= areaCount) {
            readBackDisplay->logMessage(Warning, L"Failed to locate an option bytes area");
            return false;
        }
        at += leading + kpv.areas.back().size;
    }

    // The option-byte area, last, takes no part in the overlap check.
    const std::size_t beforeOptionBytes = kpv.areas.size() - 1;
    if (!checkOverlaps(kpv.areas, beforeOptionBytes, 'F', 0))
        return false;
    // An external area's data begins with its 16-byte information block,
    // which does not occupy flash.
    if (!checkOverlaps(kpv.areas, beforeOptionBytes, 'E', PackageFormat::kExternalInfoBlockSize))
        return false;
    return checkModuleEnds(kpv.areas);
}

} // namespace

bool readKpvPackage(const ByteBuffer& b, const std::wstring& path, FileKPV& kpv)
{
    BufferSource source(b);
    return readPackage(source, path, kpv, true);
}

// The whole of an opened file, or false after a message when it cannot be
// read whole.
static bool readWholeFile(QFile& file, ByteBuffer& bytes)
{
    const qint64 size = file.size();
    bytes.resize(static_cast<std::size_t>(size));
    if (!file.seek(0) || (size > 0 && file.read(reinterpret_cast<char*>(bytes.data()), size) != size)) {
        readBackDisplay->logMessage(Error, L"Error while reading the file");
        return false;
    }
    return true;
}

bool FileManager::KPV_Parsing(QFile& file, FileKPV& kpv)
{
    // The package is read area by area straight into the areas' copies.
    FileSource source(file);
    return readPackage(source, file.fileName().toStdWString(), kpv, keepPackageData);
}

bool FileManager::GDX_Parsing(QFile& file, qint64 fileSize, FileGDX& gdx)
{
    ByteBuffer bytes;
    if (!readWholeFile(file, bytes))
        return false;
    if (static_cast<qint64>(bytes.size()) != fileSize) {
        readBackDisplay->logMessage(Error, L"Error while reading the file");
        return false;
    }
    return readGdxImage(bytes, file.fileName().toStdWString(), gdx);
}

bool readGdxImage(const ByteBuffer& b, const std::wstring& path, FileGDX& gdx)
{
    gdx.type = FileTypeGdx;
    gdx.segments.clear();
    gdx.protectedTlvs.clear();
    gdx.tlvs.clear();
    gdx.moduleInfo = 0;
    if (b.size() < kGdxHeaderSize) {
        readBackDisplay->logMessage(Error, L"The GDX file %ls is shorter than its header", path.c_str());
        return false;
    }
    if (b.size() > 0xFFFFFFFFu) {
        readBackDisplay->logMessage(Error, L"The GDX file %ls is too large", path.c_str());
        return false;
    }
    gdx.segments.push_back(SegmentData::fromBytes(0, b));

    gdx.imageMagic = le32(b, 0);
    gdx.loadAddress = le32(b, 4);
    gdx.imageHeaderSize = le16(b, 8);
    gdx.protectedTlvSize = le16(b, 10);
    gdx.imageSize = le32(b, 12);
    gdx.imageFlags = le32(b, 16);
    gdx.versionMajor = b[20];
    gdx.versionMinor = b[21];
    gdx.revision = le16(b, 22);
    gdx.buildNumber = le32(b, 24);

    const std::uint64_t protectedStart = static_cast<std::uint64_t>(gdx.imageHeaderSize) + gdx.imageSize;
    if (!tlvAreaHeadInFile(b, path, protectedStart))
        return false;
    if (le16(b, static_cast<std::size_t>(protectedStart)) == kProtectedTlvMagic) {
        if (!readTlvs(b, path, protectedStart, gdx.protectedTlvs, &gdx))
            return false;
    } else if (gdx.protectedTlvSize != 0) {
        readBackDisplay->logMessage(Error, L"WARNING TLV protected not present even though ptlvs !=0 .");
    }

    const std::uint64_t plainStart = protectedStart + gdx.protectedTlvSize;
    if (!tlvAreaHeadInFile(b, path, plainStart))
        return false;
    return readTlvs(b, path, plainStart, gdx.tlvs, nullptr);
}
