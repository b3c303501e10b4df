#include "HexSrecParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <QFile>

namespace {

// The most characters of a line that the reader takes; a record must fit
// in them (its line end and trailing blanks need not).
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

// The byte that two characters stand for as hex digits, or -1, indexed by
// the first character's code times 256 plus the second's: one look-up per
// byte of a record.
struct HexPairTable {
    std::int16_t value[256 * 256];
};

const HexPairTable& hexPairs()
{
    static const HexPairTable* const table = [] {
        static HexPairTable t;
        for (int high = 0; high < 256; ++high) {
            for (int low = 0; low < 256; ++low) {
                const int h = kHexDigits.value[high], l = kHexDigits.value[low];
                t.value[high * 256 + low] = static_cast<std::int16_t>(h < 0 || l < 0 ? -1 : (h << 4) | l);
            }
        }
        return &t;
    }();
    return *table;
}

// Decodes `count` pairs of hex digits from `p` on into `out`, adding each
// byte to `sum`: the number of bytes decoded, fewer than `count` where a
// character that is no hex digit comes first. The line's end is one; the
// character after it is read as the second of a pair, so every line is
// followed by one readable character. The fields of a record are read so
// in one pass; only a record that fails is read again field by field, for
// the message that names the field.
unsigned decodeBytes(const char* p, std::uint8_t* out, unsigned count, unsigned& sum)
{
    const std::int16_t* const pairs = hexPairs().value;
    for (unsigned i = 0; i < count; ++i, p += 2) {
        const int value = pairs[(static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1])];
        if (value < 0)
            return i;
        out[i] = static_cast<std::uint8_t>(value);
        sum += static_cast<unsigned>(value);
    }
    return count;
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

// The first mark in [p, end) that begins a whole record of either syntax
// running to the line's end; null when there is none. A record found so in
// a line is bytes that reading from the line's start would not take.
const char* findRecord(const char* p, const char* end)
{
    for (; p < end; ++p) {
        if ((*p == ':' && isIntelHexBody(p + 1, end)) || (*p == 'S' && isSRecordBody(p + 1, end)))
            return p;
    }
    return nullptr;
}

// The UTF-8 byte order mark that editors put before a file's first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = sizeof kByteOrderMark - 1;

// Hands out the file's lines, reading the file in large chunks so that a
// line never costs a system call. A line is handed out where it lies in the
// buffer, with its line end; a line without one (the file's last) is
// followed by a zero byte, so that a field cut short by the line's end meets
// a character that is no hex digit. Of a line longer than kLineLimit
// characters the first kLineLimit are handed out, copied and closed by a
// zero byte, and the rest is passed over: the line counts once, whether it
// held more than line space beyond the limit is told beside it, and so is
// its tail, where a record that the cut would hide has to end.
class LineReader {
public:
    // A file smaller than a chunk needs a buffer of its own size only (but
    // always room for a whole cut line), and two bytes more for the zero
    // byte after the data read and the character after it.
    explicit LineReader(QFile& file)
        : file_(file),
          buffer_(static_cast<std::size_t>(
                      std::max<qint64>(std::min<qint64>(kChunkSize, file.size() + 1), 2 * kLineLimit))
                  + kAfterData)
    {
    }

    enum Result { Line, End, ReadError };

    struct Text {
        const char* begin = nullptr;
        const char* end = nullptr;
    };

    // The next line, or its first kLineLimit characters, in `line`.
    Result next(Text& line, bool& longLine)
    {
        longLine = false;
        for (;;) {
            const std::size_t available = end_ - pos_;
            const std::size_t scan = std::min(available, kLineLimit);
            const char* start = buffer_.data() + pos_;
            if (const void* lf = std::memchr(start, '\n', scan)) {
                const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
                line = {start, start + length};
                pos_ += length;
                return Line;
            }
            if (available >= kLineLimit || atEnd_) {
                if (available == 0)
                    return End;
                if (available < kLineLimit) {
                    // The file's last line, which the zero byte after the
                    // data closes.
                    line = {start, start + available};
                    pos_ += available;
                    return Line;
                }
                std::memcpy(cut_, start, kLineLimit);
                cut_[kLineLimit] = '\0';
                line = {cut_, cut_ + kLineLimit};
                tail_.clear();
                tailEnd_ = 0;
                lineSpace_ = 0;
                passed_ = 0;
                keepTail(start, kLineLimit);
                pos_ += kLineLimit;
                return passRestOfLine(longLine) ? Line : ReadError;
            }
            if (!fill())
                return ReadError;
        }
    }

