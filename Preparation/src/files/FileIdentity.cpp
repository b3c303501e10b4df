#include "FileIdentity.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Fills a FileIdentity from stat results; each lookup returns a default identity (inode 0, so
// `present()` is false) when the path is empty or the call fails. `ofOpen`, `at` and `through`
// differ only in what they ask about: an open descriptor, the name itself (lstat), or what the
// name leads to (stat).
FileIdentity identityOf(const struct stat& info)
{
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    // Nanoseconds since the epoch: tv_sec 2 and tv_nsec 5 give 2000000005.
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

} // namespace

FileIdentity FileIdentity::ofOpen(int fd)
{
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 ? identityOf(info) : FileIdentity();
}

FileIdentity FileIdentity::at(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? identityOf(info)
                                                                                         : FileIdentity();
}

FileIdentity FileIdentity::through(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 ? identityOf(info)
                                                                                        : FileIdentity();
}
FileIdentity FileIdentity::ofFolder(const QString& path)
{
    // One descriptor for both looks: a disk mounted or unmounted between
    // them cannot give one folder's numbers with another's file system.
    const int fd = path.isEmpty() ? -1 : ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileIdentity();
    FileIdentity identity = ofOpen(fd);
    struct statx born {};
    // The birth time is kept only when the kernel reports STATX_BTIME in the mask; a file system
    // without it leaves 0.
    if (identity.present() && ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &born) == 0
        && (born.stx_mask & STATX_BTIME) != 0)
        identity.bornNs = qint64(born.stx_btime.tv_sec) * 1000000000 + born.stx_btime.tv_nsec;
    struct statfs system {};
    if (identity.present() && ::fstatfs(fd, &system) == 0)
        identity.fileSystem = quint64(quint32(system.f_fsid.__val[0])) | quint64(quint32(system.f_fsid.__val[1])) << 32;
    ::close(fd);
    return identity;
}
