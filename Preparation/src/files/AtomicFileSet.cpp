#include "AtomicFileSet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DisplayMng.h"
#include "FolderLocks.h"
#include "RunJournal.h"
#include "TerminationRequests.h"

namespace {

using Result = AtomicFileWriter::Result;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The inode that `path` names (not following a link); 0 when it names
// nothing.
ino_t inodeAt(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(encoded(path).constData(), &info) == 0 ? info.st_ino : 0;
}

void syncFolders(QStringList folders)
{
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
}

// Removes the hidden file `path` that a run left behind, when it is a
// regular file that no run holds (a live run keeps a lock on each of its
// temporary files). A record's file goes only when it is the one the
// record noted (`identity`, when it noted one), this user's and of one
// name. True when it was removed.
bool removeUnheld(const QString& path, const RunJournal::Identity* identity = nullptr)
{
    const QByteArray name = encoded(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    bool removed = false;
    bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (ours && identity) {
        ours = opened.st_uid == ::geteuid() && opened.st_nlink == 1
            && (!identity->present() || (opened.st_dev == identity->device && opened.st_ino == identity->inode));
    }
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && inodeAt(path) == opened.st_ino)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

// Removes `path` when it still is the file `identity` names.
bool removeIfSame(const QString& path, const RunJournal::Identity& identity)
{
    return identity.present() && RunJournal::Identity::at(path) == identity
        && ::unlink(encoded(path).constData()) == 0;
}

// Removes the hidden files that earlier runs left beside `targets` (this
// run's own, `own`, aside) and that no run holds any longer: temporary
// files of a run killed while it wrote them, kept-aside files of a run
// without a journal.
// Called under the targets' folder locks, so that no live run is putting
// its files in place there; the files a journal names wait for the
// recovery, which puts their set back whole.
void removeLeftovers(const QStringList& targets, const QStringList& own)
{
    QMap<QString, QStringList> targetsByFolder;
    for (const QString& target : targets)
        targetsByFolder[folderOf(target)] << QFileInfo(target).fileName();
    std::vector<QString> named;
    bool journalsRead = false;
    bool trusted = false;
    for (auto folder = targetsByFolder.cbegin(); folder != targetsByFolder.cend(); ++folder) {
        const QStringList entries =
            QDir(folder.key()).entryList({QStringLiteral(".*.~*")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& entry : entries) {
            bool ours = false;
            for (const QString& target : folder.value())
                ours = ours || AtomicFileWriter::isHiddenNameOf(entry, target);
            const QString path = folder.key() + QLatin1Char('/') + entry;
            if (!ours || own.contains(path))
                continue;
            if (!journalsRead) {
                // Without the records to tell, every hidden file may be one
                // that a recovery still needs.
                trusted = RunJournal::namedFiles(named);
                journalsRead = true;
            }
            if (trusted && std::find(named.begin(), named.end(), path) == named.end())
                removeUnheld(path);
        }
    }
}

QString joinedFolders(QStringList folders)
{
    folders.removeDuplicates();
    return folders.join(QStringLiteral(", "));
}

} // namespace

void AtomicFileSet::add(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions)
{
    AtomicFileWriter::Options options;
    options.permissions = permissions;
    files_.push_back({path, {bytes}, options});
}

void AtomicFileSet::add(const QString& path, const std::vector<QByteArray>& parts,
                        const AtomicFileWriter::Options& options)
{
    files_.push_back({path, parts, options});
}

namespace {

// Puts the finished `temporary` in the place of `target`. With `keep`, an
// old target stays kept aside under a hidden name, which goes to `aside`
// (empty when there was no old target). False with errno set, and then
// `target` is as it was.
bool takePlace(const QString& temporary, const QString& target, bool keep, QString& aside,
               const std::function<QString()>& hiddenName)
{
    aside.clear();
    const QByteArray from = encoded(temporary);
    const QByteArray to = encoded(target);
    if (!keep)
        return std::rename(from.constData(), to.constData()) == 0;
    // One step where the file system offers it: the old file then bears the
    // temporary file's name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        aside = temporary;
        return true;
    }
    if (errno == ENOENT)
        return std::rename(from.constData(), to.constData()) == 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // Without the exchange, a hard link to the old file keeps it.
    QString name;
    int linked = -1;
    for (int attempt = 0; attempt < 16 && linked != 0; ++attempt) {
        name = hiddenName();
        linked = ::link(to.constData(), encoded(name).constData());
        if (linked != 0 && errno != EEXIST)
            break;
    }
    if (linked == 0) {
        if (std::rename(from.constData(), to.constData()) == 0) {
            aside = name;
            return true;
        }
        const int error = errno;
        ::unlink(encoded(name).constData());
        errno = error;
        return false;
    }
    if (errno == ENOENT)
        return std::rename(from.constData(), to.constData()) == 0;
    if (errno == EEXIST)
        return false;
    // Nor hard links (a FAT stick): the old file moves aside under the
    // hidden name and comes back when the new one cannot take its place.
    if (std::rename(to.constData(), encoded(name).constData()) != 0)
        return false;
    if (std::rename(from.constData(), to.constData()) == 0) {
        aside = name;
        return true;
    }
    const int error = errno;
    std::rename(encoded(name).constData(), to.constData());
    errno = error;
    return false;
}

} // namespace

AtomicFileWriter::Result AtomicFileSet::write(int* failedIndex, const Start& start)
{
    if (failedIndex)
        *failedIndex = -1;
    // A request to end the program from here on fails the set instead of
    // ending the process with its temporary files on disk.
    const TerminationRequests::Guard guard;
    RunJournal journal;
    QString unkept;
    // Said before any file is written, so that a run killed among its
    // renames has said it; only for a set of several files, the one that a
    // kill can leave mixed (one file takes its place in one rename).
    const bool several = files_.size() > 1;
    if (!journal.open(&unkept) && several)
        RunJournal::sayNoRecord(unkept);
    std::vector<AtomicFileWriter::Prepared> prepared(files_.size());
    const auto failAt = [&](std::size_t index, Result result) {
        for (AtomicFileWriter::Prepared& file : prepared)
            file.release();
        journal.finish();
        if (failedIndex)
            *failedIndex = static_cast<int>(index);
        return result;
    };
    const auto interruptedAt = [&](std::size_t index) {
        AtomicFileWriter::recordFailure(EINTR);
        return failAt(index, Result::WriteFailed);
    };

    // Every file finished and checked before any target is touched.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (start)
            start(static_cast<int>(i));
        const Result result =
            AtomicFileWriter::prepare(files_[i].path, files_[i].parts, files_[i].options, prepared[i], journal);
        if (result != Result::Written)
            return failAt(i, result);
    }

