#include "HexSrecParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <QFile>

namespace {

// A line is taken in parts of at most this many characters: a longer line
// arrives as two or more lines, each counted and parsed on its own.
constexpr std::size_t kLineLimit = 399;
constexpr std::size_t kChunkSize = std::size_t(1) << 20;
// Warnings of one file listed line by line; the rest are counted in one
// closing warning, so that a badly damaged file does not bury the user (a
// page shows each warning in a box of its own).
constexpr std::uint32_t kListedWarnings = 3;

// What may follow a record's checksum, or fill a line, without a word: the
// line end, a Windows line end's carriage return, blanks and tabs.
bool isLineSpace(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

bool onlyLineSpace(const char* p, const char* end)
{
    for (; p < end; ++p) {
        if (!isLineSpace(*p))
            return false;
    }
    return true;
}

struct HexDigitTable {
    std::int8_t value[256];
};

constexpr HexDigitTable makeHexDigitTable()
{
    HexDigitTable t{};
    for (int i = 0; i < 256; ++i)
        t.value[i] = -1;
    for (int i = 0; i < 10; ++i)
        t.value['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t.value['A' + i] = static_cast<std::int8_t>(10 + i);
        t.value['a' + i] = static_cast<std::int8_t>(10 + i);
    }
    return t;
}

constexpr HexDigitTable kHexDigits = makeHexDigitTable();

// Two hex digits from `p` on, before `end`; false, reporting nothing, when
// there are none.
bool readByte(const char*& p, const char* end, std::uint8_t& value)
{
    if (end - p < 2)
        return false;
    const int high = kHexDigits.value[static_cast<unsigned char>(p[0])];
    const int low = kHexDigits.value[static_cast<unsigned char>(p[1])];
    if (high < 0 || low < 0)
        return false;
    value = static_cast<std::uint8_t>((high << 4) | low);
    p += 2;
    return true;
}

// Whether [p, end) is what follows the ':' of a whole Intel HEX record
// with a matching checksum, then line space only.
bool isIntelHexBody(const char* p, const char* end)
{
    std::uint8_t count = 0, byte = 0;
    if (!readByte(p, end, count))
        return false;
    unsigned sum = count;
    for (unsigned i = 0; i < 3u + count; ++i) {
        if (!readByte(p, end, byte))
            return false;
        sum += byte;
    }
    return readByte(p, end, byte) && static_cast<std::uint8_t>(sum + byte) == 0 && onlyLineSpace(p, end);
}

// Whether [p, end) is what follows the 'S' of a whole S-record (type
// digit, count, bytes, matching checksum), then line space only.
bool isSRecordBody(const char* p, const char* end)
{
    if (p == end || *p < '0' || *p > '9')
        return false;
    ++p;
    std::uint8_t count = 0, byte = 0;
    if (!readByte(p, end, count) || count == 0)
        return false;
    unsigned sum = count;
    for (unsigned i = 1; i < count; ++i) {
        if (!readByte(p, end, byte))
            return false;
        sum += byte;
    }
    return readByte(p, end, byte) && byte == static_cast<std::uint8_t>(~sum) && onlyLineSpace(p, end);
}

// Whether a line that does not start a record is one whose first
// character, the ':' or the 'S', was damaged into another byte or lost:
// the rest is a whole record of either syntax whose checksum matches,
// which text that was never a record all but never is.
bool isRecordWithoutItsMark(const char* line, const char* end)
{
    return (line != end && (isIntelHexBody(line + 1, end) || isSRecordBody(line + 1, end)))
        || isIntelHexBody(line, end) || isSRecordBody(line, end);
}

// Hands out the file's lines cut as above, reading the file in
// large chunks so that a line never costs a system call.
class LineReader {
public:
    // A file smaller than a chunk needs a buffer of its own size only (but
    // always room for a whole cut line).
    explicit LineReader(QFile& file)
        : file_(file),
          buffer_(static_cast<std::size_t>(
              std::max<qint64>(std::min<qint64>(kChunkSize, file.size() + 1), 2 * kLineLimit)))
    {
    }

    enum Result { Line, End, ReadError };

    Result next(const char*& line, std::size_t& length)
    {
        for (;;) {
            const std::size_t available = end_ - pos_;
            const std::size_t scan = std::min(available, kLineLimit);
            const char* start = buffer_.data() + pos_;
            if (const void* lf = std::memchr(start, '\n', scan)) {
                length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
                line = start;
                pos_ += length;
                return Line;
            }
            if (available >= kLineLimit || atEnd_) {
                if (available == 0)
                    return End;
                length = scan;
                line = start;
                pos_ += length;
                return Line;
            }
            std::memmove(buffer_.data(), start, available);
            pos_ = 0;
            end_ = available;
            const qint64 got = file_.read(buffer_.data() + end_, static_cast<qint64>(buffer_.size() - end_));
            if (got < 0)
                return ReadError;
            if (got == 0)
                atEnd_ = true;
            end_ += static_cast<std::size_t>(got);
        }
    }

private:
    QFile& file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

class Parser {
public:
    explicit Parser(const FILE_ParserCallback_s& callbacks) : callbacks_(callbacks) {}

    bool parseFile(QFile& file)
    {
        LineReader reader(file);
        // The line is copied and closed by a zero byte, so a field cut short
        // by the line's end meets a character that is no hex digit.
        char line[kLineLimit + 1];
        for (;;) {
            const char* text = nullptr;
            std::size_t length = 0;
            const LineReader::Result result = reader.next(text, length);
            if (result == LineReader::End)
                break;
            ++lineNumber_;
            if (result == LineReader::ReadError)
                return Err("unable to read the file");
            std::memcpy(line, text, length);
            line[length] = '\0';
            lineEnd_ = line + length;
            if (!parseLine(line))
                return false;
        }
        if (runOpen_ && !Flush())
            return false;
        if (warnings_ > kListedWarnings)
            report(callbacks_.parseWarning, 0, "%u warnings in all, the first %u listed", unsigned(warnings_),
                   unsigned(kListedWarnings));
        if (callbacks_.finish)
            callbacks_.finish(callbacks_.userData);
        return true;
    }

private:
    bool parseLine(const char* line)
    {
        if (sRecordMode_)
            return parseSRecord(line);
        if (intelHexMode_) {
            if (line[0] == ':')
                return parseIntelHex(line);
            // Blank lines are allowed between records; anything else after
            // the first record is a record that lost its ':' or text that
            // does not belong, and data may be missing.
            if (isRecordWithoutItsMark(line, lineEnd_))
                warnDamagedRecord();
            else if (!onlyLineSpace(line, lineEnd_))
                Warn("line %u is not a record; it was skipped", unsigned(lineNumber_));
            return true;
        }
        if (line[0] == 'S') {
            sRecordMode_ = true;
            return parseSRecord(line);
        }
        if (line[0] == ':') {
            intelHexMode_ = true;
            return parseIntelHex(line);
        }
        // Text before the first record is skipped, but a record whose mark
        // was damaged is not text: an extended address record lost there
        // would move every later byte.
        if (isRecordWithoutItsMark(line, lineEnd_))
            warnDamagedRecord();
        return true;
    }

    void warnDamagedRecord()
    {
        Warn("line %u is a record whose first character is damaged; it was skipped", unsigned(lineNumber_));
    }

    bool parseSRecord(const char* line)
    {
        if (line[0] != 'S')
            return Err("doesn't start with an 'S'");
        const char typeDigit = line[1];
        if (typeDigit < '0' || typeDigit > '9')
            return Err("expecting digit (0-9), found: '%c'", typeDigit);
        const char* p = line + 2;
        std::uint8_t count = 0;
        if (!GetByte(p, "count", count))
            return false;
        unsigned sum = count;
        for (unsigned i = 1; i < count; ++i) {
            if (!GetByte(p, "data", record_[i - 1]))
                return false;
            sum += record_[i - 1];
        }
        std::uint8_t checksum = 0;
        if (!GetByte(p, "checksum", checksum))
            return false;
        const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
        if (checksum != expected)
            return Err("found checksum 0x%02x, expecting 0x%02x", checksum, expected);
        return handleSRecord(typeDigit, count) && checkLineEnd(p);
    }

    bool handleSRecord(char typeDigit, std::uint8_t count)
    {
        switch (typeDigit) {
        case '1':
        case '2':
        case '3': {
            const unsigned addressLength = static_cast<unsigned>(typeDigit - '0') + 1;
            if (count < addressLength + 1)
                return Err("count 0x%02x is too small for an S%c record", count, typeDigit);
            std::uint32_t address = 0;
            for (unsigned i = 0; i < addressLength; ++i)
                address = (address << 8) | record_[i];
            ++dataRecords_;
            return ParsedData(address, record_ + addressLength,
                              static_cast<std::uint8_t>(count - addressLength - 1));
        }
        case '4':
        case '6':
            return Err("Unrecognized S-Record: S%c", typeDigit);
        case '5':
            // The count of the S1/S2/S3 records before it (16 bits): a
            // record lost on the way shows here.
            if (count < 3) {
                Warn("line %u is an S5 record without its record count", unsigned(lineNumber_));
            } else {
                const unsigned counted = (unsigned(record_[0]) << 8) | record_[1];
                if (counted != (dataRecords_ & 0xFFFFu))
                    Warn("line %u is an S5 record whose count %u differs from the %u data records read",
                         unsigned(lineNumber_), counted, unsigned(dataRecords_ & 0xFFFFu));
            }
            return !runOpen_ || Flush();
        default:
            return !runOpen_ || Flush();
        }
    }

    bool parseIntelHex(const char* line)
    {
        const char* p = line + 1;
        std::uint8_t count = 0, addressHigh = 0, addressLow = 0, recordType = 0, checksum = 0;
        if (!GetByte(p, "count", count) || !GetByte(p, "addr", addressHigh) || !GetByte(p, "addr", addressLow)
            || !GetByte(p, "recType", recordType))
            return false;
        unsigned sum = count + addressHigh + addressLow + recordType;
        for (unsigned i = 0; i < count; ++i) {
            if (!GetByte(p, "data", record_[i]))
                return false;
            sum += record_[i];
        }
        if (!GetByte(p, "checksum", checksum))
            return false;
        if (static_cast<std::uint8_t>(sum + checksum) != 0)
            return Err("found checksum 0x%02x, expecting 0x%02x", checksum, static_cast<std::uint8_t>(-sum));
        return handleIntelHex(recordType, count, addressHigh, addressLow) && checkLineEnd(p);
    }

    bool handleIntelHex(std::uint8_t recordType, std::uint8_t count, std::uint8_t addressHigh,
                        std::uint8_t addressLow)
    {
        switch (recordType) {
        case 0x00:
            return ParsedData(std::uint64_t(segmentBase_) + linearBase_
                                  + ((std::uint32_t(addressHigh) << 8) | addressLow),
                              record_, count);
        case 0x01:
            return !runOpen_ || Flush();
        case 0x02:
            if (!needData(recordType, count, 2))
                return false;
            segmentBase_ = ((std::uint32_t(record_[0]) << 8) + record_[1]) * 16;
            return true;
        case 0x03:
            exactData(recordType, count, 4);
            return true;
        case 0x04:
            if (!needData(recordType, count, 2))
                return false;
            linearBase_ = ((std::uint32_t(record_[0]) << 8) + record_[1]) << 16;
            return true;
        case 0x05:
            if (!needData(recordType, count, 4))
                return false;
            startLinearAddress_ = (std::uint32_t(record_[0]) << 24) | (std::uint32_t(record_[1]) << 16)
                | (std::uint32_t(record_[2]) << 8) | record_[3];
            return true;
        default:
            return Err("Unrecognized record type: %d", recordType);
        }
    }

    // Address records carry a fixed number of data bytes; a shorter record
    // is refused rather than read past its end, a longer one read as far as
    // its value goes, with a warning.
    bool needData(std::uint8_t recordType, std::uint8_t count, unsigned required)
    {
        if (count < required)
            return Err("record type %02d needs %u data bytes, found %u", recordType, required, unsigned(count));
        exactData(recordType, count, required);
        return true;
    }

    void exactData(std::uint8_t recordType, std::uint8_t count, unsigned required)
    {
        if (count != required)
            Warn("line %u is a record of type %02d with %u data bytes where %u belong", unsigned(lineNumber_),
                 recordType, unsigned(count), required);
    }

    // What follows a record's checksum up to the line end. Anything but
    // blanks and the line end is most often the next record, whose line end
    // was damaged, and its data would be missing without a word.
    bool checkLineEnd(const char* p)
    {
        if (!onlyLineSpace(p, lineEnd_))
            Warn("line %u has characters after the record's checksum; they were ignored", unsigned(lineNumber_));
        return true;
    }

    bool GetByte(const char*& p, const char* field, std::uint8_t& value)
    {
        const int high = kHexDigits.value[static_cast<unsigned char>(p[0])];
        if (high < 0)
            return Err("parsing %s, expecting hex digit, found '%c'", field, p[0]);
        const int low = kHexDigits.value[static_cast<unsigned char>(p[1])];
        if (low < 0)
            return Err("parsing %s, expecting hex digit, found '%c'", field, p[1]);
        value = static_cast<std::uint8_t>((high << 4) | low);
        p += 2;
        return true;
    }

    // Every maximal sequence of records with contiguous addresses, in file
    // order, is one run. Contiguity is judged in 64 bits, so a run never
    // wraps from the top of the address space to 0.
    // A record whose last byte (or, empty, whose address) lies beyond
    // 0xFFFFFFFF is refused: its data would wrap to the bottom of the
    // address space.
    bool ParsedData(std::uint64_t wideAddress, const std::uint8_t* data, std::uint8_t length)
    {
        constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();
        if (wideAddress + (length ? length - 1u : 0u) > kTop)
            return Err("data record at 0x%llX with %u bytes runs past address 0xFFFFFFFF",
                       static_cast<unsigned long long>(wideAddress), unsigned(length));
        const auto address = static_cast<std::uint32_t>(wideAddress);
        if (runOpen_
            && (std::uint64_t(runStart_) + runLength_ != address
                || runLength_ + length > std::numeric_limits<std::uint32_t>::max())
            && !Flush())
            return false;
        if (!runOpen_) {
            runOpen_ = true;
            runStart_ = address;
            runLength_ = 0;
            if (callbacks_.startSegment && !callbacks_.startSegment(callbacks_.userData, address))
                return false;
        }
        FILE_ParsedData_t record;
        record.address = address;
        record.length = length;
        record.data = data;
        if (callbacks_.parsedData && !callbacks_.parsedData(callbacks_.userData, record))
            return false;
        runLength_ += length;
        return true;
    }

    bool Flush()
    {
        runOpen_ = false;
        return !callbacks_.finishSegment
            || callbacks_.finishSegment(callbacks_.userData, runStart_, static_cast<std::uint32_t>(runLength_));
    }

    // Reports a syntax error of the current line; always false.
    bool Err(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vreport(callbacks_.parseError, lineNumber_, format, args);
        va_end(args);
        return false;
    }

    // Reports damage of the current line that the reading survives, the
    // first few of a file one by one.
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (warnings_ < std::numeric_limits<std::uint32_t>::max())
            ++warnings_;
        if (warnings_ > kListedWarnings)
            return;
        va_list args;
        va_start(args, format);
        vreport(callbacks_.parseWarning, lineNumber_, format, args);
        va_end(args);
    }

    using Sink = void (*)(void*, std::uint32_t, const char*, va_list);

    void report(Sink sink, std::uint32_t lineNumber, const char* format, ...) __attribute__((format(printf, 4, 5)))
    {
        va_list args;
        va_start(args, format);
        vreport(sink, lineNumber, format, args);
        va_end(args);
    }

    void vreport(Sink sink, std::uint32_t lineNumber, const char* format, va_list args)
    {
        if (sink) {
            sink(callbacks_.userData, lineNumber, format, args);
        } else {
            std::vfprintf(stderr, format, args);
            std::fputc('\n', stderr);
        }
    }

    const FILE_ParserCallback_s& callbacks_;
    std::uint32_t lineNumber_ = 0;
    // One past the current line's last character.
    const char* lineEnd_ = nullptr;
    std::uint32_t warnings_ = 0;
    // S1, S2 and S3 records read so far, for the S5 count.
    std::uint32_t dataRecords_ = 0;
    bool sRecordMode_ = false;
    bool intelHexMode_ = false;
    std::uint8_t record_[256] = {};
    std::uint32_t runStart_ = 0;
    std::uint64_t runLength_ = 0;
    bool runOpen_ = false;
    std::uint32_t segmentBase_ = 0;
    std::uint32_t linearBase_ = 0;
    std::uint32_t startLinearAddress_ = 0;
};

} // namespace

bool FILE_ParseFile(QFile& file, const FILE_ParserCallback_s& callbacks)
{
    Parser parser(callbacks);
    return parser.parseFile(file);
}
