// The settings file's reader (SettingsFileText::Reader) against Qt's own INI
// reader: the input is the text of "Settings.ini", read by both, and every
// key that Qt's reader finds is looked up in both, in the same order,
// directly and through its group. The two must give the same answer to
// each lookup (found or not, the value and its type); a difference aborts.
//
// Where the reader differs from Qt's on purpose, nothing is compared:
// - a value in Qt's data-stream notation ("@Variant(...)",
//   "@DateTime(...)") is left out by the reader; Qt's reader would decode
//   it through its data stream, which trusts the counts in the bytes and
//   may reserve gigabytes for a damaged one, so an input holding one (as
//   the reader counts them) is not given to Qt at all;
// - the lines the reader counts as malformed are counted over the whole
//   text, while Qt reports them only for the sections it read, and not for
//   a byte order mark alone on its line: only "Qt saw damage, so the reader
//   saw some" is checked;
// - a key that is empty once its slashes are dropped is not looked up: Qt
//   answers it inconsistently (contains() finds an entry of an empty key,
//   value() refuses the key with a warning), and the program never asks
//   one.
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include "FuzzSupport.h"
#include "SettingsFileText.h"

namespace {

[[noreturn]] void differ(const QString& what, const QString& key, const QVariant& ours, const QVariant& qts)
{
    QString text;
    QDebug(&text) << what << key << "reader:" << ours << "Qt:" << qts;
    std::fprintf(stderr, "settings reader differs from QSettings: %s\n", qPrintable(text));
    std::abort();
}

// The same value, of the same type; lists element by element, so that a
// list of values compares each value's type too.
bool same(const QVariant& a, const QVariant& b)
{
    if (a.userType() != b.userType() || a.isValid() != b.isValid())
        return false;
    if (a.userType() == QMetaType::QVariantList) {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i]))
                return false;
        return true;
    }
    return a == b;
}

bool emptyKey(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).isEmpty();
}

void compare(SettingsFileText::Reader& ours, QSettings& qts, const QString& key)
{
    if (emptyKey(key))
        return;
    const bool found = ours.contains(key);
    if (found != qts.contains(key))
        differ(QStringLiteral("contains"), key, found, qts.contains(key));
    const QVariant mine = ours.value(key);
    const QVariant theirs = qts.value(key);
    if (!same(mine, theirs))
        differ(QStringLiteral("value"), key, mine, theirs);
}

int inputNumber = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // QSettings wants an application object for its defaults; a plain
    // core one does.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        // The reader alone holds a few copies of the text (its sections,
        // their values as texts and lists) whatever the text holds.
        fuzz::HeapBound bound(size, 128, 4 * fuzz::kMiB);
        SettingsFileText::Reader probe(text);
        if (probe.dropped() > 0)
            return 0;
    }

    // Qt keeps a parsed file per name for the process and reads it again
    // only when it changed: every input gets names of its own. Two copies,
    // one to list the keys, one whose lookups come in the reader's order
    // (Qt's reader, like ours, takes a section in at the first lookup that
    // reaches it, so the order of lookups is part of the answer).
    ++inputNumber;
    const QString listed = fuzz::writeInput(QStringLiteral("listed-%1.ini").arg(inputNumber), data, size);
    const QString looked = fuzz::writeInput(QStringLiteral("looked-%1.ini").arg(inputNumber), data, size);
    {
        QSettings lister(listed, QSettings::IniFormat);
        const QStringList keys = lister.allKeys();
        QSettings qts(looked, QSettings::IniFormat);
        SettingsFileText::Reader ours(text);
        // The keys the program itself reads, then every key of the file,
        // each directly and, when it has one, under its first group.
        QStringList lookups{QStringLiteral("Window/size"), QStringLiteral("Options/Generate settings file"),
                            QStringLiteral("general"), QStringLiteral("x")};
        lookups += keys;
        for (const QString& key : lookups) {
            compare(ours, qts, key);
            const int slash = key.indexOf(QLatin1Char('/'));
            if (slash <= 0 || emptyKey(key.left(slash)))
                continue;
            ours.beginGroup(key.left(slash));
            qts.beginGroup(key.left(slash));
            compare(ours, qts, key.mid(slash + 1));
            ours.endGroup();
            qts.endGroup();
        }
        // The lister read every section.
        if (lister.status() == QSettings::FormatError && ours.malformed() == 0 && !text.startsWith("\xef\xbb\xbf"))
            differ(QStringLiteral("damage"), QString(), ours.malformed(), static_cast<int>(lister.status()));
    }
    QFile::remove(listed);
    QFile::remove(looked);
    return 0;
}
