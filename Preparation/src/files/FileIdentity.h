// Which file a name holds: its device and inode, and what a rename keeps of
// it (size and modification time). The intent record notes it for every
// file a run makes or keeps aside; a kept-aside old file is known again by
// it after any number of renames. An inode of 0 is no file.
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
};
