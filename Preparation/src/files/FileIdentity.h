// Which file a name holds: its device and inode, and what a rename keeps of
// it (size and modification time). The intent record notes it for every
// file a run makes or keeps aside; a kept-aside old file is known again by
// it after any number of renames. An inode of 0 is no file. Of a folder the
// record notes too what tells it from another folder of the same device and
// inode numbers (`ofFolder`).
#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // The change time, 0 where it was not noted. It moves with a rename, a
    // link, a chmod to the same mode, an extended attribute: records of the
    // format before the content digests used it, and equality leaves it out.
    qint64 changedNs = 0;
    // Of a folder (`ofFolder`), 0 where its file system gives none: its
    // birth time, and its file system's identity (statfs' f_fsid, its first
    // word the low half). A second disk made alike in the same slot gives
    // its folders the same device and inode numbers; these tell them apart
    // where the file system gives them. Equality leaves them out.
    qint64 bornNs = 0;
    quint64 fileSystem = 0;

    bool present() const { return inode != 0; }
    bool operator==(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
    // Device and inode alike: two names of one file.
    bool sameInode(const FileIdentity& other) const
    {
        return present() && other.present() && device == other.device && inode == other.inode;
    }

    // The identity of the file `fd` is open on, or of what `path` names (a
    // link itself, never what it leads to); none when it names nothing.
    static FileIdentity ofOpen(int fd);
    static FileIdentity at(const QString& path);
    // What `path` leads to, links followed (a folder).
    static FileIdentity through(const QString& path);
    // The folder `path` leads to (links followed), its birth time and its
    // file system's identity read from the same open folder.
    static FileIdentity ofFolder(const QString& path);
};
