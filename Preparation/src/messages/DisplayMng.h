// The process-wide message manager. Every component reports through it;
// it formats the message, adds the prefix of its level and hands the text to
// the one display callback that the front end installed.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <QString>

enum MessageLevel : int {
    Plain = 0,
    Detail = 1,
    Success = 2,
    Title = 3,
    Warning = 4,
    Error = 5,
    Verbose1 = 6,
    Verbose2 = 7,
    Verbose3 = 8,
    SuccessAlt = 9,
    WarningAlt = 10,
    ErrorAlt = 11,
};

using DisplayCallback = void (*)(int level, const wchar_t* text);

class DisplayMng {
public:
    // Wide characters in the formatting buffer, terminator included.
    static constexpr std::size_t kMessageBufferSize = 30720;

    static DisplayMng* getInstance();

    // Formats `format` with the C wide printf rules and delivers it once to
    // the display callback. `%s` takes UTF-8 `char*`, `%ls` takes `wchar_t*`.
    void logMessage(int level, const wchar_t* format, ...);
    void vlogMessage(int level, const wchar_t* format, va_list args);

    // Opens (truncating) the log file at `path`, closing any earlier one.
    // Does not set `logOpen`: the front end does once it writes through it.
    void initLogFile(const QString& path);

    void loadBar(int current, int total);
    void InitProgressBar();

    bool noProgress = false;
    std::uint32_t progressMode = 0;
    std::uint32_t verbosity = 1;
    bool remapLevels = false;
    bool forceVerbose = false;
    bool logOpen = false;
    std::FILE* logFile = nullptr;
    DisplayCallback displayCallback = nullptr;
    void (*progressInitCallback)(DisplayMng*) = nullptr;
    void (*progressCallback)(int current, int total) = nullptr;

    DisplayMng(const DisplayMng&) = delete;
    DisplayMng& operator=(const DisplayMng&) = delete;

private:
    DisplayMng() = default;
    ~DisplayMng();
};
