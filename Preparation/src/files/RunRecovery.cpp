#include "RunRecovery.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include <QHash>
#include <QSet>

#include <sys/sysmacros.h>

#include "AtomicFileWriter.h"
#include "FolderLocks.h"
#include "PutBackSteps.h"
#include "RecordStore.h"
#include "RecoveryFiles.h"
#include "RecoveryWords.h"
#include "TerminationRequests.h"
#include "ToolFolderRecords.h"
#include "ToolFolderRemoval.h"

namespace {

using Identity = FileIdentity;
using Files = RecoveryFiles;
using Holds = RunRecovery::Holds;
using Kept = RunRecovery::Kept;
using Outcome = RunRecovery::Outcome;
using Step = RunRecovery::Step;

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
            && (Files::sameInode(now.temporary, now.target) || Files::sameInode(now.aside, now.target));
        if (place.old.changedNs == 0 || now.target.changedNs == place.old.changedNs || linked)
            return Holds::Old;
    }
    return Holds::Other;
}

// One place as judged, with what the plan's steps are made from.
struct Judged {
    RunRecovery::Plan plan;
    QString hiddenNew;   // the hidden name holding the run's new file out of the target's place
    QString saved;       // the hidden name holding a save that a stopped start moved out of the target
    bool runBytes = false;  // the target holds the run's bytes
    bool oldBytes = false;  // the target holds the old file's bytes, of another identity
    bool keptCopy = false;  // the kept-aside old file holds the old file's noted bytes
    // The target holds the run's bytes, which were its old file's bytes
    // too, is not the old file itself, no copy of its old file is kept
    // aside and no other name holds the run's file: its earlier file,
    // whichever of the two it is.
    bool sameAsBefore = false;
};

