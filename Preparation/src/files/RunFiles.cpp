#include "RunFiles.h"

#include <QFileInfo>
#include <QHash>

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
    // The path is resolved once, and each file of the run once.
    const QString named = AtomicFileSet::namedFile(path);
    for (const File& file : files_) {
        if (AtomicFileSet::namedFile(file.path) == named)
            return &file;
    }
    return nullptr;
}

bool RunFiles::clash(File& writtenFile, File& other) const
{
    // Each file is resolved once and looked up in hashes, so that a run of
    // hundreds of files (a ZVL run's modules) costs as many look-ups, not
    // one per pair. A written file is held against every file read first,
    // then against the files written before it.
    std::vector<QString> named;
    named.reserve(files_.size());
    QHash<QString, std::size_t> read;
    for (const File& file : files_) {
        named.push_back(AtomicFileSet::namedFile(file.path));
        if (!file.written && !read.contains(named.back()))
            read.insert(named.back(), named.size() - 1);
    }
    QHash<QString, std::size_t> writtenBefore;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!files_[i].written)
            continue;
        auto found = read.constFind(named[i]);
        if (found == read.constEnd()) {
            found = writtenBefore.constFind(named[i]);
            if (found == writtenBefore.constEnd()) {
                writtenBefore.insert(named[i], i);
                continue;
            }
        }
        writtenFile = files_[i];
        other = files_[found.value()];
        return true;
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

bool RunFiles::firstRefusal(const QStringList& ownFolders, Refusal& refusal) const
{
    const QString clash = clashText();
    if (!clash.isEmpty()) {
        refusal = Refusal{Refusal::Kind::Clash, QString(), QString(), clash};
        return true;
    }
    std::vector<const File*> outputs;
    for (const File& file : files_) {
        if (file.written && !ownFolders.contains(file.path))
            outputs.push_back(&file);
    }
    // Every folder in an output's place first, then every missing folder,
    // so that a run with both is told of the folder.
    for (const File* file : outputs) {
        if (QFileInfo(file->path).isDir()) {
            refusal = Refusal{Refusal::Kind::Folder, file->path, file->role, QString()};
            return true;
        }
    }
    for (const File* file : outputs) {
        if (!QFileInfo(QFileInfo(file->path).absolutePath()).isDir()) {
            refusal = Refusal{Refusal::Kind::MissingFolder, file->path, file->role, QString()};
            return true;
        }
    }
    return false;
}
