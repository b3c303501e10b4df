#include "KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;

} // namespace

BioPtr createKeyFile(const char* path, KeyFileKind kind)
{
    if (!path)
        return nullptr;
    struct stat status {};
    if (::stat(path, &status) == 0) {
        const mode_t writable = kind == KeyFileKind::Private ? kOwnerReadWrite : (status.st_mode & 07777) | S_IWUSR;
        ::chmod(path, writable);
    }
    const mode_t createMode = kind == KeyFileKind::Private ? kOwnerReadWrite : 0666;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
    if (fd < 0)
        return nullptr;
    // The file may have existed with wider permissions (or been replaced
    // between the check and the open): restrict it before any byte of the
    // key reaches it.
    if (kind == KeyFileKind::Private && ::fchmod(fd, kOwnerReadWrite) != 0) {
        ::close(fd);
        return nullptr;
    }
    BioPtr bio(BIO_new_fd(fd, BIO_CLOSE));
    if (!bio)
        ::close(fd);
    return bio;
}

void finishKeyFile(const char* path, KeyFileKind kind)
{
    if (path)
        ::chmod(path, kind == KeyFileKind::Private ? S_IRUSR : (S_IRUSR | S_IRGRP | S_IROTH));
}
