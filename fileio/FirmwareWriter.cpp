// The firmware writers: a record saved as Intel HEX, as Motorola S-records
// or as one raw image. Each writes a temporary file beside the target and
// renames it over the target once everything is written (QSaveFile), so a
// failure never leaves a truncated or half-written file behind.
#include "FirmwareWriter.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include "DisplayMng.h"
#include "FileManager.h"

namespace {

DisplayMng* const writerDisplay = DisplayMng::getInstance();

constexpr std::uint64_t kRecordBytes = 32;
constexpr int kRecordsPerBlock = 256;
constexpr std::uint64_t kPageSize = 0x10000;
constexpr std::uint64_t kAddressSpace = 0x100000000ull;
// Raw images whose segments start further apart are refused.
constexpr std::uint64_t kMaxRawSpacing = 0x1FFFFFFF;

void appendHex(QByteArray& line, std::uint64_t value, int digits, bool upperCase)
{
    const char* alphabet = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i)
        line.append(alphabet[(value >> (4 * i)) & 0xF]);
}

bool writeLine(QIODevice& file, const QByteArray& line)
{
    return file.write(line) == line.size();
}

bool writeExtendedAddress(QIODevice& file, std::uint16_t upper)
{
    QByteArray line(":02000004");
    appendHex(line, upper, 4, true);
    appendHex(line, static_cast<std::uint8_t>(-(6 + (upper >> 8) + (upper & 0xFF))), 2, true);
    line.append('\n');
    return writeLine(file, line);
}

std::uint64_t segmentEnd(const SegmentData& s)
{
    return std::uint64_t(s.address) + s.size;
}

// Every segment must view as many bytes as its size says and end within the
// 32-bit address space; checked before anything is written.
bool checkSegments(const FileData& data)
{
    for (const SegmentData& s : data.segments) {
        if (!s.isValid()) {
            writerDisplay->logMessage(Error, L"The segment at 0x%08X holds fewer bytes than its size", s.address);
            return false;
        }
        if (segmentEnd(s) > kAddressSpace) {
            writerDisplay->logMessage(Error, L"The segment at 0x%08X runs past the end of the 32-bit address space",
                                      s.address);
            return false;
        }
    }
    return true;
}

// Warns when `path` exists, then opens the temporary file that will replace
// it; `shownOnFailure` is what the creation message names.
bool openTarget(QSaveFile& file, const QString& path, const QString& shownOnFailure)
{
    const QFileInfo info(path);
    if (info.exists()) {
        const std::wstring name = info.fileName().toStdWString();
        writerDisplay->logMessage(Warning, L"The file %ls already exists, it will be overwritten", name.c_str());
    }
    if (!file.open(QIODevice::WriteOnly)) {
        const std::wstring shown = shownOnFailure.toStdWString();
        writerDisplay->logMessage(Error, L"Unable to create the file %ls", shown.c_str());
        return false;
    }
    return true;
}

// Renames the written temporary file over the target, or drops it.
bool finishTarget(QSaveFile& file, bool written)
{
    if (written && file.commit())
        return true;
    if (file.isOpen())
        file.cancelWriting();
    writerDisplay->logMessage(Error, L"Error occured while writing in the file");
    return false;
}

} // namespace

int put_rec(const std::uint8_t* data, std::uint32_t offset, std::uint32_t address, std::uint8_t count,
            QIODevice& file)
{
    QByteArray line(":");
    appendHex(line, count, 2, true);
    appendHex(line, address & 0xFFFF, 4, true);
    line.append("00");
    unsigned sum = count + ((address >> 8) & 0xFF) + (address & 0xFF);
    for (std::uint32_t i = 0; i < count; ++i) {
        appendHex(line, data[offset + i], 2, true);
        sum += data[offset + i];
    }
    appendHex(line, static_cast<std::uint8_t>(-sum), 2, true);
    line.append('\n');
    return writeLine(file, line) ? 0 : 1;
}

bool IntelSave(QIODevice& file, const std::uint8_t* data, std::uint32_t first, std::uint32_t last,
               std::uint16_t& upperInForce)
{
    if (last < first)
        return true;
    const std::uint64_t end = std::uint64_t(last) + 1;
    std::uint64_t address = first;
    while (address < end) {
        const auto upper = static_cast<std::uint16_t>(address >> 16);
        if (address >= kPageSize || upper != upperInForce) {
            if (!writeExtendedAddress(file, upper))
                return false;
            upperInForce = upper;
        }
        // A record never crosses into the next 64 KiB page: its bytes would
        // wrap to the start of the page in force.
        const std::uint64_t pageEnd = (address | (kPageSize - 1)) + 1;
        for (int record = 0; record < kRecordsPerBlock && address < end && address < pageEnd; ++record) {
            const auto count = static_cast<std::uint8_t>(std::min({kRecordBytes, end - address, pageEnd - address}));
            if (put_rec(data, static_cast<std::uint32_t>(address - first), static_cast<std::uint32_t>(address), count,
                        file))
                return false;
            address += count;
        }
    }
    return true;
}

