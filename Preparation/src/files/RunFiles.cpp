#include "RunFiles.h"

#include "AtomicFileSet.h"

void RunFiles::read(const QString& path, const QString& role)
{
    if (!path.isEmpty())
        files_.push_back({path, role, false});
}

void RunFiles::written(const QString& path, const QString& role)
{
    if (!path.isEmpty())
        files_.push_back({path, role, true});
}

void RunFiles::add(const RunFiles& other)
{
    files_.insert(files_.end(), other.files_.begin(), other.files_.end());
}

const RunFiles::File* RunFiles::find(const QString& path) const
{
    for (const File& file : files_) {
        if (AtomicFileSet::sameFile(path, file.path))
            return &file;
    }
    return nullptr;
}

bool RunFiles::clash(File& writtenFile, File& other) const
{
    // Each written file against every file read, then against the files
    // written before it.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i].written)
            continue;
        for (const bool againstWritten : {false, true}) {
            for (std::size_t j = 0; j < (againstWritten ? i : files_.size()); ++j) {
                if (files_[j].written != againstWritten || !AtomicFileSet::sameFile(files_[i].path, files_[j].path))
                    continue;
                writtenFile = files_[i];
                other = files_[j];
                return true;
            }
        }
    }
    return false;
}

QString RunFiles::clashText(bool otherPath) const
{
    File writtenFile;
    File other;
    if (!clash(writtenFile, other))
        return QString();
    const QString text =
        QStringLiteral("The %1 %2 names the same file as the %3").arg(writtenFile.role, writtenFile.path, other.role);
    return otherPath ? text + QLatin1Char(' ') + other.path : text;
}
