// The steps of a put-back (RunRecovery), carried out as `decide` planned
// them (`carryOut`). First those that take the run's new file out of a
// target's place, the latest place first, each target in a step of its
// own, which replaces only bytes it finds to be the run's in that same
// step. The target moves to a hidden name of the place and is checked
// there; the old file goes in last, and only into an empty place. So a
// file saved into the target meanwhile, by a rename or written in place,
// any number of times, stays in the place or comes into view, and the old
// file is never where a save could replace it or write into it before the
// step has ended: it is in its place or, still kept aside, comes into view
// beside it; every other target is still put back. A step that cannot read
// what it moved out (too many open files, an I/O error) puts it back and
// fails with that reason. A step stopped anywhere (a kill, a power cut)
// leaves names that the next start tells apart by what they hold: the
// run's file, the old file, or a save under a hidden name of the place,
// which it brings into view. Then what goes and what comes into view, each
// checked again as it is done.
#pragma once

#include <vector>

#include <QString>

#include "FileIdentity.h"
#include "RecordText.h"
#include "RecoveryWords.h"
#include "RunRecovery.h"

class PutBackSteps {
public:
    // Carries out every plan of `decision` on the places of `record`, as
    // they were seen (`seen`), noting in `done` what it put back, brought
    // into view or left, and the first step that failed (the record then
    // waits).
    static void carryOut(const RecordText::Record& record, const RunRecovery::Decision& decision,
                         const std::vector<RunRecovery::Seen>& seen, RecoveryWords::Done& done);

    // How a step ended.
    enum class Taken {
        Done,       // the run's file is out and removed; the old file (if any) is in place
        Failed,     // errno tells why; the target holds what it held
        Meanwhile,  // the target holds a file saved there meanwhile, which stays
    };

    // Puts the kept-aside old file `kept` back in the target's place,
    // replacing only the run's new file, as found in that same step: the
    // target moves to the place's other hidden name and is checked there; a
    // file saved there before goes back to its place, and the old file
    // takes the freed place without replacing anything that came
    // meanwhile. `saved`: a save that a step found under a hidden name once
    // it ended (one that could not go back to its place, as a second save
    // came while the first was out), which the caller brings into view.
    static Taken putOldBack(const RecordText::Place& place, const QString& kept, const FileIdentity& seenNew,
                            QString& saved);
    // Removes the run's new file from a place that held nothing before the
    // run, as found in that same step: the target moves to a hidden name of
    // the place, is checked there and removed; a file saved there meanwhile
    // goes back (or, something else in its place by then, stays hidden, in
    // `saved`).
    static Taken removeNew(const RecordText::Place& place, const FileIdentity& seenNew, QString& saved);

private:
    static bool moveOutAndCheck(const RecordText::Place& place, const QString& own, const FileIdentity& seenNew,
                                bool& moved, QString& saved, int& unread);
};