    // Of the line last cut: its last characters before the line space that
    // ends it (at most kTailLimit), and how many characters stand before
    // them in the line.
    Text tail() const { return {tail_.data(), tail_.data() + tail_.size()}; }
    std::uint64_t tailOffset() const { return tailEnd_ - tail_.size(); }

    // A record takes at most 1 + 2 * 260 characters, with its mark.
    static constexpr std::size_t kTailLimit = 1024;

private:
    // Passes over what is left of a line that filled kLineLimit characters.
    bool passRestOfLine(bool& longLine)
    {
        for (;;) {
            const char* start = buffer_.data() + pos_;
            const std::size_t available = end_ - pos_;
            const void* lf = std::memchr(start, '\n', available);
            const std::size_t taken =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : available;
            if (!onlyLineSpace(start, start + taken))
                longLine = true;
            keepTail(start, taken);
            pos_ += taken;
            if (lf || atEnd_)
                return true;
            if (!fill())
                return false;
        }
    }

    // Adds the next `length` characters of a long line to what is kept of
    // its tail. Line space is kept only where other characters follow it,
    // and as blanks; a run of it longer than the tail leaves nothing before
    // it that a record could use.
    void keepTail(const char* text, std::size_t length)
    {
        const char* last = text + length;
        while (last != text && isLineSpace(last[-1]))
            --last;
        if (last != text) {
            if (lineSpace_ >= kTailLimit) {
                tail_.clear();
                lineSpace_ = kTailLimit;
            }
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(last - text), kTailLimit);
            if (kept == kTailLimit)
                tail_.clear();
            tail_.append(static_cast<std::size_t>(lineSpace_), ' ');
            tail_.append(last - kept, last);
            if (tail_.size() > kTailLimit)
                tail_.erase(0, tail_.size() - kTailLimit);
            tailEnd_ = passed_ + static_cast<std::uint64_t>(last - text);
            lineSpace_ = 0;
        }
        lineSpace_ += static_cast<std::uint64_t>(text + length - last);
        passed_ += length;
    }

    // Keeps what is left of the buffer and reads more behind it.
    bool fill()
    {
        const std::size_t available = end_ - pos_;
        std::memmove(buffer_.data(), buffer_.data() + pos_, available);
        pos_ = 0;
        end_ = available;
        const qint64 got =
            file_.read(buffer_.data() + end_, static_cast<qint64>(buffer_.size() - kAfterData - end_));
        if (got < 0)
            return false;
        if (got == 0)
            atEnd_ = true;
        end_ += static_cast<std::size_t>(got);
        buffer_[end_] = '\0';
        return true;
    }

    static constexpr std::size_t kAfterData = 2;

    QFile& file_;
    // Zero bytes after the data read.
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    char cut_[kLineLimit + kAfterData] = {};
    std::string tail_;
    // Characters of the cut line passed so far, the position after its
    // last character that is no line space, and the line space after it.
    std::uint64_t passed_ = 0;
    std::uint64_t tailEnd_ = 0;
    std::uint64_t lineSpace_ = 0;
};

bool isSDataType(char typeDigit)
{
    return typeDigit >= '1' && typeDigit <= '3';
}

// The length of the address field of an S-record type.
unsigned sAddressLength(char typeDigit)
{
    switch (typeDigit) {
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 2;
    }
}

std::uint64_t bigEndian(const std::uint8_t* bytes, unsigned length)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The one rule of both syntaxes: a line that holds record bytes which the
// callbacks would not get, or would get at another address, ends the
// parse with an error naming the line. Text that holds no record (blank
// lines, text before the first record, a byte order mark at the file's
// start, blanks after a checksum, line ends of either kind) is read as
// before; damage that loses nothing is told as a warning.
class Parser {
public:
    explicit Parser(const FILE_ParserCallback_s& callbacks) : callbacks_(callbacks) {}