// What each name of one place holds, judged in this one order, the first
// answer of each question standing:
//  1. which of the record's two identities is the new file: the bytes tell,
//     where a hand-edited record gives them the other way round;
//  2. which hidden name keeps the old file: the one of its identity, or (the
//     records that note the old file's bytes) of its bytes;
//  3. which other hidden name holds the run's new file: its bytes (its
//     identity, in the formats before the digests);
//  4. which other hidden name holds a file that is neither (the records
//     that note the old file's bytes): a save into the target that a start
//     putting the set back moved out and was stopped before it went back;
//  5. what the target holds:
//     - the old file (its identity, or its bytes; in the formats before
//       the digests, the tests of those formats below): Old;
//     - the run's bytes where the run wrote the bytes the target held, no
//       copy of the old file kept aside and the run's file under no hidden
//       name (a folder restored by git or from a copy after the run's last
//       rename): Old, its earlier file's bytes, whichever of the two files
//       it is;
//     - nothing where there was nothing: Nothing;
//     - the run's new file never left its hidden name (3.), and the target
//       was not emptied by a stopped start (nothing there with the old file
//       kept aside): Users, whatever the target is now, a file, a link, a
//       folder, a FIFO or nothing (in the formats before the digests an
//       identity alone cannot tell the run's file from a swapped record's
//       old one, and the tests below decide);
//     - no regular file, or nothing: Other, Nothing;
//     - in the formats before the digests, by identities and change times;
//     - the run's bytes: Fresh; any other bytes: Other.
Judged judge(const RecordText::Record& record, std::size_t index, const RunRecovery::Seen& now)
{
    Judged judged;
    RunRecovery::Plan& plan = judged.plan;
    const RecordText::Place& noted = record.places[index];
    const bool digests = record.version >= 4 && !noted.digest.isEmpty();
    const auto runs = [&](const QByteArray& digest) { return digests && digest == noted.digest; };
    const auto notRuns = [&](const QByteArray& digest) { return digests && !digest.isEmpty() && digest != noted.digest; };
    // The old file's bytes tell it only where they are not the run's too.
    const bool oldDigest = digests && !noted.oldDigest.isEmpty() && noted.oldDigest != noted.digest;
    const auto olds = [&](const QByteArray& digest) { return oldDigest && digest == noted.oldDigest; };

    // 1.
    {
        bool newIsNot = false;
        bool oldIs = false;
        for (const auto& [identity, digest] : {std::make_pair(now.target, now.targetDigest),
                                               std::make_pair(now.temporary, now.temporaryDigest),
                                               std::make_pair(now.aside, now.asideDigest)}) {
            newIsNot = newIsNot || (Files::sameNoted(identity, noted.fresh) && notRuns(digest));
            oldIs = oldIs || (noted.old.present() && Files::sameNoted(identity, noted.old) && runs(digest));
        }
        plan.swapped = newIsNot && oldIs;
    }
    const RecordText::Place place = RunRecovery::asRead(noted, plan);

    // 2.
    if (place.old.present()) {
        if (Files::sameNoted(now.temporary, place.old))
            plan.kept = Kept::Temporary;
        else if (Files::sameNoted(now.aside, place.old))
            plan.kept = Kept::Aside;
        else if (now.temporary.present() && olds(now.temporaryDigest))
            plan.kept = Kept::Temporary;
        else if (now.aside.present() && olds(now.asideDigest))
            plan.kept = Kept::Aside;
    }
    const QByteArray& keptDigest = plan.kept == Kept::Temporary ? now.temporaryDigest : now.asideDigest;
    judged.keptCopy = plan.kept != Kept::None && oldDigest && keptDigest == noted.oldDigest;

    // 3.
    if (plan.kept != Kept::Temporary && now.temporary.present()
        && (digests ? runs(now.temporaryDigest) : now.temporary == place.fresh))
        judged.hiddenNew = place.temporary;
    else if (digests && plan.kept != Kept::Aside && now.aside.present() && runs(now.asideDigest))
        judged.hiddenNew = place.aside;

    // 4. A file of another size than either is neither; one of the same
    // size whose digest could not be read is not told. Only where the
    // record noted the bytes of both files (or there was no old file).
    if (record.version >= 5 && digests && (!noted.oldDigest.isEmpty() || !noted.old.present())) {
        for (const auto& [name, identity, digest] :
             {std::make_tuple(place.temporary, now.temporary, now.temporaryDigest),
              std::make_tuple(place.aside, now.aside, now.asideDigest)}) {
            if (!judged.saved.isEmpty() || !identity.present() || name == keptPath(place, plan.kept)
                || name == judged.hiddenNew || Files::sameInode(identity, now.target))
                continue;
            const bool sized = identity.size == noted.fresh.size
                || (noted.old.present() && identity.size == noted.old.size);
            if (sized ? !digest.isEmpty() && digest != noted.digest && digest != noted.oldDigest : true)
                judged.saved = name;
        }
    }

    // 5.
    judged.runBytes = runs(now.targetDigest);
    // A target the run never reached that holds the old file's bytes holds
    // its old file, even where the run wrote those very bytes.
    judged.oldBytes = now.target.present()
        && (olds(now.targetDigest)
            || (!judged.hiddenNew.isEmpty() && digests && !noted.oldDigest.isEmpty()
                && now.targetDigest == noted.oldDigest));
    // The old file itself in its target (its identity, not only its bytes)
    // tells that the run never took that place, so it is not one of these.
    judged.sameAsBefore = judged.runBytes && now.target.present() && !(now.target == place.old)
        && !noted.oldDigest.isEmpty() && noted.oldDigest == noted.digest && plan.kept == Kept::None
        && judged.hiddenNew.isEmpty();
    const bool emptiedByAStart = !now.target.present() && !now.targetOther && plan.kept != Kept::None
        && (!judged.hiddenNew.isEmpty() || !judged.saved.isEmpty());
    if (digests && now.target.present() && place.old.present()
        && (now.target == place.old || judged.oldBytes || judged.sameAsBefore))
        plan.holds = Holds::Old;
    else if (!now.target.present() && !now.targetOther && !place.old.present())
        plan.holds = Holds::Nothing;
    else if (digests && !judged.hiddenNew.isEmpty() && !emptiedByAStart)
        plan.holds = Holds::Users;
    else if (now.targetOther)
        plan.holds = Holds::Other;
    else if (!now.target.present())
        plan.holds = Holds::Nothing;
    else if (!digests)
        plan.holds = heldBefore(record.version, place, now);
    else if (judged.runBytes)
        plan.holds = Holds::Fresh;
    else
        plan.holds = Holds::Other;
    return judged;
}

} // namespace

RecordText::Place RunRecovery::asRead(const RecordText::Place& place, const Plan& plan)
{
    RecordText::Place read = place;
    if (plan.swapped)
        std::swap(read.old, read.fresh);
    return read;
}

namespace {

// The file system identity the kernel makes of a device number alone,
// u64_to_fsid(huge_encode_dev(dev)) (vfat, exfat, xfs, ramfs, ...), as one
// number: every disk in the same slot gets the same, so it tells none from
// another.
quint64 fileSystemOfDevice(dev_t device)
{
    const quint64 high = major(device);
    const quint64 low = minor(device);
    return quint32((low & 0xff) | (high << 8) | ((low & ~quint64(0xff)) << 12));
}

} // namespace