    QStringList folders;
    QStringList targets;
    QStringList temporaries;
    for (const AtomicFileWriter::Prepared& file : prepared) {
        folders << folderOf(file.target);
        targets << file.target;
        temporaries << file.temporary;
    }
    FolderLocks locks;
    QString waitedFor;
    if (!locks.acquire(folders, FolderLocks::Wait::Yes, &waitedFor)) {
        // EINTR for a request to end the program, ECANCELED for a wait the
        // user gave up: nothing is written either way. The failed file is
        // the first one in the folder waited for, so that the caller can
        // name that folder.
        AtomicFileWriter::recordFailure(errno);
        const int waited = static_cast<int>(folders.indexOf(waitedFor));
        return failAt(waited < 0 ? 0 : static_cast<std::size_t>(waited), Result::WriteFailed);
    }
    // From here the set is put in place whole: a request to end the program
    // waits until it is.
    const TerminationRequests::Hold hold;
    if (TerminationRequests::pending() != 0)
        return interruptedAt(0);
    removeLeftovers(targets, temporaries);

    // What the targets hold, on disk before the first of them changes, so
    // that a run killed among its renames is put back whole by the next
    // start. One file takes its place in one rename and needs no record.
    std::vector<RunJournal::Place> places(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        RunJournal::Place& place = places[i];
        place.target = prepared[i].target;
        place.temporary = prepared[i].temporary;
        do
            place.aside = AtomicFileWriter::hiddenNameBeside(place.target);
        while (place.aside == place.temporary);
        place.old = RunJournal::Identity::at(place.target);
        place.fresh = RunJournal::Identity::ofOpen(prepared[i].fd);
    }
    const bool journaled = several && journal.notePlaces(places, &unkept);
    // A record that names the temporary files alone would let the next
    // start remove kept-aside old versions: without the places on disk the
    // set goes on without a record, said before its first rename.
    if (several && !journaled) {
        journal.finish();
        RunJournal::sayNoRecord(unkept);
    }

