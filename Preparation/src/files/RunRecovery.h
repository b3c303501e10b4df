// What becomes of the files of a run that ended without finishing (killed
// outright, or the power cut), from its intent record (RunJournal).
//
// The promise: after a killed run, the next start of either program,
// whatever it is asked to do, leaves each set whole, old or new, or, when
// that cannot be had without replacing a file the run did not leave there,
// touches no target and brings every old file it kept aside into view
// beside its target as "<target>.old" (".old-2", ... when taken). Each file
// of the run is known by its bytes: the record notes the XXH3-128 of the
// new file as it is written and of the old file it replaces, so a copy
// with the same bytes under the same name (a folder copied out and back, a
// backup restored) is the same file, whatever its metadata (a hard-link
// snapshot, a chmod or chown to the same, an extended attribute); a file
// whose bytes differ is another one. Where the bytes cannot tell (the
// formats before), a kept-aside old file is known by what a rename keeps:
// its device, inode, size and modification time; where the record's two
// identities of a place and the bytes disagree (swapped by hand), the bytes
// tell which file is the run's.
// A target the run never reached (the run's new file still under its
// hidden name) is the user's, whatever it is now: a file (touched, saved
// again, given other bytes), a link, a folder, a FIFO or nothing. It stays
// as it is, is named as the user left it, and never stops the others from
// being put back.
// The put-back never replaces bytes it has not found to be the run's in the
// same step, and puts each target back in a step of its own: the target
// moves to the run's own hidden name and is checked there, and the old file
// takes the freed place last, without replacing anything. A file saved
// there meanwhile, by a rename or written in place, once or more, stays in
// its place or comes into view; the old file, which no save can reach
// before it is back, comes into view beside it; every other target is
// still put back. The same holds for an old file the plan leaves in its
// target (a copy of its bytes there, or a second name of it): saved over
// while the start puts the others back, the one kept aside comes into view
// instead of going.
// Every save the user made ends in its target or in view: a save found
// under a hidden name of the place (a start stopped while it had it out, a
// second save that came while the first was out) comes into view as
// "<target>.saved" (".saved-2", ...), named in the line. The recovery is
// idempotent: stopped at any rename or sync of its own, or by a target it
// cannot move, the next start goes on from where it stopped; a request to
// end the program meanwhile says so. It never replaces or removes a file
// that a record does not name; it removes a hidden file as the run's new
// one only when it holds the run's bytes, and a kept-aside old file only
// when the whole new set stands in view or the target holds its very bytes.
// Hidden names are recognised by their form alone nowhere: a hidden file or
// an image tool's folder that no record names, or that is not the one the
// record noted (a copy of it), is never removed, and one found beside a
// run's targets is named with its size. The private folders of a set's
// tools, noted in records of their own, end with the set
// (ToolFolderRecords): the start that ends the set's record removes each
// that is the folder noted, names any other (a copy, on another disk or
// not) in the set's line, once, and lets their records go with it; while
// the set waits, they wait with it, and the set's line names their records
// beside its own, so that removing what the line names ends the wait. A
// record of unfinished files or such folders alone (a run killed while it
// wrote, or while its tool ran) ends at the first start that finds their
// folder missing or on another disk than the one noted, its line naming
// what it leaves there: nothing of the user's is in them. What the start
// does is said in one line per record (RecoveryWords), once the folder
// locks are let go, naming every file brought into view and every one that
// stays hidden, with why. The start finds once where each earlier file is,
// for every line that names one: a line that leaves a record for a later
// start names each where the start found it, under the hidden name that
// keeps it or its own name where the run had not replaced it yet, or,
// where it could not look (a folder another run holds, a folder that is not
// the run's), by its two hidden names or its own name; and every record
// whose removal ends the wait. A line that ends a record while an earlier
// file is missing (`Plan::earlierMissing`) names it as not found, by its
// hidden names and size: in the very folder the run wrote into, as removed
// from it, elsewhere as where the run's folder went.
//
// The decision for a recorded set is `decide`, the one place that judges
// what each name of a place holds (its tests in one order, written down
// once beside it), a function of what the record noted and what each
// target and hidden name holds now; it gives a plan per target: which file
// to put back, remove or bring into view. The steps that carry the plans
// out are PutBackSteps'; the looks and moves beneath them RecoveryFiles'.
// - a target's folder missing, or not the run's (a removable disk not
//   mounted, a folder moved away or removed and made anew, a link now
//   leading elsewhere): the record stays for a later start, and its line
//   says that what the run kept aside is where the run's folder is, if
//   anywhere, naming the two hidden names of each earlier file, with its
//   size, its tools' private folders and the records. The folder is the
//   run's when it holds one of the record's files by its bytes: the run's
//   new file under any name of a place, the old file kept aside under a
//   hidden one, or the old file back in its target. Its inode and disk alone do not make it the run's, so
//   that a folder restored whole from a copy (cp -a, rsync, tar, moved to
//   another disk and back) is the run's, and an empty mount point or a new
//   folder in its place is not, even one that got the old one's inode
//   number, nor another disk made alike in the same slot. The very folder
//   the run wrote into, where that is proven (`isVeryFolder`: its device
//   and inode, its birth time and its file system's identity as the record
//   noted them, at least one of the last two able to tell two disks
//   apart), that holds nothing under any hidden name of its places is
//   judged as it is, not waited for: nothing can bring the run's files
//   back to it. Where the file system gives nothing that tells two disks
//   apart, and for records of the formats before version 6, nothing
//   proves it, and such a folder waits as any other. Where its targets
//   held nothing before the run and hold nothing, the old set (nothing)
//   stands, as a start stopped after it removed the run's files leaves it;
//   where no folder of the set holds any of the run's files (the user
//   cleared it, or a later run wrote other files there), the run's files
//   are gone: no file is touched but the private folders of its tools
//   still there, which go with the record, and its line names them, the
//   run's files and the earlier files it kept aside, with their sizes.
//   Records of the formats before the digests judge by the folder's
//   identity, as those releases did;
// - a name of a place that the start cannot look at or read for a reason
//   of its own (too many open files, an I/O error, no access): it tells
//   nothing, and the record stays for a later start, which is said with
//   the reason; a step that cannot read what it moved out puts it back and
//   leaves the record the same way;
// - every target holds the run's new file: the new set stands, the
//   kept-aside old files go;
// - every target holds its old file, or the new file with the old one still
//   kept aside, or nothing where it had nothing, or is one the run never
//   reached: the old set comes back;
// - otherwise (written, edited, moved or removed after the kill; or a
//   record of a format that noted too little to tell, the first one): no
//   target is touched and the old files come into view.
// An old file that none of the place's names shows where the set ends (a
// folder rebuilt from a copy of its visible files, the run's files in a new
// folder while the run's folder was moved away) is named as not found,
// unless the run itself may have removed it, as it does once its whole set
// stands in the folders it wrote into.
// Records of the formats before the digests decide by identities and
// change times, as those releases did.
// A record that cannot be read whole (cut, altered) is acted on no further
// than bringing into view the old files its well-formed lines show kept
// aside; every other hidden file beside its targets is named with its
// size; it is then set aside. A record whose files cannot all be dealt
// with (a read-only folder, every ".old" name taken, a folder another run
// holds, a target the start may not move, a new file of the run it may not
// remove) stays for a later start, which is said, naming the targets
// already put back and where each other earlier file is. Records are dealt
// with one at a time, each closed before the next is opened, so that
// however many there are, the files of one are never left without a
// descriptor.
//
// The same records tell a run which hidden files beside its targets it may
// remove before it writes them (`sweepBeside`): the unfinished files of
// ended runs, by their identity, nothing else.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "FileIdentity.h"
#include "RecordText.h"