bool RunRecovery::isVeryFolder(const RecordText::Place& place, const Seen& now)
{
    // Proven, never presumed: a second disk made alike in the same slot
    // gives its folder the same device and inode numbers (a disk's root is
    // inode 2 on every ext2 and ext4 disk), and a folder made anew may get
    // the old one's inode back. What tells them apart is the folder's birth
    // time and its file system's identity: each that the record noted must
    // be what the folder shows now, and at least one of them must be able
    // to tell two disks apart (a birth time; a file system identity that is
    // not merely the device number). Where the file system gives neither,
    // nothing proves the folder, and the record waits. The records of the
    // formats before version 6 noted neither, so they never prove it: a
    // record that would end there as gone, or end in an empty folder as
    // its old set, waits for a start that can tell, rather than end on
    // another disk made alike.
    const FileIdentity& noted = place.folder;
    const bool tellsDisksApart =
        noted.bornNs != 0 || (noted.fileSystem != 0 && noted.fileSystem != fileSystemOfDevice(noted.device));
    return tellsDisksApart && Files::sameInode(now.folder, noted) && now.folder.bornNs == noted.bornNs
        && now.folder.fileSystem == noted.fileSystem;
}

bool RunRecovery::isOtherFolder(const RecordText::Place& place, const Seen& now)
{
    const FileIdentity& noted = place.folder;
    if (!noted.present() || !now.folder.present())
        return false;
    const bool bornAfter =
        now.folder.bornNs != 0 && place.fresh.modifiedNs != 0 && now.folder.bornNs > place.fresh.modifiedNs;
    return !Files::sameInode(now.folder, noted) || (noted.bornNs != 0 && now.folder.bornNs != noted.bornNs)
        || (noted.fileSystem != 0 && now.folder.fileSystem != noted.fileSystem) || bornAfter;
}