    // The old version of each target stays aside until the last file is in
    // place; the last one needs none, as nothing can fail after it.
    std::vector<QString> aside(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const bool keep = i + 1 < files_.size();
        const QString target = prepared[i].target;
        // The name the journal gave first, another one only on a clash.
        QString recorded = places[i].aside;
        const auto asideName = [&recorded, &target] {
            const QString name = recorded.isEmpty() ? AtomicFileWriter::hiddenNameBeside(target) : recorded;
            recorded.clear();
            return name;
        };
        if (takePlace(prepared[i].temporary, target, keep, aside[i], asideName)) {
            prepared[i].temporary.clear();
            continue;
        }
        AtomicFileWriter::recordFailure(errno);
        // Back to the state before the run, the latest first. An old
        // version that cannot be put back stays under its hidden name:
        // nothing is lost.
        for (std::size_t j = i; j-- > 0;) {
            const QByteArray placed = encoded(prepared[j].target);
            if (aside[j].isEmpty())
                ::unlink(placed.constData());
            else
                std::rename(encoded(aside[j]).constData(), placed.constData());
        }
        locks.release();
        return failAt(i, Result::ReplaceFailed);
    }
    // The renames on disk before the record that could undo them goes; a
    // single file's rename too, before the run reports it written.
    syncFolders(folders);
    for (const QString& old : aside) {
        if (!old.isEmpty())
            ::unlink(encoded(old).constData());
    }
    journal.finish();
    locks.release();
    return Result::Written;
}

