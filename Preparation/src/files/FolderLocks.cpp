/*
 * Takes an exclusive flock on each of a list of folders and keeps their descriptors in `held_`
 * until `release`. Folders are told apart by device and inode, skipped if seen twice or already
 * held, and locked in the order of that pair. Two runs with overlapping lists therefore take their
 * shared folders in the same order and cannot each wait on the other. A folder held by another run
 * is met by giving up at once (Wait::No), by the installed waiter polling through `tryLock`, or by
 * a blocking wait that logs a warning. Giving up releases every lock this object holds.
 */
#include "FolderLocks.h"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DisplayMng.h"
#include "TerminationRequests.h"

namespace {

struct Opened {
    QString name;
    dev_t device;
    ino_t inode;
    int fd;
};

// The process's waiter; empty for the blocking wait.
FolderLocks::Waiter& installedWaiter()
{
    static FolderLocks::Waiter waiter;
    return waiter;
}

} // namespace

void FolderLocks::setWaiter(Waiter waiter)
{
    installedWaiter() = std::move(waiter);
}

bool FolderLocks::acquire(const QStringList& folders, Wait wait, QString* busy)
{
    // Each folder opened once, by identity, whatever its name.
    std::vector<Opened> opened;
    for (const QString& folder : folders) {
        // A folder that cannot be opened is not a failure; it is written without a lock.
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        const bool known = ::fstat(fd, &info) == 0;
        const auto same = [&info](const Opened& other) {
            return other.device == info.st_dev && other.inode == info.st_ino;
        };
        // An already held folder is skipped because flock locks belong to each open descriptor: a
        // second descriptor of this process on the same folder would wait on its own lock.
        if (!known || std::any_of(opened.begin(), opened.end(), same)
            || std::any_of(held_.begin(), held_.end(), [&info](const Held& other) {
                   return other.device == info.st_dev && other.inode == info.st_ino;
               })) {
            ::close(fd);
            continue;
        }
        opened.push_back({folder, info.st_dev, info.st_ino, fd});
    }
    std::sort(opened.begin(), opened.end(), [](const Opened& a, const Opened& b) {
        return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
    });

    // Closes opened[from..]; those before `from` are either in `held_`, closed by `release`, or
    // were closed already.
    const auto closeFrom = [&opened](std::size_t from) {
        for (std::size_t i = from; i < opened.size(); ++i)
            ::close(opened[i].fd);
    };
    for (std::size_t i = 0; i < opened.size(); ++i) {
        const Opened& folder = opened[i];
        int locked = ::flock(folder.fd, LOCK_EX | LOCK_NB);
        if (locked != 0 && errno == EWOULDBLOCK) {
            if (wait == Wait::No) {
                if (busy)
                    *busy = folder.name;
                closeFrom(i);
                release();
                return false;
            }
            // A copy: the waiter handles the program's events meanwhile,
            // which may install another one.
            const Waiter waiter = installedWaiter();
            if (waiter) {
                // Any answer but "held by another run" ends the wait; a
                // folder without locks is then written as below.
                bool over = false;
                const auto tryLock = [&locked, &over, &folder] {
                    locked = ::flock(folder.fd, LOCK_EX | LOCK_NB);
                    // EINTR keeps the wait going; any other error ends it with `locked` non-zero,
                    // which leads to the lockless branch below.
                    over = locked == 0 || (errno != EWOULDBLOCK && errno != EINTR);
                    return over;
                };
                if (!waiter(folder.name, tryLock) || !over) {
                    // A pending request to end the program gives EINTR, any other end of the wait
                    // ECANCELED. errno is set only after `release`, whose close calls may change
                    // it.
                    const int reason = TerminationRequests::pending() != 0 ? EINTR : ECANCELED;
                    if (busy)
                        *busy = folder.name;
                    closeFrom(i);
                    release();
                    errno = reason;
                    return false;
                }
            } else {
                const QByteArray utf8 = folder.name.toUtf8();
                DisplayMng::getInstance()->logMessage(Warning, L"Waiting for another run writing into the folder %s",
                                                      utf8.constData());
                do
                    locked = ::flock(folder.fd, LOCK_EX);
                while (locked != 0 && errno == EINTR && TerminationRequests::pending() == 0);
            }
        }
        // `locked` is still non-zero after an error other than EWOULDBLOCK, or after a wait cut
        // short by a request to end the program.
        if (locked != 0) {
            if (TerminationRequests::pending() != 0) {
                closeFrom(i);
                release();
                errno = EINTR;
                return false;
            }
            // No lock to be had on this file system: written all the same.
            ::close(folder.fd);
            continue;
        }
        held_.push_back({folder.device, folder.inode, folder.fd});
    }
    return true;
}

void FolderLocks::release()
{
    // Closes the locks of earlier `acquire` calls too, not just those of the last one.
    for (const Held& held : held_)
        ::close(held.fd);
    held_.clear();
}