RunRecovery::Decision RunRecovery::decide(const RecordText::Record& record, const std::vector<Seen>& seen)
{
    Decision decision;
    const std::size_t count = std::min(record.places.size(), seen.size());
    const bool digests = record.version >= 4;
    std::vector<Judged> judged;
    for (std::size_t i = 0; i < count; ++i) {
        judged.push_back(judge(record, i, seen[i]));
        decision.veryFolder.push_back(isVeryFolder(record.places[i], seen[i]));
    }
    // A name whose look or bytes the start could not have (too many open
    // files, an I/O error) tells nothing: the set waits for a start that
    // can read it, and no file is judged meanwhile, nor its folder by what
    // it holds.
    for (std::size_t i = 0; i < count; ++i) {
        if (seen[i].unreadError != 0) {
            decision.outcome = Outcome::Later;
            decision.unreadPlace = int(i);
            return decision;
        }
    }
    // A folder that is not there, or not the run's, hides what it holds:
    // nothing can be told until it is back. The folder at the recorded path
    // is the run's when it holds one of the record's files under the names
    // the record gives: the run's bytes under a place's name, the old file
    // kept aside under a hidden one, or back in its target (a start that
    // put it back was stopped before the record went). Where the record
    // noted the bytes, the files alone tell, whatever the folder's inode or
    // disk: a folder restored whole from a copy is the run's.
    // The very folder the run wrote into, where that is proven
    // (`isVeryFolder`: its device and inode, birth time and file system as
    // noted), that holds nothing under any hidden name of its places is
    // judged as it is, not waited for: no copy of the run's files can come
    // back to it.
    // - Where its targets held no file before the run and hold nothing, it
    //   holds their old set, nothing, as a start stopped after it removed
    //   the run's files leaves it: it is the run's.
    // - Otherwise it holds nothing of the run (the user cleared it, or a
    //   later run wrote other files there). Where no folder of the set
    //   holds anything of the run, the run's files are gone (`Gone`);
    //   beside a folder that does, it is judged with it.
    // Another folder that holds none of the run's files (a disk not mounted
    // over an empty folder, a folder made anew or moved in its place,
    // another disk made alike in the same slot), or one not proven the very
    // folder, tells nothing, and the record waits.
    // In the formats before, the folder's identity as noted tells.
    QSet<QString> holdingTheRuns;
    QHash<QString, bool> nothingWhereNothingWas;
    QHash<QString, bool> nothingOfTheRun;
    const auto allOf = [](QHash<QString, bool>& folders, const QString& folder, bool each) {
        const auto found = folders.find(folder);
        if (found == folders.end())
            folders.insert(folder, each);
        else
            *found = *found && each;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const Judged& j = judged[i];
        const RecordText::Place& place = record.places[i];
        const QString folder = Files::folderOf(place.target);
        if (j.runBytes || !j.hiddenNew.isEmpty() || j.plan.kept != Kept::None || j.plan.holds == Holds::Old)
            holdingTheRuns.insert(folder);
        const Seen& now = seen[i];
        const bool veryFolder = decision.veryFolder[i];
        const bool noHiddenFile = !now.temporary.present() && !now.aside.present();
        allOf(nothingWhereNothingWas, folder,
              veryFolder && noHiddenFile && !asRead(place, j.plan).old.present() && !now.target.present()
                  && !now.targetOther);
        allOf(nothingOfTheRun, folder,
              veryFolder && noHiddenFile && !now.hiddenOther && digests && !place.digest.isEmpty());
    }
    for (auto folder = nothingWhereNothingWas.cbegin(); folder != nothingWhereNothingWas.cend(); ++folder) {
        if (folder.value())
            holdingTheRuns.insert(folder.key());
    }
    bool anyHolding = false;
    for (std::size_t i = 0; i < count; ++i) {
        const RecordText::Place& place = record.places[i];
        const Identity& folder = seen[i].folder;
        const QString path = Files::folderOf(place.target);
        const bool byBytes = digests && !place.digest.isEmpty();
        anyHolding = anyHolding || !byBytes || holdingTheRuns.contains(path);
        const bool away = !folder.present()
            || (byBytes ? !holdingTheRuns.contains(path) && !nothingOfTheRun.value(path)
                : place.folder.present() ? !Files::sameInode(folder, place.folder)
                                         : place.fresh.device != 0 && folder.device != place.fresh.device);
        if (away) {
            decision.outcome = Outcome::Later;
            decision.awayPlace = int(i);
            decision.holdsNone = folder.present() && byBytes;
            return decision;
        }
    }
    // No folder of the set holds anything of the run: its files are gone,
    // and so are the earlier ones it kept aside. Nothing is touched; the
    // plans, as judged, do nothing.
    if (!anyHolding) {
        decision.outcome = Outcome::Gone;
        for (const Judged& j : judged)
            decision.plans.push_back(j.plan);
        return decision;
    }

    // The set: the new one stands where every target holds the run's file;
    // the old one comes back where every target holds its old file, or the
    // run's with the old one still kept aside, or nothing where it had
    // nothing, or is the user's (never reached), or was emptied by a start
    // stopped while it put the set back; otherwise the new one stands where
    // every target holds the run's bytes; otherwise nothing is touched.
    bool allFresh = count > 0;
    bool newInView = count > 0;
    bool restorable = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Judged& j = judged[i];
        const Holds holds = j.plan.holds;
        const bool hadOld = asRead(record.places[i], j.plan).old.present();
        // A target that holds the bytes it held before, which the run wrote
        // too, stands in either set.
        allFresh = allFresh && (holds == Holds::Fresh || j.sameAsBefore);
        // An old file that holds the very bytes the run wrote (a run that
        // wrote what was there) stands in the new set as well as the old.
        newInView = newInView && (holds == Holds::Fresh || ((holds == Holds::Old || holds == Holds::Users) && j.runBytes));
        restorable = restorable
            && (holds == Holds::Old || holds == Holds::Users || (holds == Holds::Nothing && !hadOld)
                || (holds == Holds::Nothing && j.plan.kept != Kept::None && (!j.hiddenNew.isEmpty() || !j.saved.isEmpty()))
                || (holds == Holds::Fresh && (!hadOld || j.plan.kept != Kept::None)));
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

    // The run removes the earlier files it kept aside only once its whole
    // set is in place: where a target still holds its earlier file or the
    // run's new file never took its place, none was removed by the run.
    // A target that holds bytes the run wrote and the earlier file had alike
    // tells neither.
    bool runMayHaveRemoved = true;
    for (const Judged& j : judged)
        runMayHaveRemoved = runMayHaveRemoved && (j.plan.holds != Holds::Old || j.sameAsBefore)
            && j.plan.holds != Holds::Users;

    for (std::size_t i = 0; i < count; ++i) {
        Judged& j = judged[i];
        Plan& plan = j.plan;
        const RecordText::Place place = asRead(record.places[i], plan);
        const Seen& now = seen[i];
        const QString kept = keptPath(place, plan.kept);
        // The earlier file's bytes in its target, where the run wrote those
        // very bytes, are in view.
        const bool earlierInPlace = plan.holds == Holds::Old || plan.holds == Holds::Users
            || (j.runBytes && !place.oldDigest.isEmpty() && place.oldDigest == place.digest);
        plan.earlierMissing = place.old.present() && plan.kept == Kept::None && !earlierInPlace
            && !(runMayHaveRemoved && decision.veryFolder[i]);
        const Identity& keptNow = plan.kept == Kept::Temporary ? now.temporary : now.aside;
        const bool secondLink = !kept.isEmpty() && Files::sameInode(keptNow, now.target);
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
            else if (plan.holds == Holds::Old && !kept.isEmpty() && j.oldBytes && j.keptCopy)
                // The target holds a copy of the old file's bytes: the one
                // kept aside is the same file.
                plan.actions.push_back({Step::RemoveOld, kept});
            else if (!kept.isEmpty())
                // The target took another file after the run kept its old
                // one aside: the target stays, the old file comes into view.
                plan.actions.push_back({Step::BringIntoView, kept});
            break;
        case Outcome::Changed:
            if (!kept.isEmpty())
                plan.actions.push_back({secondLink ? Step::RemoveSecondLink : Step::BringIntoView, kept});
            break;
        case Outcome::Later:
        case Outcome::Gone:
            break;
        }
        // The run's new file out of its place goes, told by its bytes. In
        // the formats before, an identity alone cannot tell it from the old
        // file a hand-edited record swapped it with: only where the old set
        // comes back by the change times does it go; elsewhere it stays, and
        // is named.
        if (!j.hiddenNew.isEmpty() && (digests || decision.outcome == Outcome::OldBack))
            plan.actions.push_back({Step::RemoveUnplaced, j.hiddenNew});
        if (!j.saved.isEmpty())
            plan.actions.push_back({Step::BringSaveIntoView, j.saved});
        decision.plans.push_back(plan);
    }
    return decision;
}