    bool parseFile(QFile& file)
    {
        LineReader reader(file);
        for (;;) {
            LineReader::Text line;
            const LineReader::Result result = reader.next(line, lineTooLong_);
            if (result == LineReader::End)
                break;
            ++lineNumber_;
            if (result == LineReader::ReadError)
                return Err("unable to read the file");
            lineBegin_ = line.begin;
            lineEnd_ = line.end;
            if (lineTooLong_) {
                tail_ = reader.tail();
                tailOffset_ = reader.tailOffset();
            }
            const char* start = line.begin;
            if (lineNumber_ == 1 && line.end - line.begin >= std::ptrdiff_t(kByteOrderMarkLength)
                && std::memcmp(start, kByteOrderMark, kByteOrderMarkLength) == 0)
                start += kByteOrderMarkLength;
            if (!parseLine(start))
                return false;
        }
        if (runOpen_ && !Flush())
            return false;
        // A file cut at a line end reads as a whole one, but for its last
        // records: objcopy always ends a file with its end record, and
        // srec_cat an S-record file with its count, but writes an S7, S8 or
        // S9 end record only for a start address.
        if (dataBytes_ != 0 && !closed_) {
            if (intelHexMode_)
                WarnAt(0, "the file ends without its end record; it may be cut");
            else
                WarnAt(0, "the file ends without its count or end record; it may be cut");
        }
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
        const bool sRecord = line[0] == 'S' && !intelHexMode_;
        const bool intelHex = line[0] == ':' && !sRecordMode_;
        if (!sRecord && !intelHex)
            return parseOtherLine(line);
        if (lineTooLong_)
            return Err("the line is longer than the %u characters that the reader takes", unsigned(kLineLimit));
        followsEnd_ = endLine_ != 0;
        if (followsEnd_) {
            Warn("line %u is a record after the end record of line %u; it was read", unsigned(lineNumber_),
                 unsigned(endLine_));
            endLine_ = 0;
        }
        if (sRecord) {
            sRecordMode_ = true;
            return parseSRecord(line);
        }
        intelHexMode_ = true;
        return parseIntelHex(line);
    }

    // A line that does not start with the mark of the file's syntax (or,
    // before the first record, of either). Text before the first record is
    // skipped, and in Intel HEX blank lines and, with a warning, other text
    // after it; but a record behind other characters, or one whose mark was
    // damaged, is not text: an extended address record lost so would move
    // every later byte. Of a line too long to be read whole, its tail is
    // searched, where such a record would end.
    bool parseOtherLine(const char* line)
    {
        if (lineTooLong_ && sRecordMode_)
            return Err("the line is longer than the %u characters that the reader takes", unsigned(kLineLimit));
        const char* begin = line;
        const char* end = lineEnd_;
        std::uint64_t before = 0;
        if (lineTooLong_) {
            // Counted from where `line` starts, after the byte order mark.
            const auto skipped = static_cast<std::uint64_t>(line - lineBegin_);
            begin = tail_.begin + (tailOffset_ < skipped ? skipped - tailOffset_ : 0);
            end = std::max(begin, tail_.end);
            before = tailOffset_ > skipped ? tailOffset_ - skipped : 0;
        }
        const bool wholeLine = before == 0;
        if (const char* mark = findRecord(wholeLine ? begin + 1 : begin, end))
            return Err("the record does not start the line: %llu other characters stand before its '%c'",
                       static_cast<unsigned long long>(before + static_cast<std::uint64_t>(mark - begin)), *mark);
        if (wholeLine && isRecordWithoutItsMark(begin, end))
            return Err("the line is a record whose first character is damaged");
        if (sRecordMode_)
            return Err("doesn't start with an 'S'");
        if (intelHexMode_ && !onlyLineSpace(line, lineEnd_))
            Warn("line %u is not a record; it was skipped", unsigned(lineNumber_));
        return true;
    }

