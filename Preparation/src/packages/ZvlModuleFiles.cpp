#include "ZvlModuleFiles.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "PackageFormat.h"

int ZvlModuleFiles::count(std::uint64_t sectionSize)
{
    const std::uint64_t chunks = (sectionSize + PackageFormat::kZvlChunkSize - 1) / PackageFormat::kZvlChunkSize;
    return chunks == 0 ? 1 : static_cast<int>(chunks);
}

QString ZvlModuleFiles::path(const QString& outputPath, int index, int count)
{
    if (count == 1)
        return outputPath;
    const QFileInfo output(outputPath);
    return output.absolutePath() + QLatin1Char('/') + output.baseName() + QString::number(index) + QLatin1Char('.')
           + output.suffix();
}

int ZvlModuleFiles::moduleNumber(const QString& fileName, const QString& outputPath)
{
    const QFileInfo output(outputPath);
    // Nine digits at most: every number a run can give, and none that
    // overflows.
    static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]{0,8})$"));
    const QString head = output.baseName();
    const QString tail = QLatin1Char('.') + output.suffix();
    if (!fileName.startsWith(head) || !fileName.endsWith(tail) || fileName.size() <= head.size() + tail.size())
        return -1;
    const QString digits = fileName.mid(head.size(), fileName.size() - head.size() - tail.size());
    return number.match(digits).hasMatch() ? digits.toInt() : -1;
}

QStringList ZvlModuleFiles::furtherFiles(const QString& outputPath, int count)
{
    // A run of one module writes no numbered file: every one there is
    // another set's.
    const int written = count > 1 ? count : 0;
    const QDir folder(QFileInfo(outputPath).absolutePath());
    std::vector<std::pair<int, QString>> found;
    for (const QString& name : folder.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const int number = moduleNumber(name, outputPath);
        if (number >= written)
            found.emplace_back(number, folder.filePath(name));
    }
    std::sort(found.begin(), found.end());
    QStringList files;
    for (const auto& file : found)
        files << file.second;
    return files;
}

QString ZvlModuleFiles::furtherFilesText(const QString& outputPath, int count)
{
    const QStringList files = furtherFiles(outputPath, count);
    if (files.isEmpty())
        return QString();
    const QString folder = QFileInfo(outputPath).absolutePath();
    const QString first = QFileInfo(files.first()).fileName();
    // A loader that takes every file so named would take modules of two ELF
    // files: the user is told before the set is written, and the files,
    // which are not the run's, stay as they are.
    if (files.size() == 1)
        return QStringLiteral("The folder %1 holds 1 further file named like the modules of this set, %2, which "
                              "this run does not write: it stays beside the new set")
            .arg(folder, first);
    return QStringLiteral("The folder %1 holds %2 further files named like the modules of this set, %3 to %4, "
                          "which this run does not write: they stay beside the new set")
        .arg(folder, QString::number(files.size()), first, QFileInfo(files.last()).fileName());
}
