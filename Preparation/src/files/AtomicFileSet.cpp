#include "AtomicFileSet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <system_error>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AtomicFileWriter.h"
#include "ContentDigest.h"
#include "DisplayMng.h"
#include "FolderLocks.h"
#include "HiddenNames.h"
#include "RunJournal.h"
#include "RunRecovery.h"
#include "SetOutcomes.h"
#include "TerminationRequests.h"

namespace {

using Result = AtomicFileWriter::Result;

// An old file's digest, and its identity as it was read.
struct OldFile {
    FileIdentity identity;
    QByteArray digest;
};

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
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
// `target` is as it was, unless `aside` names a hidden name: the old file
// moved there and could not come back.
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
    if (std::rename(encoded(name).constData(), to.constData()) != 0)
        aside = name;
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
    // What each target holds once the write has ended, told to the stop
    // line's words (SetOutcomes) before the guard goes: from then on a
    // request ends the program at once, saying them. A target without one
    // (an empty path) is as it was before the write.
    std::vector<SetOutcomes::Target> outcome(files_.size());
    const auto failAt = [&](std::size_t index, Result result) {
        for (AtomicFileWriter::Prepared& file : prepared)
            file.release();
        journal.finish();
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (outcome[i].path.isEmpty())
                outcome[i] = SetOutcomes::asBefore(files_[i].path);
        }
        SetOutcomes::note(outcome);
        if (SetOutcomes::partPutBack(outcome)) {
            // Which file is which, as the stop line would say it.
            AtomicFileWriter::recordPartPutBack(SetOutcomes::words(outcome));
        } else {
            // Every target is as it was before the run: the files that were
            // there are kept, which the failure's words say. A folder in an
            // output's place is no earlier file of it.
            QStringList targets;
            for (const File& file : files_)
                targets << file.path;
            AtomicFileWriter::recordEarlierFiles(targets, static_cast<int>(index));
        }
        AtomicFileWriter::countFailure();
        if (failedIndex)
            *failedIndex = static_cast<int>(index);
        return result;
    };
    const auto interruptedAt = [&](std::size_t index) {
        AtomicFileWriter::recordFailure(EINTR);
        return failAt(index, Result::WriteFailed);
    };

    // The old files' bytes are read while the new files are written (on a
    // thread of their own, each digest with the identity its file had while
    // read), and taken for the record below only where the target still is
    // that very file, unchanged: its device, inode, size, modification and
    // change time.
    std::vector<OldFile> oldFiles(several ? files_.size() : 0);
    std::future<void> reading;
    if (several) {
        std::vector<QString> paths;
        for (const File& file : files_)
            paths.push_back(file.path);
        try {
            reading = std::async(std::launch::async, [paths, &oldFiles] {
                for (std::size_t i = 0; i < paths.size(); ++i)
                    oldFiles[i].digest = ContentDigest::ofFile(paths[i], &oldFiles[i].identity);
            });
        } catch (const std::system_error&) {
            // No thread: each old file is read when the record is made.
        }
    }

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
    for (const AtomicFileWriter::Prepared& file : prepared) {
        folders << folderOf(file.target);
        targets << file.target;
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
    // Unfinished files that ended runs left beside these targets.
    QStringList own;
    for (const AtomicFileWriter::Prepared& file : prepared)
        own << file.temporary;
    RunRecovery::sweepBeside(targets, own);

    // What the targets hold, on disk before the first of them changes, so
    // that a run killed among its renames is put back whole by the next
    // start. One file takes its place in one rename and needs no record.
    if (reading.valid())
        reading.wait();
    std::vector<RunJournal::Place> places(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        RunJournal::Place& place = places[i];
        place.target = prepared[i].target;
        place.temporary = prepared[i].temporary;
        do
            place.aside = HiddenNames::fileBeside(place.target);
        while (place.aside == place.temporary);
        place.old = RunJournal::Identity::at(place.target);
        // The old file's bytes as well: a copy of it (a folder copied out
        // and back, a backup restored) is known again as the same file.
        if (place.old.present() && several) {
            const OldFile& read = oldFiles[i];
            place.oldDigest = !read.digest.isEmpty() && read.identity == place.old
                    && read.identity.changedNs == place.old.changedNs
                ? read.digest
                : ContentDigest::ofFile(place.target);
        }
        place.fresh = RunJournal::Identity::ofOpen(prepared[i].fd);
        place.digest = prepared[i].digest;
        place.folder = RunJournal::Identity::ofFolder(folderOf(place.target));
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
            const QString name = recorded.isEmpty() ? HiddenNames::fileBeside(target) : recorded;
            recorded.clear();
            return name;
        };
        if (takePlace(prepared[i].temporary, target, keep, aside[i], asideName)) {
            prepared[i].temporary.clear();
            continue;
        }
        AtomicFileWriter::recordFailure(errno);
        if (!aside[i].isEmpty())
            outcome[i] = SetOutcomes::held(files_[i].path, SetOutcomes::Holds::EarlierHidden, aside[i]);
        // Back to the state before the run, the latest first. An old
        // version that cannot be put back stays under its hidden name:
        // nothing is lost, and the failure and the stop line say where it
        // is.
        for (std::size_t j = i; j-- > 0;) {
            const QByteArray placed = encoded(prepared[j].target);
            using Holds = SetOutcomes::Holds;
            if (aside[j].isEmpty()) {
                // Gone already (ENOENT), the target holds nothing, as before.
                if (::unlink(placed.constData()) != 0 && errno != ENOENT)
                    outcome[j] = SetOutcomes::held(files_[j].path, Holds::New);
            } else if (std::rename(encoded(aside[j]).constData(), placed.constData()) != 0) {
                outcome[j] = SetOutcomes::held(files_[j].path, Holds::NewEarlierHidden, aside[j]);
            }
        }
        locks.release();
        return failAt(i, Result::ReplaceFailed);
    }
    // The renames on disk before the record that could undo them goes; a
    // single file's rename too, before the run reports it written.
    AtomicFileWriter::syncFolders(folders);
    for (const QString& old : aside) {
        if (!old.isEmpty())
            ::unlink(encoded(old).constData());
    }
    journal.finish();
    locks.release();
    for (std::size_t i = 0; i < files_.size(); ++i)
        outcome[i] = SetOutcomes::held(files_[i].path, SetOutcomes::Holds::New);
    SetOutcomes::note(outcome);
    return Result::Written;
}

void AtomicFileSet::recoverEndedRuns()
{
    RunRecovery::atStart();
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