    bool parseSRecord(const char* line)
    {
        const char typeDigit = line[1];
        if (typeDigit < '0' || typeDigit > '9') {
            if (line + 1 == lineEnd_)
                return Err("expecting digit (0-9), found the end of the line");
            if (typeDigit == '\0')
                return Err("expecting digit (0-9), found a zero byte");
            return Err("expecting digit (0-9), found: '%c'", typeDigit);
        }
        const char* p = line + 2;
        std::uint8_t count = 0;
        if (!GetByte(p, "count", count))
            return false;
        // The address and data bytes, then the checksum.
        std::uint8_t* bytes = sBytes_[current_];
        unsigned sum = count;
        std::uint8_t checksum = 0;
        if (count == 0) {
            if (!GetByte(p, "checksum", checksum))
                return false;
        } else {
            if (decodeBytes(p, bytes, count, sum) != count)
                return sRecordFieldError(p, count);
            p += 2 * count;
            checksum = bytes[count - 1];
            sum -= checksum;
        }
        const std::uint8_t expected = static_cast<std::uint8_t>(~sum);
        if (checksum != expected)
            return Err("found checksum 0x%02x, expecting 0x%02x", checksum, expected);
        if (!checkTypeDigit(typeDigit, count, bytes) || !handleSRecord(typeDigit, count, bytes) || !checkLineEnd(p))
            return false;
        previous_ = {typeDigit, count, bytes, lineNumber_, previousIsHeader(typeDigit, count, bytes)};
        current_ ^= 1;
        return true;
    }

    // Names the field after the count that holds a character that is no
    // hex digit.
    bool sRecordFieldError(const char* p, unsigned count)
    {
        std::uint8_t byte = 0;
        for (unsigned i = 1; i < count; ++i) {
            if (!GetByte(p, "data", byte))
                return false;
        }
        GetByte(p, "checksum", byte);
        return false;
    }

    // A header in its place: the file's first record, or the first after
    // an end or count record (files joined one after the other), with the
    // address field of zeros that headers carry.
    bool previousIsHeader(char typeDigit, std::uint8_t count, const std::uint8_t* bytes) const
    {
        return typeDigit == '0' && (previous_.typeDigit == 0 || previous_.typeDigit == '5' || followsEnd_)
            && count >= 3 && bytes[0] == 0 && bytes[1] == 0;
    }

    // The checksum does not cover an S-record's type digit. A data record
    // whose digit was damaged loses its bytes (read as a header, count or
    // start record) or moves them (read with another address length); read
    // with the address length of the data record before it, its bytes then
    // continue that record, or, read with the length of the one after it,
    // run up to that one. But a file may change its address length between
    // records, and srec_cat gives each record the shortest field that holds
    // its address: where a run ends at an address equal to the upper bytes
    // of the next region's start, that record read with the other length
    // continues the run too. The digit is not a proof either way, so a
    // record is refused only where, as written, it also breaks the order
    // that the other reading keeps: a header amid the data, or data that
    // go back below where that neighbour's run reached. Otherwise it is
    // read as written.
    bool checkTypeDigit(char typeDigit, std::uint8_t count, const std::uint8_t* bytes)
    {
        const Record& before = previous_;
        if (before.typeDigit == 0 || before.typeDigit == typeDigit || typeDigit > '3' || before.typeDigit > '3')
            return true;
        if (isSDataType(before.typeDigit)) {
            const unsigned length = sAddressLength(before.typeDigit);
            const std::uint64_t runEnd = dataEnd(before.typeDigit, before.count, before.bytes);
            if (before.count > length + 1 && count > length + 1 && bigEndian(bytes, length) == runEnd
                && (typeDigit == '0' || bigEndian(bytes, sAddressLength(typeDigit)) < runEnd))
                return Err("read as S%c, the record continues the data of line %u: its type digit is damaged",
                           before.typeDigit, unsigned(before.line));
        }
        if (isSDataType(typeDigit) && !before.header) {
            const unsigned length = sAddressLength(typeDigit);
            const std::uint64_t address = bigEndian(bytes, length);
            if (before.count > length + 1 && count >= length + 1
                && bigEndian(before.bytes, length) + (before.count - length - 1) == address
                && (before.typeDigit == '0' || address < dataEnd(before.typeDigit, before.count, before.bytes)))
                return ErrAt(before.line,
                             "read as S%c, the record runs up to the data of line %u: its type digit is damaged",
                             typeDigit, unsigned(lineNumber_));
        }
        return true;
    }