namespace {

// What a target of a recorded set holds now.
enum class Holds { Fresh, Old, Nothing, Other };

Holds holding(const RunJournal::Place& place)
{
    struct stat info {};
    if (::lstat(encoded(place.target).constData(), &info) != 0)
        return errno == ENOENT ? Holds::Nothing : Holds::Other;
    const RunJournal::Identity now = RunJournal::Identity::at(place.target);
    if (now == place.fresh)
        return Holds::Fresh;
    if (place.old.present() && now == place.old)
        return Holds::Old;
    return Holds::Other;
}

// The hidden name that still holds the target's old file, empty when none.
QString keptOld(const RunJournal::Place& place)
{
    if (!place.old.present())
        return QString();
    for (const QString& name : {place.temporary, place.aside}) {
        if (RunJournal::Identity::at(name) == place.old)
            return name;
    }
    return QString();
}

// Where the target still holds its old file, a hidden name that holds it
// too is a second link the run made to keep it (a file system without the
// exchange): it goes.
void dropExtraLinks(const RunJournal::Place& place)
{
    if (!place.old.present() || RunJournal::Identity::at(place.target) != place.old)
        return;
    removeIfSame(place.temporary, place.old);
    removeIfSame(place.aside, place.old);
}

// Moves the kept-aside `hidden` to a visible name beside `target` that no
// file has ("<target>.old", "<target>.old-2", ...); the name, or empty
// when it could not be moved.
QString moveToVisible(const QString& hidden, const QString& target)
{
    const QByteArray from = encoded(hidden);
    for (int n = 1; n <= 100; ++n) {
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
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace

void AtomicFileSet::recoverEndedRuns()
{
    // What the recovery says waits until every lock it took is released:
    // a program that shows a line in a box the user must answer would
    // otherwise hold back every run writing into those folders meanwhile.
    std::vector<std::pair<const wchar_t*, QByteArray>> said;
    const auto say = [&said](const wchar_t* format, const QByteArray& where) { said.emplace_back(format, where); };
    RunJournal::Found found = RunJournal::endedRuns();
    for (const QByteArray& note : found.notes)
        say(L"%s", note);
    for (RunJournal::Ended& run : found.ended) {
        const RunJournal::Record& record = run.record;
        QStringList folders;
        for (const RunJournal::Hidden& hidden : record.hidden)
            folders << folderOf(hidden.target);
        const QByteArray where = joinedFolders(folders).toUtf8();
        // A start never waits: a folder that another run holds (one stopped
        // with Ctrl-Z, an open graphical program writing there) leaves the
        // record for a later start.
        FolderLocks locks;
        QString busy;
        if (!locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
            say(L"The files of a run that was stopped while writing into %s are left for a later start: another run is writing into that folder",
                busy.toUtf8());
            RunJournal::release(run);
            continue;
        }
        // The temporary files that never took a place and an image tool's
        // folders: the run's own, and only while they are what it made.
        bool removed = false;
        for (const RunJournal::Hidden& hidden : record.hidden) {
            bool placed = false;
            for (const RunJournal::Place& place : record.places)
                placed = placed || place.temporary == hidden.path;
            if (placed)
                continue;
            removed = (hidden.folder ? RunJournal::removeToolFolder(hidden.path, QFileInfo(hidden.target).fileName(),
                                                                    hidden.identity)
                                     : removeUnheld(hidden.path, &hidden.identity))
                || removed;
        }
        bool done = true;
        if (record.places.empty()) {
            // Killed while it wrote: no target changed.
            if (removed)
                say(L"The unfinished files of a run that was stopped while writing into %s are removed", where);
        } else {
            std::vector<Holds> holds;
            bool allFresh = true;
            bool restorable = true;
            for (const RunJournal::Place& place : record.places) {
                const Holds now = holding(place);
                holds.push_back(now);
                allFresh = allFresh && now == Holds::Fresh;
                restorable = restorable
                    && (now == Holds::Old || (now == Holds::Nothing && !place.old.present())
                        || (now == Holds::Fresh && (!place.old.present() || !keptOld(place).isEmpty())));
            }
            if (allFresh) {
                // Every file had taken its place: the new set is whole, only
                // the kept-aside old versions remain.
                for (const RunJournal::Place& place : record.places) {
                    removeIfSame(place.temporary, place.old);
                    removeIfSame(place.aside, place.old);
                }
                say(L"The files of a run that was stopped while they took their places in %s are whole as it wrote them",
                    where);
            } else if (restorable) {
                // Some had: the old set comes back whole from its kept-aside
                // copies, the latest first, and the new files go.
                for (std::size_t i = record.places.size(); i-- > 0;) {
                    const RunJournal::Place& place = record.places[i];
                    if (holds[i] != Holds::Fresh)
                        continue;
                    if (place.old.present())
                        done = std::rename(encoded(keptOld(place)).constData(), encoded(place.target).constData()) == 0
                            && done;
                    else
                        done = removeIfSame(place.target, place.fresh) && done;
                }
                for (const RunJournal::Place& place : record.places) {
                    removeIfSame(place.temporary, place.fresh);
                    dropExtraLinks(place);
                }
                say(L"The files of a run that was stopped while they took their places in %s are put back as they were before it",
                    where);
            } else {
                // A target was written, edited, moved or removed after the
                // run: neither set can be had whole without replacing that
                // file. No target is touched; the old files still kept aside
                // come into view beside their targets.
                QStringList kept;
                for (std::size_t i = 0; i < record.places.size(); ++i) {
                    const RunJournal::Place& place = record.places[i];
                    removeIfSame(place.temporary, place.fresh);
                    if (holds[i] == Holds::Old) {
                        dropExtraLinks(place);
                        continue;
                    }
                    const QString old = keptOld(place);
                    if (old.isEmpty())
                        continue;
                    const QString visible = moveToVisible(old, place.target);
                    if (visible.isEmpty())
                        done = false;
                    else
                        kept << visible;
                }
                const QString text =
                    QStringLiteral("The files of a run that was stopped while they took their places in %1 were "
                                   "changed after it: none of them is touched")
                        .arg(QString::fromUtf8(where))
                    + (kept.isEmpty() ? QString()
                                      : QStringLiteral("; the earlier files are kept as ") + kept.join(QStringLiteral(", ")));
                say(L"%s", text.toUtf8());
            }
        }
        syncFolders(folders);
        // A record whose files could not all be dealt with stays for a later
        // start: what it names is never swept as a left-over meanwhile.
        if (done)
            RunJournal::discard(run);
        else
            RunJournal::release(run);
    }
    for (RunJournal::Ended& run : found.ended)
        RunJournal::release(run);
    for (const auto& line : said)
        DisplayMng::getInstance()->logMessage(Warning, line.first, line.second.constData());
}

QString AtomicFileSet::namedFile(const QString& path)
{
    // A file that exists is its device and inode, which every name of it
    // shares: a spelling through "..", a symbolic link, a hard link. One
    // stat, and no path resolved, so that a set of hundreds of files is
    // looked at once each. Paths are absolute, so they never begin like
    // these keys.
    struct stat status {};
    if (::stat(encoded(path).constData(), &status) == 0)
        return QStringLiteral("inode %1:%2").arg(status.st_dev).arg(status.st_ino);
    // Otherwise where it would be created: a link that leads nowhere yet
    // is written through, at the file it names.
    QFileInfo info(path);
    if (info.isSymLink())
        info = QFileInfo(info.symLinkTarget());
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}

bool AtomicFileSet::sameFile(const QString& a, const QString& b)
{
    return namedFile(a) == namedFile(b);
}

int AtomicFileSet::firstRepeatedFile(const QStringList& paths)
{
    // Each path resolved once and looked up in a hash: linear in the
    // number of files, which a ZVL run counts in hundreds.
    QSet<QString> named;
    named.reserve(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QString key = namedFile(paths[i]);
        if (named.contains(key))
            return i;
        named.insert(key);
    }
    return -1;
}
