#include "DisplayMng.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <locale.h>
#include <memory>
#include <string>

#include <QFile>

namespace {

// Wide formatting converts `%s` arguments with the thread's LC_CTYPE; under
// the "C" locale any non-ASCII UTF-8 byte makes the whole call fail. The
// manager formats under a UTF-8 locale of its own, so neither the
// environment nor a later setlocale() (QCoreApplication calls one) matters.
locale_t utf8Locale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return loc;
}

class ScopedThreadLocale {
public:
    explicit ScopedThreadLocale(locale_t loc) : previous_(loc ? uselocale(loc) : static_cast<locale_t>(nullptr)) {}
    ~ScopedThreadLocale()
    {
        if (previous_)
            uselocale(previous_);
    }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

private:
    locale_t previous_;
};

} // namespace

DisplayMng* DisplayMng::getInstance()
{
    static DisplayMng instance;
    return &instance;
}

DisplayMng::~DisplayMng()
{
    if (logOpen && logFile) {
        std::fclose(logFile);
        logFile = nullptr;
    }
}

void DisplayMng::logMessage(int level, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogMessage(level, format, args);
    va_end(args);
}

void DisplayMng::vlogMessage(int level, const wchar_t* format, va_list args)
{
    const wchar_t* prefix = L"";
    if (!remapLevels) {
        if (level == Warning || level == WarningAlt)
            prefix = L"Warning: ";
        else if (level == Error || level == ErrorAlt)
            prefix = L"Error: ";
    } else {
        if (level == Success) {
            level = SuccessAlt;
        } else if (level == Warning || level == Error || level == ErrorAlt) {
            level = Plain;
        } else if (level == WarningAlt) {
            prefix = L"Warning: ";
        }
    }
    if (forceVerbose)
        level = Verbose2;

    // glibc's vswprintf returns -1 when the output does not fit and leaves
    // an unspecified part of the text in the buffer, so the text is formatted
    // whole into a memory stream and cut to the first 30,719 characters.
    std::wstring formatted;
    {
        ScopedThreadLocale utf8(utf8Locale());
        wchar_t* streamBuffer = nullptr;
        std::size_t streamLength = 0;
        if (std::FILE* stream = open_wmemstream(&streamBuffer, &streamLength)) {
            std::vfwprintf(stream, format ? format : L"", args);
            std::fclose(stream);
            std::unique_ptr<wchar_t, decltype(&std::free)> owned(streamBuffer, &std::free);
            if (owned)
                formatted.assign(owned.get(), std::min(streamLength, kMessageBufferSize - 1));
        }
    }

    if (!displayCallback)
        return;
    // Many texts of the library name their level themselves ("Error: ...");
    // the prefix is not said twice.
    const std::wstring lead(prefix);
    std::wstring text = formatted.compare(0, lead.size(), lead) == 0 ? std::wstring() : lead;
    text += formatted;
    displayCallback(level, text.c_str());
}

void DisplayMng::initLogFile(const QString& path)
{
    if (logFile) {
        std::fclose(logFile);
        logFile = nullptr;
    }
    // encodeName gives the bytes the file system expects (UTF-8 here), so
    // no character of the path is lost.
    const QByteArray native = QFile::encodeName(path);
    logFile = std::fopen(native.constData(), "w+");
}

void DisplayMng::loadBar(int current, int total)
{
    if (noProgress && progressMode != 1)
        return;
    if (progressCallback)
        progressCallback(current, total);
}

void DisplayMng::InitProgressBar()
{
    if (noProgress)
        return;
    if (progressInitCallback)
        progressInitCallback(this);
}