    // One past the last address of a data record as written.
    static std::uint64_t dataEnd(char typeDigit, std::uint8_t count, const std::uint8_t* bytes)
    {
        const unsigned length = sAddressLength(typeDigit);
        return bigEndian(bytes, length) + (count - length - 1);
    }

    bool handleSRecord(char typeDigit, std::uint8_t count, const std::uint8_t* bytes)
    {
        switch (typeDigit) {
        case '1':
        case '2':
        case '3': {
            const unsigned addressLength = sAddressLength(typeDigit);
            if (count < addressLength + 1)
                return Err("count 0x%02x is too small for an S%c record", count, typeDigit);
            ++blockRecords_;
            ++recordsSinceHeader_;
            blockStarted_ = true;
            return ParsedData(bigEndian(bytes, addressLength), bytes + addressLength,
                              static_cast<std::uint8_t>(count - addressLength - 1));
        }
        case '4':
        case '6':
            return Err("Unrecognized S-Record: S%c", typeDigit);
        case '5':
            if (count > 3)
                return Err("an S5 record holds its 2-byte count alone: count 0x%02x where 0x03 belongs", count);
            closed_ = true;
            if (count < 3)
                Warn("line %u is an S5 record without its record count", unsigned(lineNumber_));
            else if (!checkCount((unsigned(bytes[0]) << 8) | bytes[1]))
                return false;
            startBlock();
            return !runOpen_ || Flush();
        case '7':
        case '8':
        case '9': {
            const unsigned addressLength = sAddressLength(typeDigit);
            if (count != addressLength + 1)
                return Err("an S%c record holds its %u-byte address alone: count 0x%02x where 0x%02x belongs",
                           typeDigit, addressLength, count, addressLength + 1);
            startBlock();
            return endOfFile();
        }
        default:
            // A header closes the run and is read. After its block's first
            // record it stands amid the data, where a file joined behind
            // one that ended without a count or end record starts.
            if (blockStarted_) {
                if (laterHeaders_ < 2)
                    ++laterHeaders_;
                headerLine_ = lineNumber_;
                recordsSinceHeader_ = 0;
            }
            blockStarted_ = true;
            return !runOpen_ || Flush();
        }
    }

    // An S5 record counts the S1, S2 and S3 records of its block (16 bits):
    // those since the file's start or the last count or end record, so
    // that each of several files joined one after the other counts its
    // own. Where a header stands amid the data (after the block's first
    // record), the file joined there may follow one without a count: its
    // S5 counts the records after that header. A record lost on the way
    // shows in either count. So does a data record whose type digit was
    // damaged into a header's, lost from both: where the block holds one
    // header after its first record and the count would take it in, the
    // message names it (the count alone cannot tell it from a header
    // beside a lost record).
    bool checkCount(unsigned counted)
    {
        const unsigned read = blockRecords_ & 0xFFFFu;
        if (counted == read || (laterHeaders_ != 0 && counted == (recordsSinceHeader_ & 0xFFFFu)))
            return true;
        if (laterHeaders_ == 1 && counted == ((blockRecords_ + 1) & 0xFFFFu))
            return Err("the S5 record counts %u data records where %u were read; read as one, the header of line %u "
                       "would make up the difference: its type digit may be damaged",
                       counted, read, unsigned(headerLine_));
        return Err("the S5 record counts %u data records where %u were read", counted, read);
    }

    // A count or end record closes the block whose data records an S5
    // record counts.
    void startBlock()
    {
        blockRecords_ = 0;
        blockStarted_ = false;
        laterHeaders_ = 0;
        recordsSinceHeader_ = 0;
    }

    bool endOfFile()
    {
        closed_ = true;
        endLine_ = lineNumber_;
        return !runOpen_ || Flush();
    }

