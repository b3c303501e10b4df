#include "FileManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include "AddressSpace.h"
#include "ElfReader.h"
#include "FileGDX.h"
#include "FileKPV.h"
#include "FileTSV.h"
#include "HexSrecParser.h"
#include "HugePages.h"
#include "LittleEndian.h"
#include "PackageFormat.h"

namespace {

DisplayMng* const Display = DisplayMng::getInstance();

constexpr std::uint64_t kMaxSegmentSize = std::numeric_limits<std::uint32_t>::max();
// Neighbouring segments closer than this are joined into one.
constexpr std::uint64_t kMaxJoinedGap = 31;
constexpr qint64 kUlkHeaderSize = PackageFormat::kUlkHeaderSize;

void report(int level, const wchar_t* format, const QString& argument)
{
    const std::wstring text = argument.toStdWString();
    Display->logMessage(level, format, text.c_str());
}

bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes)
{
    for (const char* suffix : suffixes) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Reads exactly `length` bytes unless the file ends or fails first; returns
// the number of bytes read.
std::uint64_t readFully(QFile& file, std::uint8_t* data, std::uint64_t length)
{
    std::uint64_t done = 0;
    while (done < length) {
        const qint64 got = file.read(reinterpret_cast<char*>(data + done), static_cast<qint64>(length - done));
        if (got <= 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    return done;
}

// A buffer for `size` bytes plus one spare zero byte, or null (reported)
// when it cannot be had.
std::shared_ptr<ByteBuffer> allocateFileBuffer(std::uint64_t size)
{
    if (size > kMaxSegmentSize) {
        Display->logMessage(Error, L"Unable to allocate enough memory to read the file");
        return nullptr;
    }
    try {
        auto buffer = std::make_shared<ByteBuffer>();
        buffer->reserve(static_cast<std::size_t>(size) + 1);
        adviseHugePages(buffer->data(), buffer->capacity());
        buffer->resize(static_cast<std::size_t>(size) + 1);
        return buffer;
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate enough memory to read the file");
        return nullptr;
    }
}

SegmentData segmentOver(std::shared_ptr<ByteBuffer> buffer, std::uint64_t size)
{
    SegmentData segment;
    segment.size = static_cast<std::uint32_t>(size);
    segment.buffer = std::move(buffer);
    return segment;
}

// Reads `size` bytes from `position` on into a new segment at address 0 of
// `data`.
bool readSegment(QFile& file, std::uint64_t position, std::uint64_t size, FileData& data)
{
    std::shared_ptr<ByteBuffer> buffer = allocateFileBuffer(size);
    if (!buffer)
        return false;
    if (!file.seek(static_cast<qint64>(position))) {
        Display->logMessage(Error, L"Unable to find fPosition");
        return false;
    }
    if (readFully(file, buffer->data(), size) != size) {
        Display->logMessage(Error, L"Error while reading the file");
        return false;
    }
    data.segments.push_back(segmentOver(std::move(buffer), size));
    return true;
}

// Allocates a record of type T, reporting `failure` when memory runs out.
template <typename T>
T* allocateRecord(std::unique_ptr<FileType>& record, const wchar_t* failure = L"Out of memory")
{
    try {
        auto made = std::make_unique<T>();
        T* raw = made.get();
        record = std::move(made);
        return raw;
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, failure);
        return nullptr;
    }
}

// Makes `segment`'s bytes writable and at least `size` long without
// touching whoever else views its buffer.
void makeGrowable(SegmentData& segment, std::uint64_t size)
{
    if (!segment.ownsBufferAlone()) {
        auto own = std::make_shared<ByteBuffer>();
        own->reserve(static_cast<std::size_t>(size));
        const std::uint8_t* bytes = segment.data();
        if (bytes)
            own->assign(bytes, bytes + segment.size);
        segment.buffer = std::move(own);
        segment.offset = 0;
    }
    if (segment.buffer->size() < size)
        segment.buffer->resize(static_cast<std::size_t>(size));
}

// Half-open address range [start, end) in 64 bits, so that a segment that
// reaches or crosses 4 GiB keeps its true end.
struct AddressRange {
    std::uint64_t start;
    std::uint64_t end;
};

std::uint64_t segmentEnd(const SegmentData& s)
{
    return std::uint64_t(s.address) + s.size;
}

// What one input of a merge covers: the sorted union of its non-empty
// segments, the sorted ends of its non-empty segments and the sorted
// addresses of its empty segments.
struct MergeFootprint {
    std::vector<AddressRange> covered;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint64_t> empties;

    explicit MergeFootprint(const FileData& file)
    {
        std::vector<AddressRange> ranges;
        for (const SegmentData& s : file.segments) {
            if (s.size == 0) {
                empties.push_back(s.address);
            } else {
                ranges.push_back({s.address, segmentEnd(s)});
                ends.push_back(segmentEnd(s));
            }
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const AddressRange& x, const AddressRange& y) { return x.start < y.start; });
        for (const AddressRange& r : ranges) {
            if (!covered.empty() && r.start <= covered.back().end)
                covered.back().end = std::max(covered.back().end, r.end);
            else
                covered.push_back(r);
        }
        std::sort(ends.begin(), ends.end());
        std::sort(empties.begin(), empties.end());
    }

    bool covers(std::uint64_t address) const
    {
        auto it = std::upper_bound(covered.begin(), covered.end(), address,
                                   [](std::uint64_t a, const AddressRange& r) { return a < r.start; });
        return it != covered.begin() && std::prev(it)->end > address;
    }
};

bool containsSorted(const std::vector<std::uint64_t>& values, std::uint64_t value)
{
    return std::binary_search(values.begin(), values.end(), value);
}

// True when a segment s of the earlier file and a segment t of the later
// file clash: t's start lies in s (start included), s's end lies strictly
// inside t, or t lies within s with both ends included. For non-empty
// segments this is "they share an address"; touching segments do not clash.
bool filesClash(const MergeFootprint& earlier, const MergeFootprint& later)
{
    auto e = earlier.covered.begin();
    auto l = later.covered.begin();
    while (e != earlier.covered.end() && l != later.covered.end()) {
        if (e->end <= l->start)
            ++e;
        else if (l->end <= e->start)
            ++l;
        else
            return true;
    }
    for (std::uint64_t b : earlier.empties) {
        if (later.covers(b))
            return true;
    }
    for (std::uint64_t c : later.empties) {
        if (earlier.covers(c) || containsSorted(earlier.ends, c) || containsSorted(earlier.empties, c))
            return true;
    }
    return false;
}

// Builds the segments of a HEX or S-record file from the line reader's
// runs. The bytes of every run go into one store that all segments of the
// file view, each run followed by zero bytes up to its next whole 32-bit
// word and one word to spare, as the package builders pad. A file of many
// short runs so costs a few bytes per run rather than a buffer each, and the
// store never outgrows the file: every data byte takes two characters and
// every run at least one record line.
struct SegmentBuilder {
    FileData* file;
    std::shared_ptr<ByteBuffer> store;
    // The file's name without its folder, for the errors and warnings.
    std::wstring name;
};

int StartSegmentCb(void* userData, std::uint32_t address)
{
    auto* builder = static_cast<SegmentBuilder*>(userData);
    try {
        SegmentData segment;
        segment.address = address;
        segment.offset = builder->store->size();
        builder->file->segments.push_back(std::move(segment));
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return 0;
    }
    return 1;
}

int ParsedDataCb(void* userData, const FILE_ParsedData_t& record)
{
    auto* builder = static_cast<SegmentBuilder*>(userData);
    try {
        builder->store->insert(builder->store->end(), record.data, record.data + record.length);
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return 0;
    }
    builder->file->segments.back().size += record.length;
    return 1;
}

int FinishSegmentCb(void* userData, std::uint32_t address, std::uint32_t length)
{
    auto* builder = static_cast<SegmentBuilder*>(userData);
    std::vector<SegmentData>& segments = builder->file->segments;
    if (segments.empty())
        return 0;
    SegmentData& segment = segments.back();
    ByteBuffer& store = *builder->store;
    if (segment.buffer || segment.address != address || segment.size != length
        || store.size() - segment.offset != length)
        return 0;
    const std::size_t padded = (std::size_t(length) & ~std::size_t(3)) + 4;
    try {
        store.resize(segment.offset + padded);
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return 0;
    }
    segment.buffer = builder->store;
    return 1;
}

void ParseErrorCb(void* userData, std::uint32_t lineNumber, const char* format, va_list args)
{
    auto* builder = static_cast<SegmentBuilder*>(userData);
    Display->logMessage(Error, L"\nParsing fail");
    if (lineNumber != 0)
        Display->logMessage(Error, L"In line %u of %ls :", lineNumber, builder->name.c_str());
    else
        Display->logMessage(Error, L"In %ls :", builder->name.c_str());
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    report(Error, L"%ls", QString::fromLatin1(text));
    builder->file->segments.clear();
}

// Damage that the reading survives is told before anything is built from
// the file: the file's name, then the line and what was wrong with it.
void ParseWarningCb(void* userData, std::uint32_t, const char* format, va_list args)
{
    auto* builder = static_cast<SegmentBuilder*>(userData);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const std::wstring wide = QString::fromLatin1(text).toStdWString();
    Display->logMessage(Warning, L"%ls: %ls", builder->name.c_str(), wide.c_str());
}

void SortSegmentsCb(void* userData)
{
    FileManager::FileSegmentsTri(static_cast<SegmentBuilder*>(userData)->file);
}

} // namespace