namespace {

using Done = RecoveryWords::Done;
using Earlier = RecoveryWords::Earlier;
using Found = RecoveryWords::Found;

// A damaged record: only the old files that its well-formed lines show kept
// aside come into view; no target is touched, and every other hidden file
// beside its targets is named with its size (the only copy of an old file
// under a name that the cut left out among them). Then it is set aside.
void salvage(RecordStore::Ended& run, RecoveryWords::Lines& say)
{
    const RecordText::Record& record = run.record;
    QStringList folders;
    QStringList targets;
    for (const RecordText::Hidden& hidden : record.hidden)
        targets << hidden.target;
    for (const RecordText::Place& place : record.places)
        targets << place.target;
    targets.removeDuplicates();
    for (const QString& target : targets)
        folders << Files::folderOf(target);
    folders.removeDuplicates();
    FolderLocks locks;
    QString busy;
    if (!folders.isEmpty() && !locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
        say << RecoveryWords::damagedBusy(run.path, busy, RecoveryWords::unlooked(record));
        RecordStore::release(run);
        return;
    }
    QStringList kept;
    QStringList hidden;
    for (const RecordText::Place& place : record.places) {
        const RunRecovery::Seen seen = Files::seenOf(place);
        for (const auto& [name, identity] : {std::make_pair(place.temporary, seen.temporary),
                                             std::make_pair(place.aside, seen.aside)}) {
            // Never a second name of what the target holds.
            if (!Files::sameNoted(identity, place.old) || Files::sameInode(identity, seen.target))
                continue;
            QString why;
            const QString visible = Files::moveToVisible(name, place.target, QStringLiteral("old"), why);
            if (visible.isEmpty())
                hidden << name + QStringLiteral(" stays hidden: ") + why;
            else
                kept << visible;
        }
    }
    QSet<QString> none;
    const QList<Files::Sized> left = Files::hiddenBeside(targets, none);
    AtomicFileWriter::syncFolders(folders);
    locks.release();
    const QString aside = RecordStore::setAside(run);
    say << RecoveryWords::damaged(run.path, aside, kept, hidden, left);
}

// Says each hidden file of a target's form beside `targets` that no record
// names (`named`) and no run holds: one that a run which kept no record left
// (no usable home folder), or a record of the first format that noted no
// file. It is never removed: nothing tells it is the run's.
void sayUnrecorded(const QStringList& targets, const QSet<QString>& named)
{
    const QList<Files::Sized> found = Files::hiddenBeside(targets, named);
    if (found.isEmpty())
        return;
    RecoveryWords::Lines say;
    say << RecoveryWords::unrecorded(found);
}

// The folders of a record's files, each once.
QStringList foldersOf(const RecordText::Record& record)
{
    QStringList folders;
    for (const RecordText::Hidden& hidden : record.hidden)
        folders << Files::folderOf(hidden.target);
    for (const RecordText::Place& place : record.places)
        folders << Files::folderOf(place.target);
    folders.removeDuplicates();
    return folders;
}

// The unfinished files and tools' folders a record names beside its places'
// files, as the start finds them: their folder must be the one they were
// made in. A folder of the set's targets is judged with them (`decide`);
// another, by its disk.
struct Unfinished {
    std::vector<const RecordText::Hidden*> noted;  // in a folder that may be theirs
    QStringList unnoted;         // named before it was made, never noted as made: what the name holds is not known
    QStringList unnotedFolders;  // the same, of tools' folders
    QString awayFolder;          // the first folder that is not there, or on another disk
    QStringList away;            // the files and folders in such folders
};

Unfinished lookUnfinished(const RecordText::Record& record)
{
    Unfinished found;
    QSet<QString> placedTemporaries;
    QSet<QString> placeFolders;
    for (const RecordText::Place& place : record.places) {
        placedTemporaries.insert(place.temporary);
        placeFolders.insert(Files::folderOf(place.target));
    }
    for (const RecordText::Hidden& hidden : record.hidden) {
        if (placedTemporaries.contains(hidden.path))
            continue;
        if (!hidden.identity.present()) {
            // The first format noted no file either.
            (hidden.folder ? found.unnotedFolders : found.unnoted) << hidden.path;
            continue;
        }
        const QString folderPath = Files::folderOf(hidden.path);
        const Identity folder = Identity::through(folderPath);
        if (!placeFolders.contains(folderPath) && (!folder.present() || folder.device != hidden.identity.device)) {
            if (found.awayFolder.isEmpty())
                found.awayFolder = folderPath;
            found.away << hidden.path;
            continue;
        }
        found.noted.push_back(&hidden);
    }
    return found;
}

// Removes the unfinished files and folders the record noted, each only
// while it is the one noted: what is not (a copy of it, or another one in
// its place) stays, and is named.
void removeUnfinished(Unfinished& unfinished, Done& done)
{
    for (const RecordText::Hidden* hidden : unfinished.noted) {
        // Its size as it was before it went.
        const QList<Files::Sized> there =
            hidden->folder ? Files::foldersThere({hidden->path}) : Files::stillThere({hidden->path});
        if (hidden->folder ? ToolFolderRemoval::removeToolFolder(hidden->path, Files::nameOf(hidden->target),
                                                                 hidden->identity)
                           : Files::removeUnheld(hidden->path, hidden->identity)) {
            done.unfinishedRemoved = true;
            done.removed << there;
        } else {
            (hidden->folder ? unfinished.unnotedFolders : unfinished.unnoted) << hidden->path;
        }
    }
}

// The record waits for a later start with nothing done (`why`): its line
// names where each earlier file is or may be (`earlier`), its tools'
// folders and every record the wait needs; the records of its tools'
// folders wait with it. `away`: the folder at the path is not the run's.
bool waitFor(RecordStore::Ended& run, RecoveryWords::Lines& say, ToolFolderRecords& tools, Done done,
             const QString& why, bool away, const std::vector<Earlier>& earlier)
{
    done.outcome = Outcome::Later;
    done.done = false;
    done.why = why;
    done.away = away;
    done.earlier = earlier;
    done.toolFolders = tools.folders(run.record);
    tools.waitWith(run.record);
    say << RecoveryWords::recordLine(done);
    RecordStore::release(run);
    return true;
}

// The record waits for a later start, as `decide` found (`Later`): a name
// it could not read, or a folder that is not there, not the run's, or the
// run's but holding none of its files.
bool waitAsDecided(RecordStore::Ended& run, RecoveryWords::Lines& say, ToolFolderRecords& tools, const Done& done,
                   const RunRecovery::Decision& decision, const std::vector<RunRecovery::Seen>& seen)
{
    const RecordText::Record& record = run.record;
    const std::vector<Earlier> unlooked = RecoveryWords::unlooked(record);
    if (decision.unreadPlace >= 0) {
        const RunRecovery::Seen& unread = seen[std::size_t(decision.unreadPlace)];
        return waitFor(run, say, tools, done, RecoveryWords::unreadReason(unread.unread, unread.unreadError), false,
                       unlooked);
    }
    const std::size_t away = std::size_t(decision.awayPlace);
    const QString folder = Files::folderOf(record.places[away].target);
    if (seen[away].folder.present() && away < decision.veryFolder.size() && decision.veryFolder[away])
        return waitFor(run, say, tools, done, RecoveryWords::holdsNoneReason(folder), false, unlooked);
    // The folder at the path may be the run's, emptied, or another one in
    // its place: nothing it shows tells which.
    if (seen[away].folder.present() && !RunRecovery::isOtherFolder(record.places[away], seen[away]))
        return waitFor(run, say, tools, done, RecoveryWords::untoldReason(folder), true, unlooked);
    return waitFor(run, say, tools, done, RecoveryWords::awayReason(folder), true, unlooked);
}

// The run's files are gone from the very folder it wrote into: what they
// were is named, and each earlier file brought into view by a start before.
void noteGone(const RecordText::Record& record, Done& done)
{
    for (const RecordText::Place& place : record.places) {
        done.goneFolders << Files::folderOf(place.target);
        done.goneFiles << Files::Sized{place.target, place.fresh.size};
        if (place.old.present())
            done.kept << Files::alreadyInView(place);
    }
    done.goneFolders.removeDuplicates();
}

// Where each earlier file of the set is once the steps are done, found
// once for every part of the line that names one:
// - where the record waits, in its target where that holds it and the
//   start did not put it back (the run had not replaced it yet), or under
//   the hidden name the start found it under, still kept aside there;
// - not found where the plan finds it missing and nothing is under its
//   hidden names nor in view: in the very folder the run wrote into, it was
//   removed from there; elsewhere (a folder rebuilt from a copy of its
//   visible files, another folder of the run's files in its place) it may
//   be where the run's folder went;
// - where the run's files are gone, each not in view was kept aside once.
// An earlier file put back or brought into view is named as such.
std::vector<Earlier> whereEarlierFilesAre(const RecordText::Record& record, const RunRecovery::Decision& decision,
                                          const std::vector<RunRecovery::Seen>& seen, const Done& done)
{
    std::vector<Earlier> earlier;
    for (std::size_t i = 0; i < decision.plans.size(); ++i) {
        const RunRecovery::Plan& plan = decision.plans[i];
        const RecordText::Place place = RunRecovery::asRead(record.places[i], plan);
        if (!place.old.present())
            continue;
        if (decision.outcome == Outcome::Gone) {
            if (Files::alreadyInView(place).isEmpty())
                earlier.push_back({place, Found::Gone, QString()});
            continue;
        }
        const QString kept = keptPath(place, plan.kept);
        if (!done.done) {
            if (!done.putBack.contains(place.target) && Files::isOldFile(place.target, place)) {
                earlier.push_back({place, Found::OwnName, QString()});
                continue;
            }
            const Identity seenKept = plan.kept == Kept::Temporary ? seen[i].temporary : seen[i].aside;
            if (!kept.isEmpty() && Files::sameInode(Files::regularAt(kept), seenKept)) {
                earlier.push_back({place, Found::Hidden, kept});
                continue;
            }
        }
        if (plan.earlierMissing && !Files::regularAt(place.temporary).present()
            && !Files::regularAt(place.aside).present() && Files::alreadyInView(place).isEmpty())
            earlier.push_back({place, i < decision.veryFolder.size() && decision.veryFolder[i] ? Found::Removed
                                                                                            : Found::NotFound,
                               QString()});
    }
    return earlier;
}

// A record read whole, in named steps: take the locks or wait; look;
// decide (`decide`); carry out (PutBackSteps); find where each earlier file
// is now; settle the tools' folders (ToolFolderRecords); say. True when it
// is left for a later start (its folder away or held by another run, or a
// file it could not deal with).
bool recover(RecordStore::Ended& run, RecoveryWords::Lines& say, ToolFolderRecords& tools)
{
    const RecordText::Record& record = run.record;
    const QStringList folders = foldersOf(record);
    Done done;
    done.where = RecoveryWords::joined(folders);
    done.records = QStringList{run.path} + tools.records(record);
    done.version = record.version;
    done.hasPlaces = !record.places.empty();

    // Take the locks, or wait. A start never waits: a folder that another
    // run holds (one stopped with Ctrl-Z, an open graphical program writing
    // there) leaves the record for a later start, said before the start
    // looks at the run's folder.
    FolderLocks locks;
    QString busy;
    if (!locks.acquire(folders, FolderLocks::Wait::No, &busy)) {
        done.where = busy;
        return waitFor(run, say, tools, done, RecoveryWords::busyReason(), false, RecoveryWords::unlooked(record));
    }

    // Look. Unfinished files in a folder that is not theirs keep a set
    // waiting; a record of unfinished files alone ends (nothing of the
    // user's is in them), naming them where they are left.
    Unfinished unfinished = lookUnfinished(record);
    if (!unfinished.awayFolder.isEmpty()) {
        if (done.hasPlaces)
            return waitFor(run, say, tools, done, RecoveryWords::awayReason(unfinished.awayFolder), true,
                           RecoveryWords::unlooked(record));
        done.why = RecoveryWords::awayReason(unfinished.awayFolder);
        done.unfinishedAway = unfinished.away;
    }
    std::vector<RunRecovery::Seen> seen;
    for (const RecordText::Place& place : record.places)
        seen.push_back(Files::seenOf(place));

    // Decide.
    const RunRecovery::Decision decision =
        record.places.empty() ? RunRecovery::Decision() : RunRecovery::decide(record, seen);
    if (done.hasPlaces && decision.outcome == Outcome::Later)
        return waitAsDecided(run, say, tools, done, decision, seen);
    done.outcome = decision.outcome;
    if (decision.outcome == Outcome::Gone)
        noteGone(record, done);

    // Carry out.
    removeUnfinished(unfinished, done);
    PutBackSteps::carryOut(record, decision, seen, done);

    // Find where each earlier file is now.
    done.earlier = whereEarlierFilesAre(record, decision, seen, done);

    // Settle the tools' folders: they end with the set, or wait with it.
    QStringList unnoted = unfinished.unnoted;
    if (done.done) {
        QList<Files::Sized> removed;
        QList<Files::Sized> left;
        tools.endWith(record, removed, left);
        if (decision.outcome == Outcome::Gone)
            done.removed << removed;
        // What the record's hidden names still hold once its plans are done
        // and that it does not show as the run's: named with its size, left
        // as it is (a record of the first format, a file the record's lines
        // cannot tell).
        for (const RecordText::Place& place : record.places)
            unnoted << place.temporary << place.aside;
        done.left = Files::stillThere(unnoted) + Files::foldersThere(unfinished.unnotedFolders) + left;
    } else {
        tools.waitWith(record);
        done.toolFolders = tools.folders(record);
    }

    // Say, once the folders are synced and let go. A record whose files
    // could not all be dealt with stays for a later start: what it names is
    // never taken for anything else meanwhile.
    const QString line = RecoveryWords::recordLine(done);
    if (!line.isEmpty())
        say << line;
    AtomicFileWriter::syncFolders(folders);
    locks.release();
    if (done.done)
        RecordStore::discard(run);
    else
        RecordStore::release(run);
    return !done.done;
}

} // namespace

