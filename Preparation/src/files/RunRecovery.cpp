#include "RunRecovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "ContentDigest.h"
#include "DisplayMng.h"
#include "FolderLocks.h"
#include "HiddenNames.h"
#include "RecordStore.h"
#include "ToolFolderRemoval.h"

namespace {

using Identity = FileIdentity;
using Holds = RunRecovery::Holds;
using Kept = RunRecovery::Kept;
using Outcome = RunRecovery::Outcome;
using Step = RunRecovery::Step;

// The highest n of "<target>.old-n" tried.
constexpr int kVisibleNames = 100;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The folder of a record's absolute path, as the record spells it.
QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}


// The device, inode, size and modification time that a record noted:
// version 1 noted inodes alone, and its device is 0.
bool sameNoted(const Identity& now, const Identity& noted)
{
    if (!now.present() || !noted.present())
        return false;
    if (noted.device == 0 && noted.size == 0 && noted.modifiedNs == 0)
        return now.inode == noted.inode;
    return now == noted;
}

bool sameInode(const Identity& a, const Identity& b)
{
    return a.present() && b.present() && a.device == b.device && a.inode == b.inode;
}

// The identity of the regular file `path` names (not following a link);
// none for nothing or anything else.
Identity regularAt(const QString& path, bool* other = nullptr, int* links = nullptr)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0) {
        if (other)
            *other = errno != ENOENT;
        return Identity();
    }
    if (!S_ISREG(info.st_mode)) {
        if (other)
            *other = true;
        return Identity();
    }
    if (links)
        *links = int(info.st_nlink);
    return Identity::at(path);
}

RunRecovery::Seen seenOf(const RecordText::Place& place)
{
    RunRecovery::Seen seen;
    seen.folder = Identity::through(folderOf(place.target));
    seen.target = regularAt(place.target, &seen.targetOther, &seen.targetLinks);
    seen.temporary = regularAt(place.temporary);
    seen.aside = regularAt(place.aside);
    // The size first: a file of another size is no copy of the run's bytes,
    // and a large one is read only when it may be. Either size the record
    // gives: a record whose identities were swapped by hand gives the new
    // file's size as the old one's.
    if (!place.digest.isEmpty()) {
        const auto mayBe = [&](const Identity& file) {
            return file.present() && (file.size == place.fresh.size || (place.old.present() && file.size == place.old.size));
        };
        if (mayBe(seen.target))
            seen.targetDigest = ContentDigest::ofFile(place.target);
        if (mayBe(seen.temporary))
            seen.temporaryDigest = ContentDigest::ofFile(place.temporary);
        if (mayBe(seen.aside))
            seen.asideDigest = ContentDigest::ofFile(place.aside);
    }
    return seen;
}


