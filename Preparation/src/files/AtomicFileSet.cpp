#include "AtomicFileSet.h"

#include <cerrno>
#include <cstdio>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Result = AtomicFileWriter::Result;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// An exclusive advisory lock on every folder a set writes into, held while
// the set's files take their places.
//
// The lock is flock(2) on the folder itself, opened read-only: the targets
// may not exist yet, and a rename puts a new file in a target's place, so a
// lock on a target would guard a file that is no longer the target; a lock
// file of its own would be one more file beside the outputs, left behind by
// a killed run and racing its own removal. A folder's lock leaves nothing
// on disk and the kernel drops it when the process ends, however it ends.
// Folders are locked in the order of their names, so two runs that write
// into some of the same folders never wait for each other in a circle.
// Where a folder cannot be locked (a network file system without flock on
// folders) the set is still written; only two runs at once may then mix.
class FolderLocks {
public:
    explicit FolderLocks(QStringList folders)
    {
        folders.sort();
        folders.removeDuplicates();
        for (const QString& folder : folders) {
            const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            int locked = -1;
            do
                locked = ::flock(fd, LOCK_EX);
            while (locked != 0 && errno == EINTR);
            if (locked != 0) {
                ::close(fd);
                continue;
            }
            fds_.push_back(fd);
        }
    }
    ~FolderLocks()
    {
        for (const int fd : fds_)
            ::close(fd);
    }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    std::vector<int> fds_;
};

} // namespace

void AtomicFileSet::add(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    AtomicFileWriter::Options options;
    options.permissions = permissions;
    files_.push_back({path, {bytes}, options});
}

void AtomicFileSet::add(const QString& path, const std::vector<QByteArray>& parts,
                        const AtomicFileWriter::Options& options)
{
    files_.push_back({path, parts, options});
}

namespace {

// Puts the finished `temporary` in the place of `target`. With `keep`, an
// old target stays kept aside under a hidden name, which goes to `aside`
// (empty when there was no old target). False with errno set, and then
// `target` is as it was.
bool takePlace(const QString& temporary, const QString& target, bool keep, QString& aside,
               const std::function<QString()>& hiddenName)
{
    aside.clear();
    const QByteArray from = encoded(temporary);
    const QByteArray to = encoded(target);
    if (!keep)
        return std::rename(from.constData(), to.constData()) == 0;
    // One step where the file system offers it: the old file then bears the
    // temporary file's name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        aside = temporary;
        return true;
    }
    if (errno == ENOENT)
        return std::rename(from.constData(), to.constData()) == 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // Without the exchange, a hard link to the old file keeps it.
    QString name;
    int linked = -1;
    for (int attempt = 0; attempt < 16 && linked != 0; ++attempt) {
        name = hiddenName();
        linked = ::link(to.constData(), encoded(name).constData());
        if (linked != 0 && errno != EEXIST)
            break;
    }
    if (linked == 0) {
        if (std::rename(from.constData(), to.constData()) == 0) {
            aside = name;
            return true;
        }
        const int error = errno;
        ::unlink(encoded(name).constData());
        errno = error;
        return false;
    }
    if (errno == ENOENT)
        return std::rename(from.constData(), to.constData()) == 0;
    if (errno == EEXIST)
        return false;
    // Nor hard links (a FAT stick): the old file moves aside under the
    // hidden name and comes back when the new one cannot take its place.
    if (std::rename(to.constData(), encoded(name).constData()) != 0)
        return false;
    if (std::rename(from.constData(), to.constData()) == 0) {
        aside = name;
        return true;
    }
    const int error = errno;
    std::rename(encoded(name).constData(), to.constData());
    errno = error;
    return false;
}

} // namespace

AtomicFileWriter::Result AtomicFileSet::write(int* failedIndex, const Start& start)
{
    if (failedIndex)
        *failedIndex = -1;
    std::vector<AtomicFileWriter::Prepared> prepared(files_.size());
    const auto removeTemporaries = [&prepared] {
        for (AtomicFileWriter::Prepared& file : prepared) {
            if (!file.temporary.isEmpty())
                ::unlink(encoded(file.temporary).constData());
            file.temporary.clear();
        }
    };
    const auto failAt = [&](std::size_t index, Result result) {
        removeTemporaries();
        if (failedIndex)
            *failedIndex = static_cast<int>(index);
        return result;
    };

    // Every file finished and checked before any target is touched.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (start)
            start(static_cast<int>(i));
        const Result result = AtomicFileWriter::prepare(files_[i].path, files_[i].parts, files_[i].options, prepared[i]);
        if (result != Result::Written)
            return failAt(i, result);
    }

    QStringList folders;
    for (const AtomicFileWriter::Prepared& file : prepared)
        folders << QFileInfo(file.target).absolutePath();
    const FolderLocks locks(folders);

    // The old version of each target stays aside until the last file is in
    // place; the last one needs none, as nothing can fail after it.
    std::vector<QString> aside(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const bool keep = i + 1 < files_.size();
        const QString target = prepared[i].target;
        if (takePlace(prepared[i].temporary, target, keep, aside[i],
                      [&target] { return AtomicFileWriter::hiddenNameBeside(target); })) {
            prepared[i].temporary.clear();
            continue;
        }
        AtomicFileWriter::recordFailure(errno);
        // Back to the state before the run, the latest first. An old
        // version that cannot be put back stays under its hidden name:
        // nothing is lost.
        for (std::size_t j = i; j-- > 0;) {
            const QByteArray placed = encoded(prepared[j].target);
            if (aside[j].isEmpty())
                ::unlink(placed.constData());
            else
                std::rename(encoded(aside[j]).constData(), placed.constData());
        }
        return failAt(i, Result::ReplaceFailed);
    }
    for (const QString& old : aside) {
        if (!old.isEmpty())
            ::unlink(encoded(old).constData());
    }
    return Result::Written;
}

QString AtomicFileSet::namedFile(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

bool AtomicFileSet::sameFile(const QString& a, const QString& b)
{
    if (namedFile(a) == namedFile(b))
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(encoded(a).constData(), &first) == 0 && ::stat(encoded(b).constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

int AtomicFileSet::firstRepeatedFile(const QStringList& paths)
{
    for (int i = 1; i < paths.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (sameFile(paths[j], paths[i]))
                return i;
        }
    }
    return -1;
}
