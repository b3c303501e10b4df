#include "HiddenNames.h"

#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// The longest file name most file systems take (NAME_MAX).
constexpr int kLongestName = 255;
// ".~" before the letters.
constexpr int kFileTail = 2 + HiddenNames::kFileLetters;

// ".<name>" shortened so that a file's hidden name fits in NAME_MAX. Only
// names of at most NAME_MAX bytes are shortened, so the loop is bounded.
QString fileStem(QString fileName)
{
    if (QFile::encodeName(fileName).size() > kLongestName)
        return QString();
    while (!fileName.isEmpty() && QFile::encodeName(fileName).size() + 1 + kFileTail > kLongestName)
        fileName.chop(1);
    return QLatin1Char('.') + fileName;
}

bool lettersOnly(const QStringRef& tail)
{
    for (const QChar c : tail) {
        if (c.unicode() == 0 || c.unicode() > 0x7F || !std::strchr(HiddenNames::kAlphabet, c.toLatin1()))
            return false;
    }
    return true;
}

// The folder part of `target` made absolute, with its final slash.
QString folderWithSlash(const QString& absolute)
{
    return absolute.left(absolute.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

constexpr char HiddenNames::kAlphabet[];

QString HiddenNames::randomLetters(int count)
{
    QString letters;
    for (int i = 0; i < count; ++i)
        letters += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    return letters;
}

QString HiddenNames::fileBeside(const QString& target)
{
    // Beside the target as its path spells its folder, so that a record's
    // names compare with their target's as written.
    const QString absolute = QFileInfo(target).absoluteFilePath();
    const QString name = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
    return folderWithSlash(absolute) + fileStem(name) + QStringLiteral(".~") + randomLetters(kFileLetters);
}

QString HiddenNames::folderBeside(const QString& target)
{
    const QString absolute = QFileInfo(target).absoluteFilePath();
    const QString name = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
    return folderWithSlash(absolute) + QLatin1Char('.') + name + QStringLiteral(".~") + randomLetters(kFolderLetters);
}

bool HiddenNames::isFileOf(const QString& entry, const QString& targetName)
{
    const QString stem = fileStem(targetName);
    if (stem.isEmpty() || entry.size() != stem.size() + kFileTail || !entry.startsWith(stem)
        || entry.midRef(stem.size(), 2) != QLatin1String(".~"))
        return false;
    return lettersOnly(entry.midRef(stem.size() + 2));
}

bool HiddenNames::isFolderOf(const QString& entry, const QString& targetName)
{
    const int stemSize = 1 + targetName.size() + 2;
    if (entry.size() != stemSize + kFolderLetters || !entry.startsWith(QLatin1Char('.'))
        || entry.midRef(1, targetName.size()) != targetName || entry.midRef(1 + targetName.size(), 2) != QLatin1String(".~"))
        return false;
    return lettersOnly(entry.midRef(stemSize));
}