class RunRecovery {
public:
    // Puts back one whole set for every run that ended while writing files,
    // as above. Each program calls it at its start, before it writes
    // anything; it never waits.
    static void atStart();

    // Removes the unfinished files and image tool folders that records of
    // ended runs name beside `targets`, each only while it is the file or
    // folder the record noted and no run holds it; names, with its size,
    // each other hidden file of a target's form that no run holds (left by
    // a run that kept no record), `own` (this run's) aside.
    static void sweepBeside(const QStringList& targets, const QStringList& own = QStringList());

    // What a target holds now, as the record tells it.
    // `Users`: the run's new file never took the target's place (it is still
    // under a hidden name), so what the target holds is the user's, be it a
    // file, a link, a folder, a FIFO or nothing.
    enum class Holds { Fresh, Old, Nothing, Other, Users };
    // What one place's names hold now: identities (with their change time)
    // and, where the size is the new or the old file's, the digest of the
    // bytes, of regular files only.
    struct Seen {
        // The target's folder, links followed, with its birth time and its
        // file system's identity (FileIdentity::ofFolder); none when missing.
        FileIdentity folder;
        FileIdentity target;  // none when the target holds nothing
        bool targetOther = false;  // the target is no regular file or could not be looked at
        int targetLinks = 1;
        FileIdentity temporary;
        FileIdentity aside;
        // Something that is no regular file (a link, a folder, a FIFO) is
        // under the temporary or the aside name.
        bool hiddenOther = false;
        // Of each file of the new or the old file's size (either, as the
        // record gives them):
        QByteArray targetDigest;     // empty where not read
        QByteArray temporaryDigest;  // empty where not read
        QByteArray asideDigest;      // empty where not read
        // The first name the start could not look at, or whose bytes it had
        // to read and could not, for a reason of its own (too many open
        // files, an I/O error, no access), with the errno: what it holds is
        // not known, and the place decides nothing.
        QString unread;
        int unreadError = 0;
    };
    // `Gone`: the very folder the run wrote into holds nothing of the run
    // (none of its files, nothing under its hidden names); no file is
    // touched and the record ends.
    enum class Outcome { Later, NewStands, OldBack, Changed, Gone };
    // Which name of a place holds its old file.
    enum class Kept { None, Temporary, Aside };
    // What is done with one file of a place.
    enum class Step {
        PutOldBack,      // the kept-aside old file takes the target's place again
        RemoveNew,       // the target holds the run's new file where there was none
        // (both checked again as they are done: a file saved there meanwhile stays)
        RemoveOld,       // the kept-aside old file goes: the new set stands
        RemoveUnplaced,  // the run's new file under a hidden name, not in its place
        RemoveSecondLink,  // a hidden name of the very file the target holds
        BringIntoView,   // the kept-aside old file comes into view as "<target>.old"
        BringSaveIntoView,  // a save a stopped start moved out of the target comes into view as "<target>.saved"
    };
    struct Action {
        Step step;
        QString file;
        bool operator==(const Action& other) const { return step == other.step && file == other.file; }
    };
    // One target's plan.
    struct Plan {
        Holds holds = Holds::Other;
        Kept kept = Kept::None;
        // The record's old and new identities of the place are the other way
        // round: the file it noted as new does not hold the run's bytes and
        // the one it noted as old does. The plan reads them as the bytes tell.
        bool swapped = false;
        // The place's earlier file is where no name of the record shows it:
        // not kept aside, not in its target, and not removed by the run
        // itself, which removes the earlier files only once its whole set is
        // in place in the folders it wrote into (a folder rebuilt from a copy
        // of its visible files, another folder in its place holding the
        // run's files, hidden files removed by hand).
        bool earlierMissing = false;
        std::vector<Action> actions;
    };
    struct Decision {
        Outcome outcome = Outcome::Changed;
        int awayPlace = -1;  // for Later, the place whose folder is away
        bool holdsNone = false;  // for Later, that folder is there but holds none of the run's files
        int unreadPlace = -1;  // for Later, the place with a name that could not be read
        std::vector<Plan> plans;  // one per place, in the record's order
        // One per place, whatever the outcome: its folder is the very one the run wrote into
        // (`isVeryFolder`), so that its hidden files cannot have gone
        // elsewhere with it.
        std::vector<bool> veryFolder;
    };
    // The folder at `place`'s path is proven the very one the run wrote
    // into: its device, inode, birth time and file system's identity as
    // noted, and at least one noted piece that tells two disks apart.
    static bool isVeryFolder(const RecordText::Place& place, const Seen& now);
    // The folder at `place`'s path is proven another than the one the run
    // wrote into: its device or inode differ from the noted ones, a birth
    // time or file system identity the record noted differs from what it
    // shows now, or it was born after the run wrote its new file. Neither
    // this nor `isVeryFolder` holds where nothing can tell (a disk that gives
    // no birth time, a record of a format that noted none).
    static bool isOtherFolder(const RecordText::Place& place, const Seen& now);
    // The decision for a recorded set (`record.places` non-empty), one
    // `seen` per place.
    static Decision decide(const RecordText::Record& record, const std::vector<Seen>& seen);
    // The place as `plan` reads it: its identities swapped where the bytes
    // tell they were.
    static RecordText::Place asRead(const RecordText::Place& place, const Plan& plan);
};
