// The programs in the user's own language. They take the C library's locale
// from LANG at start (so the system's reasons come in the user's language)
// and Qt takes its own locale from it too (whose digits are not ASCII in
// every language); what they write and name must not depend on either: the
// package's bytes, the time stamps of the log file, the name of a key's
// backup. One table of languages over those behaviours; a language whose
// locale is not installed here is skipped with the reason.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <locale.h>

#include "CliHarness.h"
#include "OtherUser.h"
#include "UserLocale.h"

namespace {

struct Language {
    const char* locale;  // LANG of the runs
    // The C library's reason for ENOENT in that language; empty where the
    // locale need not be installed (Qt's own locale data is built in).
    QString noSuchFile;
};

void PrintTo(const Language& l, std::ostream* out)
{
    *out << l.locale;
}

const Language kLanguages[] = {
    {"C", "No such file or directory"},
    {"de_DE.UTF-8", "Datei oder Verzeichnis nicht gefunden"},
    {"tr_TR.UTF-8", QStringLiteral("Böyle bir dosya ya da dizin yok")},
    // Qt writes Arabic-Indic digits for this locale, with or without the C
    // library's locale installed.
    {"ar_EG.UTF-8", QString()},
};

// The variables that stand above LANG, or beside it, in a user's
// environment.
const QStringList kOtherLocaleVariables{"LC_ALL",     "LC_CTYPE",   "LC_MESSAGES", "LC_NUMERIC",
                                        "LC_TIME",    "LC_COLLATE", "LANGUAGE"};

class UserLanguage : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(state.isValid());
        if (!GetParam().noSuchFile.isEmpty() && QLatin1String(GetParam().locale) != QLatin1String("C")) {
            const QString missing = UserLocale::missing(QLatin1String(GetParam().locale));
            if (!missing.isEmpty())
                GTEST_SKIP() << missing.toStdString();
        }
        for (const char* name : {"firmware.hex", "key.bin", "nonce.bin", "option-bytes.csv"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLON_EXAMPLES "/") + name, path(name)));
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    CliOptions in(const QString& locale) const
    {
        CliOptions options;
        options.unset = kOtherLocaleVariables;
        options.set = QStringList{QStringLiteral("LANG=") + locale, QStringLiteral("XDG_STATE_HOME=") + state.path()};
        return options;
    }

    CliRun kpv(const QString& output, const QString& locale, const QStringList& extra = {}) const
    {
        return runCli(QStringList{"-kpv", "-fir", "firmware.hex", "-k", "key.bin", "-n", "nonce.bin", "-v", "1", "-ob",
                                  "option-bytes.csv", "-o", output}
                          + extra,
                      folder.path(), in(locale));
    }

    QTemporaryDir folder{OtherUser::scratchTemplate()};
    QTemporaryDir state;
};

// The package is the C locale's, byte for byte, and every line of the log
// file begins with its time in ASCII digits.
TEST_P(UserLanguage, PackageAndLogAreTheSameInEveryLanguage)
{
    const CliRun plain = kpv("c.kpv", "C");
    ASSERT_EQ(plain.exitCode, 0) << plain.rawOutput.constData();
    const CliRun r = kpv("out.kpv", QLatin1String(GetParam().locale), {"-l", "run.log"});
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    EXPECT_TRUE(r.hasLine("KPV generation SUCCESS")) << r.rawOutput.constData();
    EXPECT_EQ(readWhole(path("out.kpv")), readWhole(path("c.kpv")));

    const QStringList log = QString::fromUtf8(readWhole(path("run.log"))).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(log.isEmpty());
    const QRegularExpression stamp(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} "));
    for (const QString& line : log)
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
}

// A file that cannot be written is named with the system's reason in the
// user's language.
TEST_P(UserLanguage, ReasonInTheUsersLanguage)
{
    QString reason = GetParam().noSuchFile;
    if (reason.isEmpty()) {
        const locale_t own = newlocale(LC_ALL_MASK, GetParam().locale, static_cast<locale_t>(0));
        const locale_t used = own != static_cast<locale_t>(0) ? own : newlocale(LC_ALL_MASK, "C", own);
        reason = QString::fromUtf8(strerror_l(ENOENT, used));
        freelocale(used);
    }
    const CliRun r = kpv("missing/out.kpv", QLatin1String(GetParam().locale));
    EXPECT_EQ(r.exitCode, 1) << r.rawOutput.constData();
    EXPECT_TRUE(r.hasLine("Error: Failed to create output file missing/out.kpv: " + reason + "; nothing was written"))
        << r.rawOutput.constData();
}

// A key pair regenerated as the ULK page does keeps the old key under a
// name with the time in ASCII digits.
TEST_P(UserLanguage, KeyBackupIsNamedInAsciiDigits)
{
    const QString key = path("key.pem");
    ASSERT_TRUE(writeWhole(key, "old private key\n"));
    CliOptions options = in(QLatin1String(GetParam().locale));
    options.program = QStringLiteral(QUILLON_KEY_REGENERATION_RUN);
    const CliRun r = runCli({QStringLiteral(QUILLON_IMGTOOL_STANDIN), key, "ecdsa-p256"}, folder.path(), options);
    ASSERT_EQ(r.exitCode, 0) << r.rawOutput.constData() << r.errorOutput.constData();
    const QStringList backups = QDir(folder.path()).entryList({"key.pem_*"}, QDir::Files);
    ASSERT_EQ(backups.size(), 1) << backups.join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^key\\.pem_[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{2}"
                                                  "\\.bak$"))
                    .match(backups.first())
                    .hasMatch())
        << backups.first().toStdString();
    EXPECT_EQ(readWhole(folder.path() + "/" + backups.first()), QByteArray("old private key\n"));
}

INSTANTIATE_TEST_SUITE_P(Languages, UserLanguage, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             return QString::fromLatin1(info.param.locale)
                                 .remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")))
                                 .toStdString();
                         });

} // namespace
