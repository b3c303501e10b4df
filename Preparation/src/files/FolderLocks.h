// An exclusive advisory lock on every folder a set writes into, held while
// the set's files take their places, and while the next start puts back the
// set of a run that was killed.
//
// The lock is flock(2) on the folder itself, opened read-only: the targets
// may not exist yet, and a rename puts a new file in a target's place, so a
// lock on a target would guard a file that is no longer the target; a lock
// file of its own would be one more file beside the outputs, left behind by
// a killed run and racing its own removal. A folder's lock leaves nothing
// on disk and the kernel drops it when the process ends, however it ends.
//
// A folder is locked once per device and inode, whatever names lead to it:
// two spellings of one folder ("out" and a link to it) would otherwise make
// a run wait for its own lock. Folders are locked in the order of their
// device and inode, so two runs that write into some of the same folders
// never wait for each other in a circle. Where a folder cannot be locked (a
// network file system without flock on folders) the set is still written;
// only two runs at once may then mix.
//
// A run that finds a folder held by another run waits for it. Without a
// waiter it says so in one line and blocks until the folder is free or a
// request to end the program comes. A program with an event loop installs
// a waiter instead (`setWaiter`), so that its window stays answerable and
// its user may give the wait up.
#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include <sys/types.h>

class FolderLocks {
public:
    enum class Wait {
        Yes,  // a folder another run holds is waited for, which is said once
        No,   // a folder another run holds ends the attempt at once
    };

    FolderLocks() = default;
    ~FolderLocks() { release(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

    // Waits for `folder`, which another run holds, in place of the blocking
    // wait. `tryLock` takes the folder's lock when it is free and then
    // returns true. The waiter returns true once `tryLock` did, false when
    // the wait is given up (by the user, or as the program was asked to
    // end).
    using Waiter = std::function<bool(const QString& folder, const std::function<bool()>& tryLock)>;
    // Installs the process-wide waiter; an empty one brings the blocking
    // wait back.
    static void setWaiter(Waiter waiter);

    // Locks every folder of `folders`. False, with nothing locked, when
    // the wait ended without the lock (errno EINTR: a request to end the
    // program; ECANCELED: the waiter gave it up), or with Wait::No when
    // another run holds one of them; `busy` then names that folder (the
    // folder waited for, too, when the wait ended without the lock).
    bool acquire(const QStringList& folders, Wait wait = Wait::Yes, QString* busy = nullptr);
    // Releases every lock held.
    void release();

private:
    struct Held {
        dev_t device;
        ino_t inode;
        int fd;
    };
    std::vector<Held> held_;
};
