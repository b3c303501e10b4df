// Rules that every command applies to its option entries.
#pragma once

#include <QString>

#include "ConsoleSink.h"

// True when the entry's option is the short or the long form.
inline bool is(const QString& option, const char* shortForm, const char* longForm)
{
    return option == QLatin1String(shortForm) || option == QLatin1String(longForm);
}

// Prints the repeat note the second and later times an option is met.
inline void noteRepeat(bool& seen, const wchar_t* text)
{
    if (seen)
        coloringMng->logMessage(Warning, text);
    seen = true;
}
