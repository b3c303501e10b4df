/*
 * Removes a tool's private folder only while it is still the very folder noted, owned by this
 * user, locked by no running tool, and holding at most the one image file. It returns false and
 * leaves everything on any failed check.
 */
#include "ToolFolderRemoval.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool ToolFolderRemoval::removeToolFolder(const QString& folder, const QString& imageName, const FileIdentity& identity)
{
    const QByteArray name = QFile::encodeName(folder);
    // O_NOFOLLOW refuses a symlink at the path; every later check and the unlink go through this
    // descriptor.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // The folder of an image tool's run that ended (its run held a lock on
    // it), made by this user, holding nothing but the image it was writing.
    bool removable = identity.present() && ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && S_ISDIR(info.st_mode)
        && info.st_dev == identity.device && info.st_ino == identity.inode
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool holdsImage = false;
    if (removable) {
        const int listing = ::dup(fd);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0)
                ::close(listing);
            removable = false;
        }
        // Every entry other than the dot entries must be the image, a regular file of this user
        // with a single link; any other entry ends the loop with `removable` false.
        while (removable && dir) {
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const QByteArray entryName(entry->d_name);
            if (entryName == "." || entryName == "..")
                continue;
            struct stat image {};
            removable = entryName == QFile::encodeName(imageName)
                && ::fstatat(fd, entry->d_name, &image, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(image.st_mode)
                && image.st_uid == ::geteuid() && image.st_nlink == 1;
            holdsImage = removable;
        }
        if (dir)
            ::closedir(dir);
    }
    // An empty folder skips the unlink and goes straight to rmdir.
    if (removable && holdsImage)
        removable = ::unlinkat(fd, QFile::encodeName(imageName).constData(), 0) == 0;
    ::close(fd);
    // Closing the descriptor drops the lock; rmdir by path then removes the emptied folder.
    return removable && ::rmdir(name.constData()) == 0;
}
