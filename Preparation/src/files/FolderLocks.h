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
#pragma once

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

    // Locks every folder of `folders`. False, with nothing locked, when a
    // request to end the program came while waiting, or with Wait::No when
    // another run holds one of them; `busy` then names that folder.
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
