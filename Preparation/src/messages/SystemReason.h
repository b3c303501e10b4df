// The system's reason for an error number, as every message of the programs
// says it.
#pragma once

#include <QString>

// strerror's text for `error` in the language of the locale the program took
// from its environment at start (QCoreApplication sets it from LANG, LC_ALL,
// LC_MESSAGES), English under the C locale or where the user's locale is not
// installed. Every message that names a system's reason takes it from here,
// so that no line says one reason in English and the next in the user's
// language (Qt's qt_error_string keeps four reasons in English).
QString systemReason(int error);
