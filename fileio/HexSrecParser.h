// Line reader for Intel HEX and Motorola S-record text. It knows both
// syntaxes (the first record line decides which one a file uses), checks
// every record and hands what it finds to a record of callbacks: runs of
// contiguous data as start / data / finish calls, errors with their line
// number (every damage that would lose a record's bytes or move them is
// one), damage that loses no byte (text after the first record, characters
// after a record's checksum, records after the end record, a file without its
// end record or, in S-records, count record) as warnings, and the end of a
// good file.
#pragma once

#include <cstdarg>
#include <cstdint>

class QFile;

// The record being decoded. `data` points at `length` bytes that stay valid
// only during the callback.
struct FILE_ParsedData_t {
    std::uint32_t address = 0;
    std::uint8_t length = 0;
    const std::uint8_t* data = nullptr;
};

// Any callback may be null. A null startSegment, parsedData or finishSegment
// counts as success; a null parseError or parseWarning writes the text and a
// line end to standard error. A zero result of startSegment, parsedData or
// finishSegment ends the parse with failure: the callback has reported why.
// An error's `lineNumber` is the damaged line, which the line after it may
// have shown. A warning's text names its line itself; `lineNumber` is 0 for
// what concerns the whole file (a missing end record, the closing count of a
// file with more warnings than the first few, which alone are listed).
struct FILE_ParserCallback_s {
    void* userData = nullptr;
    int (*startSegment)(void* userData, std::uint32_t address) = nullptr;
    int (*parsedData)(void* userData, const FILE_ParsedData_t& record) = nullptr;
    int (*finishSegment)(void* userData, std::uint32_t address, std::uint32_t length) = nullptr;
    void (*parseError)(void* userData, std::uint32_t lineNumber, const char* format, va_list args) = nullptr;
    void (*finish)(void* userData) = nullptr;
    void (*parseWarning)(void* userData, std::uint32_t lineNumber, const char* format, va_list args) = nullptr;
};

// Reads `file` from its current position to its end. Returns true, after
// calling `finish`, when the whole file was read without error.
bool FILE_ParseFile(QFile& file, const FILE_ParserCallback_s& callbacks);
