// The steps of a put-back that take the run's new file out of a target's
// place (RunRecovery): each target in a step of its own, which replaces
// only bytes it finds to be the run's in that same step. A file saved into
// the target meanwhile stays; a step stopped anywhere (a kill, a power cut)
// leaves names that the next start tells apart by what they hold: the run's
// file, the old file, or a save under a hidden name of the place, which it
// brings into view.
#pragma once

#include <QString>

#include "FileIdentity.h"
#include "RecordText.h"

class PutBackSteps {
public:
    // How a step ended.
    enum class Taken {
        Done,       // the run's file is out and removed; the old file (if any) is in place
        Failed,     // errno tells why; the target holds what it held
        Meanwhile,  // the target holds a file saved there meanwhile, which stays
    };

    // Puts the kept-aside old file `kept` back in the target's place,
    // replacing only the run's new file, as found in that same step: the
    // two are exchanged and what came out is checked; a file saved there
    // meanwhile is exchanged back. Where the file system cannot exchange,
    // the target moves to the place's other hidden name, is checked there,
    // and the old file takes the freed place without replacing anything
    // that came meanwhile. `saved`: a save that a step found under a hidden
    // name once it ended (one that could not go back to its place, or a
    // second save that came while the first was out), which the caller
    // brings into view.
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
                                bool& moved, QString& saved);
};