FileManager::FileManager() = default;

FileManager::~FileManager() = default;

void FileManager::setDisplayCallback(DisplayCallback callback)
{
    Display->displayCallback = callback;
}

// The raw-image test on a file name without its folder: a name without
// double quotes that ends with one of the raw-image extensions.
bool FileManager::isRawBinaryName(const QString& name)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(
            QStringLiteral("([^\"]+\\.(bin|yqt|binary|velmo\\S*|ext2|ext3|ext4|vfat|ubi|jffs2|img|skpv))")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

bool FileManager::Open(const std::wstring& path, std::unique_ptr<FileType>& file, std::uint8_t fill,
                       std::uint32_t offset, std::uint32_t length, const std::wstring& formatName)
{
    fillByte = fill;
    try {
        const QString filePath = QString::fromStdWString(formatName.empty() ? path : formatName);
        const QString name = QFileInfo(filePath).fileName();
        const QString realPath = QString::fromStdWString(path);
        if (!QFile::exists(realPath)) {
            report(Error, L"The file %ls does not exist, please check the file's path", name);
            return false;
        }
        QFile input(realPath);
        if (!input.open(QIODevice::ReadOnly)) {
            report(Error, L"Unable to open the file %ls", name);
            return false;
        }
        const qint64 size = input.size();
        if (size <= 0) {
            report(Error, L"The file %ls is empty", name);
            return false;
        }
        const std::uint64_t fileSize = static_cast<std::uint64_t>(size);

        std::unique_ptr<FileType> record;
        bool loaded = false;
        if (isRawBinaryName(name))
            loaded = readRawBinary(input, fileSize, offset, length, record);
        else if (endsWithAny(filePath, {".zvl"}))
            loaded = readZvlModule(input, fileSize, name, record);
        else if (endsWithAny(filePath, {".gdx"})) {
            if (FileGDX* gdx = allocateRecord<FileGDX>(record))
                loaded = GDX_Parsing(input, size, *gdx);
        }
        else if (endsWithAny(filePath, {".hex", ".srec", ".s19"}))
            loaded = readFirmwareText(input, record);
        else if (endsWithAny(filePath, {".elf", ".axf", ".o", ".so", ".out"})) {
            // The ELF reader reads the file again by its name.
            input.close();
            if (FileELF* elf = allocateRecord<FileELF>(record))
                loaded = ELF_Parsing(input, elf);
        }
        else if (endsWithAny(filePath, {".tsv"})) {
            if (FileTSV* tsv = allocateRecord<FileTSV>(record))
                loaded = filter_tsv_file(input, *tsv);
        }
        else if (endsWithAny(filePath, {".csv", ".kcsv"}))
            loaded = readOptionBytes(input, record);
        else if (endsWithAny(filePath, {".kpv", ".kpvx", ".skpv"})) {
            if (FileKPV* kpv = allocateRecord<FileKPV>(record))
                loaded = KPV_Parsing(input, *kpv);
        }
        else if (endsWithAny(filePath, {".ulk"}))
            loaded = readUlkKeyFile(input, fileSize, name, record);
        else
            report(Error,
                   L"The file %ls has a non recognized extension, supported extensions are : bin, hex, srec, s19, "
                   L"elf, axf, o, so, out, tsv, kpv, kpvx, yqt, skpv, gdx, ulk, skpv.",
                   name);
        if (!loaded)
            return false;
        // Whatever the reader, no segment may run past the address space:
        // a reader added later is held to it too.
        if (const auto* firmware = dynamic_cast<const FileData*>(record.get());
            firmware && !AddressSpace::check(*firmware, name.toStdWString()))
            return false;
        file = std::move(record);
        return true;
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Out of memory");
        return false;
    }
}

bool FileManager::readRawBinary(QFile& file, std::uint64_t fileSize, std::uint32_t offset, std::uint32_t length,
                                std::unique_ptr<FileType>& record)
{
    FileData* data = allocateRecord<FileData>(record);
    if (!data)
        return false;
    // A length of 0 takes everything from the offset on.
    const std::uint64_t count = length != 0 ? length : (offset < fileSize ? fileSize - offset : 0);
    // A position at or past the end holds no image (seeking there would
    // succeed).
    if (offset != 0 && offset >= fileSize) {
        Display->logMessage(Error, L"Unable to find fPosition");
        return false;
    }
    // A length that runs past the end of the file cannot be read: refused
    // before a buffer of that length is allocated.
    if (count > fileSize - offset) {
        Display->logMessage(Error, L"Error while reading the file");
        return false;
    }
    if (mapRawImages && count <= kMaxSegmentSize) {
        if (std::shared_ptr<MappedBytes> mapped = MappedBytes::map(file.handle(), offset, count, file.fileName())) {
            SegmentData segment;
            segment.size = static_cast<std::uint32_t>(count);
            segment.mapping = std::move(mapped);
            data->segments.push_back(std::move(segment));
            return true;
        }
    }
    return readSegment(file, offset, count, *data);
}

bool FileManager::readZvlModule(QFile& file, std::uint64_t fileSize, const QString& name,
                                std::unique_ptr<FileType>& record)
{
    std::uint8_t magic[PackageFormat::kMagicSize];
    if (readFully(file, magic, sizeof magic) != sizeof magic) {
        Display->logMessage(Error, L"Error while reading ZVL magic header");
        return false;
    }
    if (std::memcmp(magic, PackageFormat::kZvlMagic, sizeof magic) != 0) {
        report(Error, L"The file %ls is not an ZVL image", name);
        return false;
    }
    // Without its whole header a module has no load address; the KPV
    // command would otherwise place it at address 0.
    if (fileSize < std::uint64_t(PackageFormat::kZvlHeaderSize)) {
        report(Error, L"The file %ls is too short to be a ZVL module", name);
        return false;
    }
    FileData* data = allocateRecord<FileData>(record);
    if (!data)
        return false;
    data->type = FileTypeZvl;
    std::shared_ptr<ByteBuffer> buffer = allocateFileBuffer(fileSize);
    if (!buffer)
        return false;
    if (!file.seek(0) || readFully(file, buffer->data(), fileSize) != fileSize) {
        Display->logMessage(Error, L"Error while reading ZVL data segment");
        return false;
    }
    data->segments.push_back(segmentOver(std::move(buffer), fileSize));
    return true;
}

bool FileManager::readUlkKeyFile(QFile& file, std::uint64_t fileSize, const QString& name,
                                 std::unique_ptr<FileType>& record)
{
    // The payload size is the file size less the header; a shorter file
    // has no header to read.
    if (fileSize < std::uint64_t(kUlkHeaderSize)) {
        report(Error, L"The file %ls is too short to be a ULK key file", name);
        return false;
    }
    FileULK* ulk = allocateRecord<FileULK>(record, L"ULK Out of memory");
    if (!ulk)
        return false;
    std::uint8_t header[kUlkHeaderSize];
    if (readFully(file, header, sizeof header) != sizeof header) {
        Display->logMessage(Error, L"Error while reading the file");
        return false;
    }
    ulk->destinationAddress = readLe32(header);
    ulk->payloadSize = readLe32(header + 4);
    ulk->encryptionFlag = readLe32(header + 8);
    return readSegment(file, kUlkHeaderSize, fileSize - kUlkHeaderSize, *ulk);
}

bool FileManager::readFirmwareText(QFile& file, std::unique_ptr<FileType>& record)
{
    FileData* data = allocateRecord<FileData>(record);
    return data && HexSrec_Parsing(file, data);
}

bool FileManager::readOptionBytes(QFile& file, std::unique_ptr<FileType>& record)
{
    FileData* data = allocateRecord<FileData>(record);
    return data && extract_csv_config(file, data);
}

bool FileManager::extract_csv_config(QFile& file, FileData* data)
{
    data->type = FileTypeCsv;
    data->segments.clear();
    const bool keyArea = file.fileName().endsWith(QLatin1String(".kcsv"), Qt::CaseInsensitive);
    // ".kcsv": every field is a hexadecimal value. ".csv": name/value pairs,
    // values in C notation ("0x" hexadecimal, leading 0 octal, decimal).
    const int first = keyArea ? 0 : 1;
    const int step = keyArea ? 1 : 2;
    const int base = keyArea ? 16 : 0;

    try {
        // The file is read once and its fields are parsed where they lie:
        // a list of every field of a long line would cost many times the
        // line. Each value takes at least two characters and gives four
        // bytes.
        const QByteArray text = file.readAll();
        ByteBuffer words;
        const char* const begin = text.constData();
        const char* const finish = begin + text.size();
        unsigned lineNumber = 0;
        for (const char* line = begin; line < finish;) {
            ++lineNumber;
            const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', finish - line));
            lineEnd = lineEnd ? lineEnd + 1 : finish;
            const bool paired = std::memchr(line, ',', lineEnd - line) != nullptr;
            bool valid = paired;
            int index = 0;
            for (const char* field = line; valid && field < lineEnd; ++index) {
                const char* comma = static_cast<const char*>(std::memchr(field, ',', lineEnd - field));
                const char* fieldEnd = comma ? comma : lineEnd;
                if (index >= first && (index - first) % step == 0) {
                    // The conversion reads up to a zero byte and would take
                    // what stands before one as the whole value.
                    valid = std::memchr(field, '\0', fieldEnd - field) == nullptr;
                    const quint32 value = valid ? QByteArray::fromRawData(field, static_cast<int>(fieldEnd - field))
                                                      .trimmed()
                                                      .toUInt(&valid, base)
                                                : 0;
                    for (int shift = 0; valid && shift < 32; shift += 8)
                        words.push_back(static_cast<std::uint8_t>(value >> shift));
                }
                if (!comma || !valid)
                    break;
                field = comma + 1;
                // A line ending in a comma has one more, empty, field.
                if (field == lineEnd && index + 1 >= first && (index + 1 - first) % step == 0)
                    valid = false;
            }
            if (!valid) {
                report(Error, L"%ls is an invalid option bytes file", file.fileName());
                const std::wstring name = QFileInfo(file.fileName()).fileName().toStdWString();
                if (!paired)
                    Display->logMessage(Error, L"In line %u of %ls : the line holds no comma", lineNumber,
                                        name.c_str());
                else
                    Display->logMessage(Error, L"In line %u of %ls : field %d is not an unsigned 32-bit number",
                                        lineNumber, name.c_str(), index + 1);
                return false;
            }
            line = lineEnd;
        }
        const std::uint64_t size = words.size();
        words.push_back(0);
        data->segments.push_back(segmentOver(std::make_shared<ByteBuffer>(std::move(words)), size));
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    return true;
}

bool FileManager::HexSrec_Parsing(QFile& file, FileData* data)
{
    data->type = file.fileName().endsWith(QLatin1String(".hex"), Qt::CaseInsensitive) ? FileTypeIntelHex
                                                                                        : FileTypeSRecord;
    data->segments.clear();

    SegmentBuilder builder{data, nullptr, QFileInfo(file.fileName()).fileName().toStdWString()};
    try {
        builder.store = std::make_shared<ByteBuffer>();
        // Each data byte takes two characters: room for a file of one run.
        builder.store->reserve(static_cast<std::size_t>(file.size() / 2) + 8);
        adviseHugePages(builder.store->data(), builder.store->capacity());
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        return false;
    }
    FILE_ParserCallback_s callbacks;
    callbacks.userData = &builder;
    callbacks.startSegment = StartSegmentCb;
    callbacks.parsedData = ParsedDataCb;
    callbacks.finishSegment = FinishSegmentCb;
    callbacks.parseError = ParseErrorCb;
    callbacks.finish = SortSegmentsCb;
    callbacks.parseWarning = ParseWarningCb;
    const bool parsed = FILE_ParseFile(file, callbacks);
    // The segments alone hold the store from here on, so that a segment
    // that is the only one can grow in place when joined.
    builder.store.reset();
    if (!parsed) {
        data->segments.clear();
        return false;
    }
    if (!data->holdsData()) {
        report(Error, L"The file %ls is invalid", file.fileName());
        data->segments.clear();
        return false;
    }
    return joinSegments(data);
}

bool FileManager::joinSegments(FileData* data)
{
    bool allocationFailed = false;
    const bool overlapped = ReduceFileSegment(data, allocationFailed);
    if (allocationFailed) {
        data->segments.clear();
        return false;
    }
    if (overlapped)
        Display->logMessage(Warning, L"File corrupted. Two or more segments defines the same memory zone");
    return true;
}

bool FileManager::ELF_Parsing(QFile& file, FileELF* elf)
{
    if (!ElfReader::read(file.fileName(), *elf))
        return false;
    // Unless asked for, the whole file is not kept beyond what the segments
    // still view once joined.
    if (!keepElfFile)
        elf->fileBytes.reset();
    FileSegmentsTri(elf);
    return joinSegments(elf);
}

int FileManager::GetDataFromSection(const std::string& path, const std::string& sectionName, ByteBuffer& bytes)
{
    return ElfReader::sectionBytes(path, sectionName, bytes);
}

int FileManager::GetDataFromSection(const FileELF& elf, const std::string& path, const std::string& sectionName,
                                    const std::uint8_t*& bytes)
{
    return ElfReader::sectionView(elf, path, sectionName, bytes);
}

void FileManager::FileSegmentsTri(FileData* file)
{
    if (!file || file->segments.size() < 2)
        return;
    std::stable_sort(file->segments.begin(), file->segments.end(),
                     [](const SegmentData& x, const SegmentData& y) { return x.address < y.address; });
}

bool FileManager::ReduceFileSegment(FileData* file)
{
    bool allocationFailed = false;
    return ReduceFileSegment(file, allocationFailed);
}

bool FileManager::ReduceFileSegment(FileData* file, bool& allocationFailed)
{
    allocationFailed = false;
    if (!file || file->segments.size() < 2)
        return false;
    std::vector<SegmentData>& segments = file->segments;
    bool overlapped = false;
    // Segments are compacted in place: `kept` is the segment that grows,
    // `next` the one compared with it.
    std::size_t kept = 0;
    std::size_t next = 1;
    try {
        for (; next < segments.size(); ++next) {
            SegmentData& cur = segments[kept];
            const SegmentData& following = segments[next];
            const std::uint64_t start = cur.address;
            const std::uint64_t end = segmentEnd(cur);
            const std::uint64_t nextStart = following.address;
            const std::uint64_t joinedEnd = std::max(end, segmentEnd(following));
            const bool overlap = nextStart < end;
            const bool smallGap = nextStart >= end && nextStart - end <= kMaxJoinedGap;
            if ((overlap || smallGap) && joinedEnd - start <= kMaxSegmentSize && cur.isValid()
                && following.isValid()) {
                makeGrowable(cur, joinedEnd - start);
                std::uint8_t* bytes = cur.data();
                if (nextStart > end)
                    std::memset(bytes + (end - start), fillByte, static_cast<std::size_t>(nextStart - end));
                if (following.size)
                    std::memcpy(bytes + (nextStart - start), following.data(), following.size);
                cur.size = static_cast<std::uint32_t>(joinedEnd - start);
                overlapped = overlapped || overlap;
            } else if (++kept != next) {
                segments[kept] = std::move(segments[next]);
            }
        }
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Unable to allocate memory");
        allocationFailed = true;
        // Keep every segment not joined yet, so the record stays whole.
        for (; next < segments.size(); ++next) {
            if (++kept != next)
                segments[kept] = std::move(segments[next]);
        }
    }
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(kept) + 1, segments.end());
    return overlapped;
}

bool FileManager::MergeFiles(const std::vector<FileData*>& files, std::unique_ptr<FileData>& merged)
{
    try {
        std::vector<MergeFootprint> footprints;
        footprints.reserve(files.size());
        for (const FileData* file : files) {
            if (file)
                footprints.emplace_back(*file);
        }
        for (std::size_t i = 0; i < footprints.size(); ++i) {
            for (std::size_t j = i + 1; j < footprints.size(); ++j) {
                if (filesClash(footprints[i], footprints[j])) {
                    Display->logMessage(Error, L"Overlap between segments, Unable to merge files");
                    return false;
                }
            }
        }
        auto result = std::make_unique<FileData>(FileTypeRaw);
        std::size_t total = 0;
        for (const FileData* file : files)
            total += file ? file->segments.size() : 0;
        result->segments.reserve(total);
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!files[i])
                continue;
            for (SegmentData segment : files[i]->segments) {
                segment.sourceFile = static_cast<std::uint32_t>(i);
                result->segments.push_back(std::move(segment));
            }
        }
        FileSegmentsTri(result.get());
        merged = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        Display->logMessage(Error, L"Out of memory");
        return false;
    }
}
