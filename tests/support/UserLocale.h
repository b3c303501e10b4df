// The user's locale as the programs take it from the environment at start
// (LANG, LC_ALL, LC_MESSAGES, gettext's LANGUAGE): what a test expects of a
// reason the C library words, and whether a locale a test tries is there.
// Every suite's process takes the same locale (tests/support/TestMain.cpp,
// or QApplication in the Qt Test suites), so the expectation holds for a
// program the test runs and for the library's code in the test's process.
#pragma once

#include <cerrno>
#include <cstring>

#include <QString>

#include <locale.h>

namespace UserLocale {

// The environment's locale; the C locale where the environment names one
// that is not installed, as the programs fall back to it then.
inline locale_t environmentLocale()
{
    static const locale_t locale = [] {
        const locale_t own = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        return own != static_cast<locale_t>(0) ? own : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

// The system's reason for `error` as the programs say it: in the language of
// the environment's locale ("Permission denied" in English, "Keine
// Berechtigung" in German).
inline QString reason(int error)
{
    return QString::fromLocal8Bit(strerror_l(error, environmentLocale()));
}

// Why a program cannot be tried in the locale `name` of a language other
// than English (such as "de_DE.UTF-8") here, with the C library's reasons in
// that language; empty when it can.
inline QString missing(const QString& name)
{
    const locale_t locale = newlocale(LC_ALL_MASK, name.toUtf8().constData(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return QStringLiteral("the locale %1 is not installed (scripts/install-deps.sh run as root generates it)")
            .arg(name);
    const bool translated = std::strcmp(strerror_l(ENOENT, locale), "No such file or directory") != 0;
    freelocale(locale);
    if (!translated)
        return QStringLiteral("the C library speaks English in %1: its translations (the package libc-l10n) are not "
                              "installed")
            .arg(name);
    return QString();
}

} // namespace UserLocale
