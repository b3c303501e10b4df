#include "ZvlModuleFiles.h"

#include <QFileInfo>

#include "AtomicFileSet.h"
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

QString ZvlModuleFiles::repeatedFile(const QString& elfPath, const QString& outputPath, int count,
                                     const QString& clearPath)
{
    QStringList files = {elfPath};
    for (int i = 0; i < count; ++i)
        files << path(outputPath, i, count);
    files << clearPath;
    const int repeated = AtomicFileSet::firstRepeatedFile(files);
    return repeated < 0 ? QString() : files[repeated];
}
