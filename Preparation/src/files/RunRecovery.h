// What becomes of the files of a run that ended without finishing (killed
// outright, or the power cut), from its intent record (RunJournal).
//
// The promise: after a killed run, the next start of either program,
// whatever it is asked to do, leaves each set whole, old or new, or, when
// that cannot be had without replacing a file the run did not leave there,
// touches no target and brings every old file it kept aside into view
// beside its target as "<target>.old" (".old-2", ... when taken). It never
// replaces or removes a file that a record does not name, and one it names
// only while it is the very file noted: its device and inode, size and
// modification time, and for a new file in its place the change time it got
// there, which no user's copy can take over (a copy with the same inode and
// times, `cp -p` into a freed inode, is a user's file). Hidden names are
// recognised by their form alone nowhere: a hidden file or an image tool's
// folder that no record names is never removed. What the start does is said
// in one line per record, once the folder locks are let go, naming every
// file brought into view and every one that stays hidden, with why.
//
// The decision for a recorded set is `decide`, a function of what the record
// noted and what each target and hidden name holds now:
// - a target's folder missing, or another one than the run wrote into (a
//   removable disk not mounted, a folder moved away, a link now leading
//   elsewhere): the record stays for a later start;
// - every target holds the run's new file: the new set stands, the
//   kept-aside old files go;
// - every target holds its old file, or the new file with the old one still
//   kept aside, or nothing where it had nothing: the old set comes back;
// - otherwise (written, edited, moved or removed after the kill; or a
//   record of a format that noted too little to tell, the first one): no
//   target is touched and the old files come into view.
// A record that cannot be read whole (cut, altered) is acted on no further
// than bringing into view the old files its well-formed lines show kept
// aside; it is then set aside. A record whose files cannot all be dealt
// with (a read-only folder, every ".old" name taken, a folder another run
// holds) stays for a later start, which is said.
//
// The same records tell a run which hidden files beside its targets it may
// remove before it writes them (`sweepBeside`): the unfinished files of
// ended runs, by their identity, nothing else.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "RunJournal.h"

class RunRecovery {
public:
    // Puts back one whole set for every run that ended while writing files,
    // as above. Each program calls it at its start, before it writes
    // anything; it never waits.
    static void atStart();

    // Removes the unfinished files and image tool folders that records of
    // ended runs name beside `targets`, each only while it is the file or
    // folder the record noted and no run holds it.
    static void sweepBeside(const QStringList& targets);

    // What a target holds now, as the record tells it.
    enum class Holds { Fresh, Old, Nothing, Other };
    // What one place's names hold now: identities with their change time,
    // of regular files only.
    struct Seen {
        RunJournal::Identity folder;  // the target's folder, links followed; none when missing
        RunJournal::Identity target;  // none when the target holds nothing
        bool targetOther = false;     // the target is no regular file or could not be looked at
        int targetLinks = 1;
        RunJournal::Identity temporary;
        RunJournal::Identity aside;
    };
    enum class Outcome { Later, NewStands, OldBack, Changed };
    // Which name of a place holds its old file.
    enum class Kept { None, Temporary, Aside };
    struct Decision {
        Outcome outcome = Outcome::Changed;
        int awayPlace = -1;  // for Later, the place whose folder is away
        std::vector<Holds> holds;
        std::vector<Kept> kept;
    };
    // The decision for a recorded set (`record.places` non-empty), one
    // `seen` per place.
    static Decision decide(const RunJournal::Record& record, const std::vector<Seen>& seen);
};