    // The count, the address, the record type, the data and the checksum.
    bool parseIntelHex(const char* line)
    {
        const char* p = line + 1;
        std::uint8_t count = 0;
        if (!GetByte(p, "count", count))
            return false;
        // record_ holds the address, the type, the data and the checksum.
        const unsigned length = count + 4u;
        unsigned sum = count;
        if (decodeBytes(p, record_, length, sum) != length)
            return intelHexFieldError(p, count);
        p += 2 * length;
        const std::uint8_t checksum = record_[length - 1];
        if (static_cast<std::uint8_t>(sum) != 0)
            return Err("found checksum 0x%02x, expecting 0x%02x", checksum,
                       static_cast<std::uint8_t>(checksum - sum));
        return handleIntelHex(record_[2], count, record_[0], record_[1]) && checkLineEnd(p);
    }

    // Names the first field after the count that holds a character that is
    // no hex digit.
    bool intelHexFieldError(const char* p, unsigned count)
    {
        std::uint8_t byte = 0;
        if (!GetByte(p, "addr", byte) || !GetByte(p, "addr", byte) || !GetByte(p, "recType", byte))
            return false;
        for (unsigned i = 0; i < count; ++i) {
            if (!GetByte(p, "data", byte))
                return false;
        }
        GetByte(p, "checksum", byte);
        return false;
    }