bool MotorolaSave32(QIODevice& file, const std::uint8_t* data, std::uint32_t first, std::uint32_t last,
                    std::uint32_t highest)
{
    if (last < first)
        return true;
    const int addressBytes = highest > 0xFFFFFF ? 4 : highest < 0x10000 ? 2 : 3;
    const char digit = static_cast<char>('1' + addressBytes - 2);
    const std::uint64_t end = std::uint64_t(last) + 1;
    for (std::uint64_t address = first; address < end; address += kRecordBytes) {
        const auto length = static_cast<unsigned>(std::min(kRecordBytes, end - address));
        const unsigned count = length + static_cast<unsigned>(addressBytes) + 1;
        QByteArray line("S");
        line.append(digit);
        appendHex(line, count, 2, false);
        appendHex(line, address, 2 * addressBytes, false);
        unsigned sum = count;
        for (int i = 0; i < addressBytes; ++i)
            sum += (address >> (8 * i)) & 0xFF;
        const std::uint8_t* bytes = data + (address - first);
        for (unsigned i = 0; i < length; ++i) {
            appendHex(line, bytes[i], 2, true);
            sum += bytes[i];
        }
        appendHex(line, static_cast<std::uint8_t>(~sum), 2, true);
        line.append('\n');
        if (!writeLine(file, line))
            return false;
    }
    return true;
}

namespace {

// Writes the lines of every non-empty segment of `data` with
// `writeSegment(file, segment)`, then `closing`, to a new version of `path`.
template <typename WriteSegment>
bool saveText(const FileData& data, const std::wstring& path, WriteSegment writeSegment, const char* closing)
{
    const QString target = QString::fromStdWString(path);
    QSaveFile file(target);
    if (!openTarget(file, target, target))
        return false;
    bool written = true;
    for (const SegmentData& s : data.segments) {
        if (s.size != 0 && !(written = writeSegment(file, s)))
            break;
    }
    written = written && writeLine(file, closing);
    return finishTarget(file, written);
}

std::uint32_t lastAddress(const SegmentData& s)
{
    return static_cast<std::uint32_t>(segmentEnd(s) - 1);
}

} // namespace

bool FileManager::SaveHexFile(const FileData& data, const std::wstring& path)
{
    if (!checkSegments(data))
        return false;
    std::uint16_t upperInForce = 0;
    return saveText(
        data, path,
        [&upperInForce](QIODevice& file, const SegmentData& s) {
            return IntelSave(file, s.data(), s.address, lastAddress(s), upperInForce);
        },
        ":00000001FF\n");
}

bool FileManager::SaveSrecFile(const FileData& data, const std::wstring& path)
{
    if (!checkSegments(data))
        return false;
    // The width suits the highest address of any segment, whatever their
    // order in the list.
    std::uint32_t highest = 0;
    for (const SegmentData& s : data.segments) {
        if (s.size != 0)
            highest = std::max(highest, lastAddress(s));
    }
    const char* termination = highest > 0xFFFFFF ? "S70500000000FA\n" : highest > 0xFFFF ? "S804000000FB\n"
                                                                                          : "S9030000FC\n";
    return saveText(
        data, path,
        [highest](QIODevice& file, const SegmentData& s) {
            return MotorolaSave32(file, s.data(), s.address, lastAddress(s), highest);
        },
        termination);
}

std::int64_t FileManager::SaveFile(const FileData& data, const std::wstring& path)
{
    if (!checkSegments(data))
        return -1;
    // Address order, whatever the list's; where segments overlap, the bytes
    // of the one that starts later (or comes later in the list) win.
    std::vector<const SegmentData*> segments;
    for (const SegmentData& s : data.segments) {
        if (s.size != 0)
            segments.push_back(&s);
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SegmentData* x, const SegmentData* y) { return x->address < y->address; });

    const QString target = QString::fromStdWString(path);
    QSaveFile file(target);
    if (!openTarget(file, target, QFileInfo(target).fileName()))
        return -1;
    if (!segments.empty() && segments.back()->address - segments.front()->address > kMaxRawSpacing) {
        file.cancelWriting();
        writerDisplay->logMessage(Error, L"Segments are widely spaced. Unable to create a binary file");
        return -1;
    }

    bool written = true;
    std::uint64_t extent = 0;
    if (!segments.empty()) {
        const std::uint64_t base = segments.front()->address;
        const QByteArray fill(64 * 1024, static_cast<char>(fillByte));
        for (const SegmentData* s : segments) {
            const std::uint64_t offset = s->address - base;
            written = file.seek(static_cast<qint64>(std::min(offset, extent)));
            for (std::uint64_t at = extent; written && at < offset;) {
                const qint64 chunk = static_cast<qint64>(std::min<std::uint64_t>(fill.size(), offset - at));
                written = file.write(fill.constData(), chunk) == chunk;
                at += static_cast<std::uint64_t>(chunk);
            }
            written = written && file.write(reinterpret_cast<const char*>(s->data()), s->size) == qint64(s->size);
            if (!written)
                break;
            extent = std::max(extent, offset + s->size);
        }
    }
    if (!finishTarget(file, written))
        return -1;
    return static_cast<std::int64_t>(extent);
}