void RunRecovery::atStart()
{
    // A request to end the program while a start puts files back ends it
    // at once, with a line that says what is true then.
    const TerminationRequests::Recovering recovering;
    RecoveryWords::Lines say;
    // One record at a time: its files are dealt with before the next is
    // opened, so that however many records there are, the put-back never
    // lacks a descriptor. The records of the tools' folders are read before
    // the others for what they name, and acted on after them, by their one
    // rule (ToolFolderRecords).
    ToolFolderRecords tools;
    tools.read();
    RecordStore::forEachEnded(
        [&](RecordStore::Ended& run) {
            if (run.parsed == RecordText::Parsed::UnknownFormat)
                say << RecoveryWords::unknownFormat(run.path, RecordStore::setAside(run));
            else if (run.parsed == RecordText::Parsed::Damaged)
                salvage(run, say);
            else if (!ToolFolderRecords::namesFoldersAlone(run))
                recover(run, say, tools);
        },
        [&](const QByteArray& note) { say << QString::fromUtf8(note); });
    tools.settle([&](RecordStore::Ended& run) { recover(run, say, tools); });
}

void RunRecovery::sweepBeside(const QStringList& targets, const QStringList& own)
{
    QSet<QString> ours;
    for (const QString& target : targets)
        ours.insert(target);
    // Every hidden name a record of an ended run gives beside these
    // targets, acted on or not: only the others are named below.
    QSet<QString> named(own.begin(), own.end());
    RecordStore::forEachEnded([&](RecordStore::Ended& run) {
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
                ToolFolderRemoval::removeToolFolder(hidden.path, Files::nameOf(hidden.target), hidden.identity);
            else
                Files::removeUnheld(hidden.path, hidden.identity);
        }
    }, [](const QByteArray&) {});
    sayUnrecorded(targets, named);
}
