#include "RunRecovery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QFile>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "FolderLocks.h"

namespace {

using Identity = RunJournal::Identity;
using Holds = RunRecovery::Holds;
using Kept = RunRecovery::Kept;
using Outcome = RunRecovery::Outcome;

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

RunRecovery::Seen seenOf(const RunJournal::Place& place)
{
    RunRecovery::Seen seen;
    seen.folder = Identity::through(folderOf(place.target));
    seen.target = regularAt(place.target, &seen.targetOther, &seen.targetLinks);
    seen.temporary = regularAt(place.temporary);
    seen.aside = regularAt(place.aside);
    return seen;
}

QString keptPath(const RunJournal::Place& place, Kept kept)
{
    return kept == Kept::Temporary ? place.temporary : kept == Kept::Aside ? place.aside : QString();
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

// Moves the kept-aside `hidden` to a visible name beside `target` that no
// file has ("<target>.old", "<target>.old-2", ...); the name, or empty with
// `why` set when it could not be moved.
QString moveToVisible(const QString& hidden, const QString& target, QString& why)
{
    const QByteArray from = encoded(hidden);
    for (int n = 1; n <= kVisibleNames; ++n) {
        const QString visible = target + (n == 1 ? QStringLiteral(".old") : QStringLiteral(".old-%1").arg(n));
        const QByteArray to = encoded(visible);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return visible;
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // Without the flag a hard link never replaces either.
            if (::link(from.constData(), to.constData()) == 0) {
                ::unlink(from.constData());
                return visible;
            }
        }
        if (errno != EEXIST) {
            why = reasonOf(errno);
            return QString();
        }
    }
    why = QStringLiteral("%1.old to %1.old-%2 are all taken").arg(target).arg(kVisibleNames);
    return QString();
}

// The visible names beside the place's target that hold its old file: a
// recovery that was itself stopped may have moved some already.
QStringList alreadyInView(const RunJournal::Place& place)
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
void salvage(RunJournal::Ended& run, Lines& say)
{
    const RunJournal::Record& record = run.record;
    QStringList folders;
    for (const RunJournal::Place& place : record.places)
        folders << folderOf(place.target);
    FolderLocks locks;
    QString busy;
    if (!folders.isEmpty() && !locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
        say << QStringLiteral("The record %1 of a stopped run is damaged and left for a later start: another run is "
                              "writing into %2")
                   .arg(run.path, busy);
        RunJournal::release(run);
        return;
    }
    QStringList kept;
    QStringList hidden;
    for (const RunJournal::Place& place : record.places) {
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
    const QString aside = RunJournal::setAside(run);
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

// A record read whole.
void recover(RunJournal::Ended& run, Lines& say)
{
    const RunJournal::Record& record = run.record;
    QStringList folders;
    for (const RunJournal::Hidden& hidden : record.hidden)
        folders << folderOf(hidden.target);
    for (const RunJournal::Place& place : record.places)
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
        RunJournal::release(run);
        return;
    }
    const auto later = [&](const QString& why) {
        say << QStringLiteral("The files of a run that was stopped while writing into %1 are left for a later start: %2")
                   .arg(where, why);
        RunJournal::release(run);
    };
    // The unfinished files of the run: their folder must be the one they
    // were made in.
    QSet<QString> placedTemporaries;
    for (const RunJournal::Place& place : record.places)
        placedTemporaries.insert(place.temporary);
    std::vector<const RunJournal::Hidden*> unfinished;
    for (const RunJournal::Hidden& hidden : record.hidden) {
        if (placedTemporaries.contains(hidden.path) || !hidden.identity.present())
            continue;
        const Identity folder = Identity::through(folderOf(hidden.path));
        if (!folder.present() || folder.device != hidden.identity.device)
            return later(awayReason(folderOf(hidden.path)));
        unfinished.push_back(&hidden);
    }
    std::vector<RunRecovery::Seen> seen;
    for (const RunJournal::Place& place : record.places)
        seen.push_back(seenOf(place));
    const RunRecovery::Decision decision =
        record.places.empty() ? RunRecovery::Decision() : RunRecovery::decide(record, seen);
    if (!record.places.empty() && decision.outcome == Outcome::Later)
        return later(awayReason(folderOf(record.places[std::size_t(decision.awayPlace)].target)));

    bool removed = false;
    for (const RunJournal::Hidden* hidden : unfinished) {
        removed = (hidden->folder
                       ? RunJournal::removeToolFolder(hidden->path, nameOf(hidden->target), hidden->identity)
                       : removeUnheld(hidden->path, hidden->identity))
            || removed;
    }
    bool done = true;
    QString failure;
    const auto failed = [&](const QString& path) {
        if (failure.isEmpty())
            failure = path + QStringLiteral(": ") + reasonOf(errno);
        done = false;
    };
    const auto places = QString(kPlacesAt).arg(where);
    if (record.places.empty()) {
        // Killed while it wrote: no target changed.
        if (removed)
            say << QStringLiteral("The unfinished files of a run that was stopped while writing into %1 are removed")
                       .arg(where);
    } else if (decision.outcome == Outcome::NewStands) {
        // Every file had taken its place: only the kept-aside old versions
        // remain.
        for (std::size_t i = 0; i < record.places.size(); ++i) {
            const RunJournal::Place& place = record.places[i];
            const QString old = keptPath(place, decision.kept[i]);
            if (!old.isEmpty() && !removeIfSame(old, place.old))
                failed(old);
        }
        say << places + QStringLiteral(" are whole as it wrote them")
                + (done ? QString()
                        : QStringLiteral("; the earlier files kept aside are left for a later start: ") + failure);
    } else if (decision.outcome == Outcome::OldBack) {
        // The old set comes back whole from its kept-aside copies, the
        // latest first, and the new files go.
        for (std::size_t i = record.places.size(); i-- > 0;) {
            const RunJournal::Place& place = record.places[i];
            if (decision.holds[i] != Holds::Fresh)
                continue;
            if (place.old.present()) {
                const QString old = keptPath(place, decision.kept[i]);
                if (std::rename(encoded(old).constData(), encoded(place.target).constData()) != 0)
                    failed(place.target);
            } else if (!removeIfSame(place.target, seen[i].target)) {
                failed(place.target);
            }
        }
        for (std::size_t i = 0; i < record.places.size(); ++i) {
            const RunJournal::Place& place = record.places[i];
            removeIfSame(place.temporary, place.fresh);
            // A hidden name that is the very file the target holds is the
            // second link the run made to keep its old file.
            const Identity target = regularAt(place.target);
            for (const QString& name : {place.temporary, place.aside}) {
                if (sameInode(regularAt(name), target))
                    ::unlink(encoded(name).constData());
            }
        }
        say << places
                + (done ? QStringLiteral(" are put back as they were before it")
                        : QStringLiteral(" are left for a later start: ") + failure);
    } else {
        // A target was written, edited, moved or removed after the run:
        // neither set can be had whole without replacing that file. No
        // target is touched; the old files still kept aside come into view
        // beside their targets.
        QStringList kept;
        QStringList hidden;
        for (std::size_t i = 0; i < record.places.size(); ++i) {
            const RunJournal::Place& place = record.places[i];
            removeIfSame(place.temporary, place.fresh);
            const QString old = keptPath(place, decision.kept[i]);
            if (!old.isEmpty() && sameInode(regularAt(old), seen[i].target)) {
                // A second link to what the target holds: it goes.
                ::unlink(encoded(old).constData());
                continue;
            }
            if (old.isEmpty()) {
                if (decision.holds[i] != Holds::Old)
                    kept << alreadyInView(place);
                continue;
            }
            QString why;
            const QString visible = moveToVisible(old, place.target, why);
            if (visible.isEmpty()) {
                hidden << old + QStringLiteral(" stays hidden: ") + why;
                done = false;
            } else {
                kept << visible;
            }
        }
        QString text = places
            + QLatin1String(record.version == 1 ? " were written by an earlier release: none of them is touched"
                                                : " were changed after it: none of them is touched")
            + (kept.isEmpty() ? QString() : QStringLiteral("; the earlier files are kept as ") + joined(kept));
        if (!hidden.isEmpty())
            text += QStringLiteral("; ") + hidden.join(QStringLiteral("; "))
                + QStringLiteral("; the record is left for a later start");
        say << text;
    }
    AtomicFileWriter::syncFolders(folders);
    locks.release();
    // A record whose files could not all be dealt with stays for a later
    // start: what it names is never taken for anything else meanwhile.
    if (done)
        RunJournal::discard(run);
    else
        RunJournal::release(run);
}

} // namespace

RunRecovery::Decision RunRecovery::decide(const RunJournal::Record& record, const std::vector<Seen>& seen)
{
    Decision decision;
    const std::size_t count = std::min(record.places.size(), seen.size());
    // A folder that is not there, or not the one the run wrote into, hides
    // what it holds: nothing can be told until it is back.
    for (std::size_t i = 0; i < count; ++i) {
        const RunJournal::Place& place = record.places[i];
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
    bool allFresh = count > 0;
    bool restorable = true;
    for (std::size_t i = 0; i < count; ++i) {
        const RunJournal::Place& place = record.places[i];
        const Seen& now = seen[i];
        // The old file under a hidden name, never one that is the target
        // itself.
        Kept kept = Kept::None;
        if (place.old.present()) {
            if (sameNoted(now.temporary, place.old))
                kept = Kept::Temporary;
            else if (sameNoted(now.aside, place.old))
                kept = Kept::Aside;
        }
        Holds holds = Holds::Other;
        if (now.targetOther) {
            holds = Holds::Other;
        } else if (!now.target.present()) {
            holds = Holds::Nothing;
        } else if (now.target == place.fresh && place.placedChangedNs != 0
                   && now.target.changedNs == place.placedChangedNs) {
            // The run's new file, with the change time it got in its place.
            holds = Holds::Fresh;
        } else if (record.version >= 2 && place.old.present() && now.target == place.old) {
            // The old file never moved; its change time moves when the run
            // links it aside, and then a hidden name is that very file.
            const bool linked = now.targetLinks > 1
                && (sameInode(now.temporary, now.target) || sameInode(now.aside, now.target));
            if (place.old.changedNs == 0 || now.target.changedNs == place.old.changedNs || linked)
                holds = Holds::Old;
        }
        decision.holds.push_back(holds);
        decision.kept.push_back(kept);
        allFresh = allFresh && holds == Holds::Fresh;
        restorable = restorable
            && (holds == Holds::Old || (holds == Holds::Nothing && !place.old.present())
                || (holds == Holds::Fresh && (!place.old.present() || kept != Kept::None)));
    }
    // The first format noted inodes alone, which a user's file may take
    // over: its targets are never touched.
    if (record.version < 2)
        decision.outcome = Outcome::Changed;
    else if (allFresh)
        decision.outcome = Outcome::NewStands;
    else if (restorable)
        decision.outcome = Outcome::OldBack;
    else
        decision.outcome = Outcome::Changed;
    return decision;
}

void RunRecovery::atStart()
{
    Lines say;
    RunJournal::Found found = RunJournal::endedRuns();
    for (const QByteArray& note : found.notes)
        say << QString::fromUtf8(note);
    for (RunJournal::Ended& run : found.ended) {
        if (run.parsed == RunJournal::Parsed::UnknownFormat) {
            const QString aside = RunJournal::setAside(run);
            say << (aside.isEmpty() ? QStringLiteral("The record %1 of a stopped run is of an older format and left "
                                                     "where it is; no file is touched")
                                          .arg(run.path)
                                    : QStringLiteral("The record %1 of a stopped run is of an older format and set "
                                                     "aside as %2; no file is touched")
                                          .arg(run.path, aside));
        } else if (run.parsed == RunJournal::Parsed::Damaged) {
            salvage(run, say);
        } else {
            recover(run, say);
        }
    }
    for (RunJournal::Ended& run : found.ended)
        RunJournal::release(run);
}

void RunRecovery::sweepBeside(const QStringList& targets)
{
    QSet<QString> ours;
    for (const QString& target : targets)
        ours.insert(target);
    RunJournal::Found found = RunJournal::endedRuns();
    for (RunJournal::Ended& run : found.ended) {
        if (run.parsed != RunJournal::Parsed::Whole) {
            RunJournal::release(run);
            continue;
        }
        QSet<QString> placedTemporaries;
        for (const RunJournal::Place& place : run.record.places)
            placedTemporaries.insert(place.temporary);
        for (const RunJournal::Hidden& hidden : run.record.hidden) {
            if (!ours.contains(hidden.target) || placedTemporaries.contains(hidden.path))
                continue;
            if (hidden.folder)
                RunJournal::removeToolFolder(hidden.path, nameOf(hidden.target), hidden.identity);
            else
                removeUnheld(hidden.path, hidden.identity);
        }
        RunJournal::release(run);
    }
}