    bool handleIntelHex(std::uint8_t recordType, std::uint8_t count, std::uint8_t addressHigh,
                        std::uint8_t addressLow)
    {
        const std::uint8_t* data = record_ + 3;
        switch (recordType) {
        case 0x00:
            return ParsedData(std::uint64_t(segmentBase_) + linearBase_
                                  + ((std::uint32_t(addressHigh) << 8) | addressLow),
                              data, count);
        case 0x01:
            if (count != 0)
                return Err("the end record carries %u data bytes", unsigned(count));
            // Records after it are another file's, joined behind this one:
            // they load at the addresses their own records give, and a file
            // below 64 KiB carries no address record at all.
            segmentBase_ = 0;
            linearBase_ = 0;
            return endOfFile();
        case 0x02:
            if (!needData(recordType, count, 2))
                return false;
            segmentBase_ = ((std::uint32_t(data[0]) << 8) + data[1]) * 16;
            return true;
        case 0x03:
            // Its start address is not used, but a data record whose type
            // byte was damaged into 03 would lose its bytes.
            return needData(recordType, count, 4);
        case 0x04:
            if (!needData(recordType, count, 2))
                return false;
            linearBase_ = ((std::uint32_t(data[0]) << 8) + data[1]) << 16;
            return true;
        case 0x05:
            if (!needData(recordType, count, 4))
                return false;
            startLinearAddress_ = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16)
                | (std::uint32_t(data[2]) << 8) | data[3];
            return true;
        default:
            return Err("Unrecognized record type: %d", recordType);
        }
    }

    // Address and start records carry a fixed number of data bytes. A
    // shorter record is refused rather than read past its end; a longer one
    // is a data record whose type byte was damaged with its checksum still
    // matching, whose bytes would be lost (and for 02 and 04 every later
    // byte moved).
    bool needData(std::uint8_t recordType, std::uint8_t count, unsigned required)
    {
        if (count < required)
            return Err("record type %02d needs %u data bytes, found %u", recordType, required, unsigned(count));
        if (count > required)
            return Err("record type %02d carries %u data bytes where %u belong", recordType, unsigned(count),
                       required);
        return true;
    }

    // What follows a record's checksum up to the line end. A hex digit
    // right after it means that the record's text runs on past what its
    // count takes: a digit inserted, or lost from its count, leaves the
    // record read with shifted bytes whose checksum may still match. A
    // record there is the next line's, whose line end was damaged or lost,
    // and its bytes would be missing. Other text is told and passed over.
    bool checkLineEnd(const char* p)
    {
        if ((p + 1 == lineEnd_ && *p == '\n') || onlyLineSpace(p, lineEnd_))
            return true;
        if (kHexDigits.value[static_cast<unsigned char>(*p)] >= 0)
            return Err("hex digits follow the record's checksum: the record is longer than its count");
        if (findRecord(p, lineEnd_))
            return Err("another record follows the record's checksum on the same line");
        Warn("line %u has characters after the record's checksum; they were ignored", unsigned(lineNumber_));
        return true;
    }

    bool GetByte(const char*& p, const char* field, std::uint8_t& value)
    {
        const int high = kHexDigits.value[static_cast<unsigned char>(p[0])];
        if (high < 0)
            return notHexDigit(p, field);
        const int low = kHexDigits.value[static_cast<unsigned char>(p[1])];
        if (low < 0)
            return notHexDigit(p + 1, field);
        value = static_cast<std::uint8_t>((high << 4) | low);
        p += 2;
        return true;
    }

    // A zero byte would end the message where it is printed: the end of a
    // line without a line end, and a zero byte in the line, are named.
    __attribute__((noinline, cold)) bool notHexDigit(const char* p, const char* field)
    {
        if (p == lineEnd_)
            return Err("parsing %s, expecting hex digit, found the end of the line", field);
        if (*p == '\0')
            return Err("parsing %s, expecting hex digit, found a zero byte", field);
        return Err("parsing %s, expecting hex digit, found '%c'", field, *p);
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
        dataBytes_ += length;
        return true;
    }

    bool Flush()
    {
        runOpen_ = false;
        return !callbacks_.finishSegment
            || callbacks_.finishSegment(callbacks_.userData, runStart_, static_cast<std::uint32_t>(runLength_));
    }

    // Reports an error of the current line; always false.
    bool Err(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vreport(callbacks_.parseError, lineNumber_, format, args);
        va_end(args);
        return false;
    }

    // The same for an earlier line, found damaged by the current one.
    bool ErrAt(std::uint32_t lineNumber, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        vreport(callbacks_.parseError, lineNumber, format, args);
        va_end(args);
        return false;
    }

    // Reports damage of the current line that loses no byte, the first few
    // of a file one by one.
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vwarn(lineNumber_, format, args);
        va_end(args);
    }

    // The same for the file as a whole (line 0).
    void WarnAt(std::uint32_t lineNumber, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        va_list args;
        va_start(args, format);
        vwarn(lineNumber, format, args);
        va_end(args);
    }

    void vwarn(std::uint32_t lineNumber, const char* format, va_list args)
    {
        if (warnings_ < std::numeric_limits<std::uint32_t>::max())
            ++warnings_;
        if (warnings_ <= kListedWarnings)
            vreport(callbacks_.parseWarning, lineNumber, format, args);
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

    // The S-record read last, for the type-digit check of the next one.
    struct Record {
        char typeDigit = 0; // 0 before the first record
        std::uint8_t count = 0;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t line = 0;
        bool header = false;
    };

    const FILE_ParserCallback_s& callbacks_;
    std::uint32_t lineNumber_ = 0;
    // The current line's first character, and one past its last.
    const char* lineBegin_ = nullptr;
    const char* lineEnd_ = nullptr;
    // Whether the current line holds more than line space past kLineLimit,
    // and then its tail.
    bool lineTooLong_ = false;
    LineReader::Text tail_;
    std::uint64_t tailOffset_ = 0;
    std::uint32_t warnings_ = 0;
    // S1, S2 and S3 records of the current block, for its S5 count;
    // whether the block holds a record yet; the headers after its first
    // record (none, one, or more), the line of the last and the data
    // records read since it.
    std::uint32_t blockRecords_ = 0;
    bool blockStarted_ = false;
    std::uint32_t laterHeaders_ = 0;
    std::uint32_t headerLine_ = 0;
    std::uint32_t recordsSinceHeader_ = 0;
    std::uint64_t dataBytes_ = 0;
    // The line of the last end record while no record has followed it.
    std::uint32_t endLine_ = 0;
    // Whether the current record is the first after an end record.
    bool followsEnd_ = false;
    // Whether an end record, or in S-records a count record, was read.
    bool closed_ = false;
    bool sRecordMode_ = false;
    bool intelHexMode_ = false;
    // An Intel HEX record's bytes after its count: 2 address bytes, the
    // type, up to 255 data bytes and the checksum.
    std::uint8_t record_[2 + 1 + 255 + 1] = {};
    // The bytes of the current S-record and of the one before it, in turn.
    std::uint8_t sBytes_[2][256] = {};
    int current_ = 0;
    Record previous_;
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
