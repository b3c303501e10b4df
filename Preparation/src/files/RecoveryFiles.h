// What the recovery of a stopped run (RunRecovery) looks at and moves: what
// a name holds, and the moves and removals that never replace or remove a
// file other than the one they were meant for. Each is one system call or
// a few, checked where it acts; nothing here decides what should be done.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "FileIdentity.h"
#include "RecordText.h"
#include "RunRecovery.h"

class RecoveryFiles {
public:
    using Identity = FileIdentity;

    // The highest n of "<target>.old-n" (or ".saved-n") tried.
    static constexpr int kVisibleNames = 100;

    static QByteArray encoded(const QString& path);
    // The folder of a record's absolute path, as the record spells it, and
    // the name in it.
    static QString folderOf(const QString& path);
    static QString nameOf(const QString& path);

    // The device, inode, size and modification time that a record noted:
    // version 1 noted inodes alone, and its device is 0.
    static bool sameNoted(const Identity& now, const Identity& noted);
    static bool sameInode(const Identity& a, const Identity& b);

    // Whether a look or read that failed with `error` leaves what the name
    // holds unknown: a reason of the start's own (too many open files, no
    // memory, an I/O error, no access), not one that tells what is there
    // (nothing, a link, no regular file).
    static bool notKnown(int error);

    // The identity of the regular file `path` names (not following a link);
    // none for nothing or anything else (`other` then tells which, and
    // `error` the errno of a look that failed for a reason of notKnown).
    static Identity regularAt(const QString& path, bool* other = nullptr, int* links = nullptr, int* error = nullptr);
    // What `path` holds in words, for a target the run never reached:
    // "nothing", "a folder", "a symbolic link", "a FIFO", "a file" ...
    static QString kindAt(const QString& path);

    // What one place's names hold now (RunRecovery::Seen), each file of the
    // new or the old file's size read for its digest.
    static RunRecovery::Seen seenOf(const RecordText::Place& place);

    // Removes the hidden file `path` that a record names, only while it is
    // the regular file of one name the record noted (`identity`), this
    // user's, and no run holds it (a live run keeps a lock on each of its
    // temporary files).
    static bool removeUnheld(const QString& path, const Identity& identity);
    // Removes `path` when it still is the file `identity` names.
    static bool removeIfSame(const QString& path, const Identity& identity);

    // The file system cannot exchange or refuse to replace (errno).
    static bool noExchange(int error);
    // Moves `from` to `to` only where `to` names nothing: RENAME_NOREPLACE; a
    // hard link, which never replaces either, where the file system has no
    // such flag; and where it has neither (FAT), a rename once `to` is seen
    // free. False with errno set (EEXIST when something is there).
    static bool moveWithoutReplacing(const QString& from, const QString& to);
    // Moves the hidden `file` to a visible name beside `target` that no file
    // has ("<target>.<suffix>", "<target>.<suffix>-2", ...); the name, or
    // empty with `why` set when it could not be moved.
    static QString moveToVisible(const QString& file, const QString& target, const QString& suffix, QString& why);
    // The visible names ".old", ".old-2", ... beside the place's target that
    // hold its old file: a recovery that was itself stopped may have moved
    // some already.
    static QStringList alreadyInView(const RecordText::Place& place);

    // Whether `path` holds the run's new file of `place`: the run's bytes
    // (its size first, then the XXH3-128) where the record noted them; in
    // the formats before, the identity the decision found in the target.
    // `error` gets the errno when the file could not be looked at or read
    // for a reason of notKnown, and the answer is then no answer.
    static bool isRunsFile(const QString& path, const RecordText::Place& place, const Identity& seenNew,
                           int* error = nullptr);
    // Whether `path` holds the old file of `place`: its identity, or its
    // bytes where the record noted them; `error` as above.
    static bool isOldFile(const QString& path, const RecordText::Place& place, int* error = nullptr);
    // The place's hidden name that holds no file, of its two, `besides`
    // aside; empty when both do.
    static QString freeHiddenName(const RecordText::Place& place, const QString& besides = QString());

    // A file or a tool's folder as a line names it (RecoveryWords::sized),
    // with its size, a folder's that of the files in it; -1 where the start
    // did not find it. Two are the same where their paths are.
    struct Sized {
        QString path;
        qint64 bytes = -1;
        bool folder = false;
        bool operator==(const Sized& other) const { return path == other.path; }
    };
    // Each regular file of `paths` that is still there.
    static QList<Sized> stillThere(const QStringList& paths);
    // Each folder of `paths` that is still there.
    static QList<Sized> foldersThere(const QStringList& paths);
    // Each hidden file of a target's form beside `targets` that is not in
    // `named` and that no run holds; the same for each tool's hidden folder
    // of a target's form.
    static QList<Sized> hiddenBeside(const QStringList& targets, const QSet<QString>& named);
};