// Removes the hidden file `path` that a record names, only while it is the
// regular file of one name the record noted (`identity`), this user's, and
// no run holds it (a live run keeps a lock on each of its temporary files).
bool removeUnheld(const QString& path, const Identity& identity)
{
    if (!identity.present())
        return false;
    const QByteArray name = encoded(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    struct stat named {};
    bool removed = false;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() && opened.st_nlink == 1
        && opened.st_dev == identity.device && opened.st_ino == identity.inode && ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::lstat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

// Removes `path` when it still is the file `identity` names.
bool removeIfSame(const QString& path, const Identity& identity)
{
    return identity.present() && regularAt(path) == identity && ::unlink(encoded(path).constData()) == 0;
}

bool noExchange(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Moves `from` to `to` only where `to` names nothing: RENAME_NOREPLACE; a
// hard link, which never replaces either, where the file system has no such
// flag; and where it has neither (FAT), a rename once `to` is seen free.
// False with errno set (EEXIST when something is there).
bool moveWithoutReplacing(const QString& from, const QString& to)
{
    const QByteArray source = encoded(from);
    const QByteArray destination = encoded(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (!noExchange(errno))
        return false;
    if (::link(source.constData(), destination.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    struct stat info {};
    if (::lstat(destination.constData(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(source.constData(), destination.constData()) == 0;
}

// Moves the kept-aside `hidden` to a visible name beside `target` that no
// file has ("<target>.old", "<target>.old-2", ...); the name, or empty with
// `why` set when it could not be moved.
QString moveToVisible(const QString& hidden, const QString& target, QString& why)
{
    for (int n = 1; n <= kVisibleNames; ++n) {
        const QString visible = target + (n == 1 ? QStringLiteral(".old") : QStringLiteral(".old-%1").arg(n));
        if (moveWithoutReplacing(hidden, visible))
            return visible;
        if (errno != EEXIST) {
            why = reasonOf(errno);
            return QString();
        }
    }
    why = QStringLiteral("%1.old to %1.old-%2 are all taken").arg(target).arg(kVisibleNames);
    return QString();
}

// Whether `path` names the run's new file of `place`: the run's bytes (its
// size first, then the XXH3-128) where the record noted them; in the formats
// before, the identity the decision found in the target's place.
bool isRunsFile(const QString& path, const RecordText::Place& place, const Identity& seenNew)
{
    const Identity now = regularAt(path);
    if (!now.present())
        return false;
    if (place.digest.isEmpty())
        return now == seenNew;
    return now.size == place.fresh.size && ContentDigest::ofFile(path) == place.digest;
}

// How a step that takes the run's new file out of a target's place ended.
enum class Taken {
    Done,       // the run's file is out and removed; the old file (if any) is in place
    Failed,     // errno tells why; the target holds what it held
    Meanwhile,  // the target holds a file saved there meanwhile, which stays
};

// The place's hidden name that holds no file, of its two; empty when both
// do.
QString freeHiddenName(const RecordText::Place& place, const QString& besides = QString())
{
    for (const QString& name : {place.temporary, place.aside}) {
        struct stat info {};
        if (name != besides && ::lstat(encoded(name).constData(), &info) != 0 && errno == ENOENT)
            return name;
    }
    return QString();
}

// Moves what `place.target` holds to the run's own hidden name `own` and
// checks it there: the run's file stays there (true); any other goes back
// to its place, or, when something else took the place meanwhile, stays
// under `own`, which `left` then names. False with `moved` telling whether
// anything was moved (nothing was when the target held nothing).
bool moveOutAndCheck(const RecordText::Place& place, const QString& own, const Identity& seenNew, bool& moved,
                     QString& left)
{
    moved = std::rename(encoded(place.target).constData(), encoded(own).constData()) == 0;
    if (!moved)
        return false;
    if (isRunsFile(own, place, seenNew))
        return true;
    if (!moveWithoutReplacing(own, place.target))
        left = own;
    return false;
}

// Puts the kept-aside old file `kept` back in the target's place, replacing
// only the run's new file, as found in that same step: the two are
// exchanged and what came out is checked; a file saved there meanwhile is
// exchanged back. Where the file system cannot exchange, the target moves
// to the place's other hidden name, is checked there, and the old file
// takes the freed place without replacing anything that came meanwhile. A
// start stopped anywhere in this leaves the names a record tells (the run's
// file under a hidden name of the place, the old file under its own), which
// the next start goes on from. `left`: a file saved meanwhile that could
// not go back to its place and stays under a hidden name.
Taken putOldBack(const RecordText::Place& place, const QString& kept, const Identity& seenNew, QString& left)
{
    const QByteArray target = encoded(place.target);
    const QByteArray old = encoded(kept);
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::lstat(target.constData(), &info) != 0 && errno == ENOENT) {
            // Nothing in the place (a start stopped after it moved the
            // run's file out): the old file goes in, replacing nothing.
            if (moveWithoutReplacing(kept, place.target))
                return Taken::Done;
            if (errno == EEXIST)
                continue;
            return Taken::Failed;
        }
        if (::renameat2(AT_FDCWD, old.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0) {
            if (isRunsFile(kept, place, seenNew)) {
                ::unlink(old.constData());
                return Taken::Done;
            }
            if (::renameat2(AT_FDCWD, old.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0)
                return Taken::Meanwhile;
            return Taken::Failed;
        }
        if (errno == ENOENT)
            continue;
        if (!noExchange(errno))
            return Taken::Failed;
        const QString own = freeHiddenName(place, kept);
        if (own.isEmpty()) {
            errno = EEXIST;
            return Taken::Failed;
        }
        bool moved = false;
        if (!moveOutAndCheck(place, own, seenNew, moved, left)) {
            if (!moved && errno == ENOENT)
                continue;
            return moved ? Taken::Meanwhile : Taken::Failed;
        }
        if (moveWithoutReplacing(kept, place.target)) {
            ::unlink(encoded(own).constData());
            return Taken::Done;
        }
        const int error = errno;
        if (error == EEXIST) {
            // A file came into the place meanwhile: it stays, and the run's
            // file goes.
            ::unlink(encoded(own).constData());
            return Taken::Meanwhile;
        }
        moveWithoutReplacing(own, place.target);
        errno = error;
        return Taken::Failed;
    }
    return Taken::Meanwhile;
}

// Removes the run's new file from a place that held nothing before the
// run, as found in that same step: the target moves to a hidden name of the
// place, is checked there and removed; a file saved there meanwhile goes
// back (or, something else in its place by then, stays hidden, in `left`).
Taken removeNew(const RecordText::Place& place, const Identity& seenNew, QString& left)
{
    const QString own = freeHiddenName(place);
    if (own.isEmpty()) {
        errno = EEXIST;
        return Taken::Failed;
    }
    bool moved = false;
    if (!moveOutAndCheck(place, own, seenNew, moved, left)) {
        if (!moved)
            return errno == ENOENT ? Taken::Done : Taken::Failed;
        return Taken::Meanwhile;
    }
    ::unlink(encoded(own).constData());
    return Taken::Done;
}

// The visible names beside the place's target that hold its old file: a
// recovery that was itself stopped may have moved some already.
QStringList alreadyInView(const RecordText::Place& place)
{
    QStringList found;
    for (int n = 1; n <= kVisibleNames; ++n) {
        const QString visible = place.target + (n == 1 ? QStringLiteral(".old") : QStringLiteral(".old-%1").arg(n));
        if (sameNoted(regularAt(visible), place.old))
            found << visible;
    }
    return found;
}

QString joined(QStringList items)
{
    items.removeDuplicates();
    return items.join(QStringLiteral(", "));
}

// What one start says, each line once every lock it took is released: a
// program that shows a line in a box the user must answer would otherwise
// hold back every run writing into those folders meanwhile.
struct Lines {
    QStringList lines;
    void operator<<(const QString& line) { lines << line; }
    ~Lines()
    {
        for (const QString& line : lines)
            DisplayMng::getInstance()->logMessage(Warning, L"%s", line.toUtf8().constData());
    }
};

const QString kPlacesAt = QStringLiteral("The files of a run that was stopped while they took their places in %1");

// The folder of `path` is away when it is missing or not the one the
// record noted; the reason, empty when it is there.
QString awayReason(const QString& folder)
{
    return Identity::through(folder).present()
        ? QStringLiteral("the folder %1 is not the one the run wrote into (another disk, or a folder moved or linked "
                         "in its place)")
              .arg(folder)
        : QStringLiteral("the folder %1 is not there").arg(folder);
}

// A damaged record: only the old files that its well-formed lines show kept
// aside come into view; no target is touched. Then it is set aside.
void salvage(RecordStore::Ended& run, Lines& say)
{
    const RecordText::Record& record = run.record;
    QStringList folders;
    for (const RecordText::Place& place : record.places)
        folders << folderOf(place.target);
    FolderLocks locks;
    QString busy;
    if (!folders.isEmpty() && !locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
        say << QStringLiteral("The record %1 of a stopped run is damaged and left for a later start: another run is "
                              "writing into %2")
                   .arg(run.path, busy);
        RecordStore::release(run);
        return;
    }
    QStringList kept;
    QStringList hidden;
    for (const RecordText::Place& place : record.places) {
        const RunRecovery::Seen seen = seenOf(place);
        for (const auto& [name, identity] : {std::make_pair(place.temporary, seen.temporary),
                                             std::make_pair(place.aside, seen.aside)}) {
            // Never a second name of what the target holds.
            if (!sameNoted(identity, place.old) || sameInode(identity, seen.target))
                continue;
            QString why;
            const QString visible = moveToVisible(name, place.target, why);
            if (visible.isEmpty())
                hidden << name + QStringLiteral(" stays hidden: ") + why;
            else
                kept << visible;
        }
    }
    AtomicFileWriter::syncFolders(folders);
    locks.release();
    const QString aside = RecordStore::setAside(run);
    QString text = aside.isEmpty()
        ? QStringLiteral("The record %1 of a stopped run is damaged and left where it is").arg(run.path)
        : QStringLiteral("The record %1 of a stopped run is damaged and set aside as %2").arg(run.path, aside);
    if (kept.isEmpty() && hidden.isEmpty())
        text += QStringLiteral("; no file is touched");
    else
        text += QStringLiteral("; no target is touched")
            + (kept.isEmpty() ? QString() : QStringLiteral("; the earlier files it kept aside are kept as ") + joined(kept))
            + (hidden.isEmpty() ? QString() : QStringLiteral("; ") + hidden.join(QStringLiteral("; ")));
    say << text;
}


// Says each hidden file of a target's form beside `targets` that no record
// names (`named`) and no run holds: one that a run which kept no record left
// (no usable home folder), or a record of the first format that noted no
// file. It is never removed: nothing tells it is the run's.
void sayUnrecorded(const QStringList& targets, const QSet<QString>& named)
{
    // The targets of each folder, by the part of a hidden name that comes
    // before its random letters, so that one listing of a folder serves
    // all of its targets.
    QHash<QString, QHash<QString, QString>> byFolder;
    for (const QString& target : targets) {
        const QString hidden = nameOf(HiddenNames::fileBeside(target));
        byFolder[folderOf(target)].insert(hidden.left(hidden.size() - HiddenNames::kFileLetters), target);
    }
    QStringList found;
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        DIR* dir = ::opendir(encoded(folder.key()).constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (!name.startsWith(QLatin1Char('.')) || name.size() <= HiddenNames::kFileLetters)
                continue;
            const auto target = folder.value().constFind(name.left(name.size() - HiddenNames::kFileLetters));
            const QString path = folder.key() + QLatin1Char('/') + name;
            if (target == folder.value().constEnd() || !HiddenNames::isFileOf(name, nameOf(*target))
                || named.contains(path))
                continue;
            // A file a live run holds is its temporary file.
            const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                found << QStringLiteral("%1 (%2 bytes)").arg(path).arg(qint64(info.st_size));
            ::close(fd);
        }
        ::closedir(dir);
    }
    if (found.isEmpty())
        return;
    found.sort();
    Lines say;
    say << QStringLiteral("Hidden files that a stopped run left beside its files without a record of them are not "
                          "removed: ")
            + joined(found);
}

// "<path> (<size> bytes)" for each regular file of `paths` that is still
// there: hidden files the recovery leaves, named so that none stays in
// silence.
QStringList stillThere(const QStringList& paths)
{
    QStringList named;
    for (const QString& path : paths) {
        const Identity file = regularAt(path);
        if (file.present())
            named << QStringLiteral("%1 (%2 bytes)").arg(path).arg(file.size);
    }
    named.removeDuplicates();
    return named;
}

// A record read whole.
void recover(RecordStore::Ended& run, Lines& say)
{
    const RecordText::Record& record = run.record;
    QStringList folders;
    for (const RecordText::Hidden& hidden : record.hidden)
        folders << folderOf(hidden.target);
    for (const RecordText::Place& place : record.places)
        folders << folderOf(place.target);
    folders.removeDuplicates();
    const QString where = joined(folders);
    // A start never waits: a folder that another run holds (one stopped
    // with Ctrl-Z, an open graphical program writing there) leaves the
    // record for a later start.
    FolderLocks locks;
    QString busy;
    if (!locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
        say << QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later start: "
                              "another run is writing into that folder")
                   .arg(busy);
        RecordStore::release(run);
        return;
    }
    const auto later = [&](const QString& why) {
        say << QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later start: %2")
                   .arg(where, why);
        RecordStore::release(run);
    };
    // The unfinished files of the run: their folder must be the one they
    // were made in.
    QSet<QString> placedTemporaries;
    for (const RecordText::Place& place : record.places)
        placedTemporaries.insert(place.temporary);
    std::vector<const RecordText::Hidden*> unfinished;
    QStringList unnoted;
    for (const RecordText::Hidden& hidden : record.hidden) {
        if (placedTemporaries.contains(hidden.path))
            continue;
        if (!hidden.identity.present()) {
            // Named before it was made, never noted as made (the first
            // format noted no file): what its name holds is not known.
            if (!hidden.folder)
                unnoted << hidden.path;
            continue;
        }
        const Identity folder = Identity::through(folderOf(hidden.path));
        if (!folder.present() || folder.device != hidden.identity.device)
            return later(awayReason(folderOf(hidden.path)));
        unfinished.push_back(&hidden);
    }
    std::vector<RunRecovery::Seen> seen;
    for (const RecordText::Place& place : record.places)
        seen.push_back(seenOf(place));
    const RunRecovery::Decision decision =
        record.places.empty() ? RunRecovery::Decision() : RunRecovery::decide(record, seen);
    if (!record.places.empty() && decision.outcome == Outcome::Later)
        return later(awayReason(folderOf(record.places[std::size_t(decision.awayPlace)].target)));

    bool removed = false;
    for (const RecordText::Hidden* hidden : unfinished) {
        if (hidden->folder ? ToolFolderRemoval::removeToolFolder(hidden->path, nameOf(hidden->target), hidden->identity)
                           : removeUnheld(hidden->path, hidden->identity))
            removed = true;
        else if (!hidden->folder)
            unnoted << hidden->path;
    }
    bool done = true;
    QString failure;
    const auto failed = [&](const QString& path) {
        if (failure.isEmpty())
            failure = path + QStringLiteral(": ") + reasonOf(errno);
        done = false;
    };
    // Each plan as `decide` gave it: the old files back first, the latest
    // place first, so that a start stopped on the way finds the earlier
    // places still to do; then what goes and what comes into view. A file
    // saved into a target meanwhile stays, and from then on no target is
    // touched: the old files still kept aside come into view, as they do
    // for a target changed before the start.
    QStringList kept;
    QStringList hidden;
    QStringList putBack;
    QStringList savedMeanwhile;
    std::vector<bool> untouched(decision.plans.size(), false);
    const auto bringIntoView = [&](const QString& file, const QString& target) {
        QString why;
        const QString visible = moveToVisible(file, target, why);
        if (visible.isEmpty()) {
            hidden << file + QStringLiteral(" stays hidden: ") + why;
            done = false;
        } else {
            kept << visible;
        }
    };
    for (std::size_t i = decision.plans.size(); i-- > 0;) {
        const RecordText::Place place = RunRecovery::asRead(record.places[i], decision.plans[i]);
        for (const RunRecovery::Action& action : decision.plans[i].actions) {
            if (action.step != Step::PutOldBack && action.step != Step::RemoveNew)
                continue;
            if (!savedMeanwhile.isEmpty()) {
                untouched[i] = true;
                continue;
            }
            QString left;
            const Taken taken = action.step == Step::PutOldBack ? putOldBack(place, action.file, seen[i].target, left)
                                                                : removeNew(place, seen[i].target, left);
            if (taken == Taken::Done) {
                putBack << place.target;
            } else if (taken == Taken::Failed) {
                failed(place.target);
            } else {
                savedMeanwhile << place.target;
                untouched[i] = true;
                if (!left.isEmpty())
                    bringIntoView(left, place.target);
            }
        }
    }
    for (std::size_t i = 0; i < decision.plans.size(); ++i) {
        const RecordText::Place place = RunRecovery::asRead(record.places[i], decision.plans[i]);
        for (const RunRecovery::Action& action : decision.plans[i].actions) {
            switch (action.step) {
            case Step::PutOldBack:
                // Not put back: the old file, still kept aside, comes into view.
                if (untouched[i] && sameNoted(regularAt(action.file), place.old))
                    bringIntoView(action.file, place.target);
                break;
            case Step::RemoveNew:
                break;
            case Step::RemoveOld:
                if (!removeIfSame(action.file, place.old))
                    failed(action.file);
                break;
            case Step::RemoveUnplaced:
                removeIfSame(action.file, action.file == place.aside ? seen[i].aside : seen[i].temporary);
                break;
            case Step::RemoveSecondLink:
                if (sameInode(regularAt(action.file), regularAt(place.target)))
                    ::unlink(encoded(action.file).constData());
                break;
            case Step::BringIntoView:
                bringIntoView(action.file, place.target);
                break;
            }
        }
        if (decision.outcome == Outcome::Changed && decision.plans[i].kept == Kept::None
            && decision.plans[i].holds != Holds::Old)
            kept << alreadyInView(place);
    }
    // What the record's hidden names still hold once its plans are done and
    // that it does not show as the run's: named with its size, left as it
    // is (a record of the first format, a file the record's lines cannot
    // tell).
    QStringList left;
    if (done) {
        for (const RecordText::Place& place : record.places)
            unnoted << place.temporary << place.aside;
        left = stillThere(unnoted);
    }
    const QString leftText = left.isEmpty()
        ? QString()
        : QStringLiteral("; hidden files it does not show as the run's are left as they are: ") + joined(left);
    const auto places = QString(kPlacesAt).arg(where);
    if (record.places.empty()) {
        // Killed while it wrote: no target changed.
        if (removed || !left.isEmpty())
            say << QStringLiteral("The unfinished files of a run that was stopped while writing into %1 are ").arg(where)
                    + (removed ? QStringLiteral("removed") : QStringLiteral("not removed")) + leftText;
    } else if (decision.outcome == Outcome::NewStands) {
        say << places + QStringLiteral(" are whole as it wrote them")
                + (done ? QString()
                        : QStringLiteral("; the earlier files kept aside are left for a later start: ") + failure)
                + leftText;
    } else if (decision.outcome == Outcome::OldBack && !savedMeanwhile.isEmpty()) {
        // A file saved into a target while this start put the set back: it
        // stays, and so do the targets not yet put back.
        say << places + QStringLiteral(" were changed while this start put them back: ")
                + (savedMeanwhile.size() == 1 ? QStringLiteral("%1 is kept as it was saved meanwhile")
                                              : QStringLiteral("%1 are kept as they were saved meanwhile"))
                      .arg(joined(savedMeanwhile))
                + (putBack.isEmpty() ? QString()
                                     : QStringLiteral("; put back as they were before it: ") + joined(putBack))
                + (kept.isEmpty() ? QString() : QStringLiteral("; the earlier files are kept as ") + joined(kept))
                + (hidden.isEmpty() ? QString() : QStringLiteral("; ") + hidden.join(QStringLiteral("; ")))
                + (done ? QString()
                        : QStringLiteral("; the record is left for a later start")
                           + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure))
                + leftText;
    } else if (decision.outcome == Outcome::OldBack) {
        say << places
                + (failure.isEmpty() ? QStringLiteral(" are put back as they were before it")
                                     : QStringLiteral(" are left for a later start: ") + failure)
                + (kept.isEmpty() ? QString() : QStringLiteral("; the earlier files are kept as ") + joined(kept))
                + (hidden.isEmpty() ? QString()
                                    : QStringLiteral("; ") + hidden.join(QStringLiteral("; "))
                           + QStringLiteral("; the record is left for a later start"))
                + leftText;
    } else {
        // A target was written, edited, moved or removed after the run:
        // neither set can be had whole without replacing that file. No
        // target is touched; the old files still kept aside come into view
        // beside their targets.
        QString text = places
            + QLatin1String(record.version == 1 ? " were written by an earlier release: none of them is touched"
                                                : " were changed after it: none of them is touched")
            + (kept.isEmpty() ? QString() : QStringLiteral("; the earlier files are kept as ") + joined(kept));
        if (!hidden.isEmpty())
            text += QStringLiteral("; ") + hidden.join(QStringLiteral("; "))
                + QStringLiteral("; the record is left for a later start");
        say << text + leftText;
    }
    AtomicFileWriter::syncFolders(folders);
    locks.release();
    // A record whose files could not all be dealt with stays for a later
    // start: what it names is never taken for anything else meanwhile.
    if (done)
        RecordStore::discard(run);
    else
        RecordStore::release(run);
}

QString keptPath(const RecordText::Place& place, Kept kept)
{
    return kept == Kept::Temporary ? place.temporary : kept == Kept::Aside ? place.aside : QString();
}

// What a target holds by the rules of the formats before the digests:
// identities, and the change time the new file got in its place.
Holds heldBefore(int version, const RecordText::Place& place, const RunRecovery::Seen& now)
{
    if (now.target == place.fresh && place.placedChangedNs != 0 && now.target.changedNs == place.placedChangedNs)
        return Holds::Fresh;
    if (version >= 2 && place.old.present() && now.target == place.old) {
        // The old file never moved; its change time moves when the run
        // links it aside, and then a hidden name is that very file.
        const bool linked = now.targetLinks > 1
            && (sameInode(now.temporary, now.target) || sameInode(now.aside, now.target));
        if (place.old.changedNs == 0 || now.target.changedNs == place.old.changedNs || linked)
            return Holds::Old;
    }
    return Holds::Other;
}

} // namespace

RecordText::Place RunRecovery::asRead(const RecordText::Place& place, const Plan& plan)
{
    RecordText::Place read = place;
    if (plan.swapped)
        std::swap(read.old, read.fresh);
    return read;
}

RunRecovery::Decision RunRecovery::decide(const RecordText::Record& record, const std::vector<Seen>& seen)
{
    Decision decision;
    const std::size_t count = std::min(record.places.size(), seen.size());
    // A folder that is not there, or not the one the run wrote into, hides
    // what it holds: nothing can be told until it is back.
    for (std::size_t i = 0; i < count; ++i) {
        const RecordText::Place& place = record.places[i];
        const Identity& folder = seen[i].folder;
        const bool away = !folder.present()
            || (place.folder.present() ? !sameInode(folder, place.folder)
                                       : place.fresh.device != 0 && folder.device != place.fresh.device);
        if (away) {
            decision.outcome = Outcome::Later;
            decision.awayPlace = int(i);
            return decision;
        }
    }
    const bool digests = record.version >= 4;
    bool allFresh = count > 0;
    bool newInView = count > 0;
    bool restorable = true;
    // Per place, the hidden name that holds the run's new file out of the
    // target's place; empty where none does.
    std::vector<QString> hiddenNew;
    for (std::size_t i = 0; i < count; ++i) {
        const Seen& now = seen[i];
        Plan plan;
        const auto runs = [&](const QByteArray& digest) {
            return digests && !record.places[i].digest.isEmpty() && digest == record.places[i].digest;
        };
        const auto notRuns = [&](const QByteArray& digest) {
            return digests && !digest.isEmpty() && digest != record.places[i].digest;
        };
        // The bytes decide between the two identities a record gives a
        // place: where a file of the noted new identity does not hold the
        // run's bytes and one of the noted old identity does, the record has
        // them the other way round (edited by hand).
        {
            const RecordText::Place& noted = record.places[i];
            bool newIsNot = false;
            bool oldIs = false;
            for (const auto& [identity, digest] : {std::make_pair(now.target, now.targetDigest),
                                                   std::make_pair(now.temporary, now.temporaryDigest),
                                                   std::make_pair(now.aside, now.asideDigest)}) {
                newIsNot = newIsNot || (sameNoted(identity, noted.fresh) && notRuns(digest));
                oldIs = oldIs || (noted.old.present() && sameNoted(identity, noted.old) && runs(digest));
            }
            plan.swapped = newIsNot && oldIs;
        }
        const RecordText::Place place = asRead(record.places[i], plan);
        // The old file under a hidden name, known by what a rename keeps.
        if (place.old.present()) {
            if (sameNoted(now.temporary, place.old))
                plan.kept = Kept::Temporary;
            else if (sameNoted(now.aside, place.old))
                plan.kept = Kept::Aside;
        }
        const bool holdsRunBytes = runs(now.targetDigest);
        // The run's new file under a hidden name that does not keep the old
        // one: never put in place, or moved out of it by a start that was
        // putting the old file back. By its bytes, or in the formats before,
        // by its identity (the temporary's name alone, as those releases did).
        QString hidden;
        if (plan.kept != Kept::Temporary && now.temporary.present()
            && (digests ? runs(now.temporaryDigest) : now.temporary == place.fresh))
            hidden = place.temporary;
        else if (digests && plan.kept != Kept::Aside && now.aside.present() && runs(now.asideDigest))
            hidden = place.aside;
        if (now.targetOther)
            plan.holds = Holds::Other;
        else if (!now.target.present())
            plan.holds = Holds::Nothing;
        else if (!digests)
            plan.holds = heldBefore(record.version, place, now);
        else if (place.old.present() && now.target == place.old)
            plan.holds = Holds::Old;
        else if (!hidden.isEmpty())
            // The run's new file never left its hidden name: the target holds
            // what the user left there, even the run's very bytes (a save-back
            // of the values a template already held).
            plan.holds = Holds::Users;
        else if (holdsRunBytes)
            plan.holds = Holds::Fresh;
        hiddenNew.push_back(hidden);
        allFresh = allFresh && plan.holds == Holds::Fresh;
        // An old file that holds the very bytes the run wrote (a run that
        // wrote what was there) stands in the new set as well as the old.
        newInView = newInView
            && (plan.holds == Holds::Fresh
                || ((plan.holds == Holds::Old || plan.holds == Holds::Users) && holdsRunBytes));
        // Nothing in place with the old file kept aside and the run's new one
        // hidden: a start stopped between moving the run's file out of the
        // place and putting the old one in.
        restorable = restorable
            && (plan.holds == Holds::Old || plan.holds == Holds::Users
                || (plan.holds == Holds::Nothing && !place.old.present())
                || (plan.holds == Holds::Nothing && plan.kept != Kept::None && !hidden.isEmpty())
                || (plan.holds == Holds::Fresh && (!place.old.present() || plan.kept != Kept::None)));
        decision.plans.push_back(plan);
    }
    // The first format noted inodes alone, which a user's file may take
    // over: its targets are never touched.
    if (record.version < 2)
        decision.outcome = Outcome::Changed;
    else if (allFresh)
        decision.outcome = Outcome::NewStands;
    else if (restorable)
        decision.outcome = Outcome::OldBack;
    else if (newInView)
        decision.outcome = Outcome::NewStands;
    else
        decision.outcome = Outcome::Changed;

    for (std::size_t i = 0; i < count; ++i) {
        Plan& plan = decision.plans[i];
        const RecordText::Place place = asRead(record.places[i], plan);
        const Seen& now = seen[i];
        const QString kept = keptPath(place, plan.kept);
        const Identity& keptNow = plan.kept == Kept::Temporary ? now.temporary : now.aside;
        const bool secondLink = !kept.isEmpty() && sameInode(keptNow, now.target);
        switch (decision.outcome) {
        case Outcome::NewStands:
            if (!kept.isEmpty())
                plan.actions.push_back({secondLink ? Step::RemoveSecondLink : Step::RemoveOld, kept});
            break;
        case Outcome::OldBack:
            if (plan.holds == Holds::Fresh)
                plan.actions.push_back(place.old.present() ? Action{Step::PutOldBack, kept}
                                                           : Action{Step::RemoveNew, place.target});
            else if (plan.holds == Holds::Nothing && !kept.isEmpty())
                plan.actions.push_back({Step::PutOldBack, kept});
            else if (secondLink)
                plan.actions.push_back({Step::RemoveSecondLink, kept});
            else if (plan.holds == Holds::Users && !kept.isEmpty())
                // The target took another file after the run kept its old
                // one aside: the target stays, the old file comes into view.
                plan.actions.push_back({Step::BringIntoView, kept});
            break;
        case Outcome::Changed:
            if (!kept.isEmpty())
                plan.actions.push_back({secondLink ? Step::RemoveSecondLink : Step::BringIntoView, kept});
            break;
        case Outcome::Later:
            break;
        }
        // The run's new file out of its place goes, told by its bytes. In
        // the formats before, an identity alone cannot tell it from the old
        // file a hand-edited record swapped it with: only where the old set
        // comes back by the change times does it go; elsewhere it stays, and
        // is named.
        if (!hiddenNew[i].isEmpty() && (digests || decision.outcome == Outcome::OldBack))
            plan.actions.push_back({Step::RemoveUnplaced, hiddenNew[i]});
    }
    return decision;
}

void RunRecovery::atStart()
{
    Lines say;
    RecordStore::Found found = RecordStore::endedRuns();
    for (const QByteArray& note : found.notes)
        say << QString::fromUtf8(note);
    for (RecordStore::Ended& run : found.ended) {
        if (run.parsed == RecordText::Parsed::UnknownFormat) {
            const QString aside = RecordStore::setAside(run);
            say << (aside.isEmpty() ? QStringLiteral("The record %1 of a stopped run is of an older format and left "
                                                     "where it is; no file is touched")
                                          .arg(run.path)
                                    : QStringLiteral("The record %1 of a stopped run is of an older format and set "
                                                     "aside as %2; no file is touched")
                                          .arg(run.path, aside));
        } else if (run.parsed == RecordText::Parsed::Damaged) {
            salvage(run, say);
        } else {
            recover(run, say);
        }
    }
    for (RecordStore::Ended& run : found.ended)
        RecordStore::release(run);
}

void RunRecovery::sweepBeside(const QStringList& targets, const QStringList& own)
{
    QSet<QString> ours;
    for (const QString& target : targets)
        ours.insert(target);
    // Every hidden name a record of an ended run gives beside these
    // targets, acted on or not: only the others are named below.
    QSet<QString> named(own.begin(), own.end());
    RecordStore::Found found = RecordStore::endedRuns();
    for (RecordStore::Ended& run : found.ended) {
        QSet<QString> placedTemporaries;
        for (const RecordText::Place& place : run.record.places) {
            placedTemporaries.insert(place.temporary);
            named.insert(place.temporary);
            named.insert(place.aside);
        }
        for (const RecordText::Hidden& hidden : run.record.hidden) {
            named.insert(hidden.path);
            if (run.parsed != RecordText::Parsed::Whole || !ours.contains(hidden.target)
                || placedTemporaries.contains(hidden.path))
                continue;
            if (hidden.folder)
                ToolFolderRemoval::removeToolFolder(hidden.path, nameOf(hidden.target), hidden.identity);
            else
                removeUnheld(hidden.path, hidden.identity);
        }
        RecordStore::release(run);
    }
    sayUnrecorded(targets, named);
}
