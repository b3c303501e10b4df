#include "AtomicFileSet.h"

#include <QFile>
#include <QFileInfo>

void AtomicFileSet::add(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    files_.push_back({path, bytes, permissions});
}

AtomicFileWriter::Result AtomicFileSet::write(int* failedIndex, const Start& start)
{
    if (failedIndex)
        *failedIndex = -1;
    return writeFrom(0, failedIndex, start);
}

AtomicFileWriter::Result AtomicFileSet::writeFrom(std::size_t index, int* failedIndex, const Start& start)
{
    if (index == files_.size())
        return AtomicFileWriter::Result::Written;
    const File& file = files_[index];
    if (start)
        start(static_cast<int>(index));
    // The later files are written from inside this file's check, while this
    // one waits finished beside its target; their failure refuses it.
    AtomicFileWriter::Result later = AtomicFileWriter::Result::Written;
    bool laterRan = false;
    const AtomicFileWriter::Result own = AtomicFileWriter::write(file.path, file.bytes, [&](const QString&) {
        laterRan = true;
        later = writeFrom(index + 1, failedIndex, start);
        return later == AtomicFileWriter::Result::Written;
    }, file.permissions);
    if (own == AtomicFileWriter::Result::Written)
        return own;
    if (laterRan && later != AtomicFileWriter::Result::Written)
        return later;
    // This file failed on its own: after the later ones took their places
    // when it could not take its own, they go again.
    if (laterRan) {
        for (std::size_t next = index + 1; next < files_.size(); ++next)
            QFile::remove(files_[next].path);
    }
    if (failedIndex)
        *failedIndex = static_cast<int>(index);
    return own;
}

QString AtomicFileSet::namedFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

int AtomicFileSet::firstRepeatedFile(const QStringList& paths)
{
    QStringList named;
    for (int i = 0; i < paths.size(); ++i) {
        const QString target = namedFile(paths[i]);
        if (named.contains(target))
            return i;
        named << target;
    }
    return -1;
}
