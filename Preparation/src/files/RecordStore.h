// The state folder that holds the intent records of runs
// ("$XDG_STATE_HOME/Quillon", by default "~/.local/state/Quillon"): where it
// is, the making of a run's record in it, and what a start finds there.
//
// The folder and the records are their user's only (0700, 0600). What a
// start reads back is outside input: only a state folder that is a real
// folder of the effective user that nobody else may write is read, and in it
// only records of the writer's exact name form that are regular files of
// that user that nobody else may write, no larger than `kLargestRecord`. The
// live run holds an exclusive lock on its record, so a record whose lock can
// be taken is one of a run that ended. A damaged record is set aside whole
// under a name of its own ("….damaged"); of those, only the few newest are
// kept, and a file is removed only when it is one the program set aside:
// the exact name form, the user's own regular file with one link, beginning
// with the record's version mark. No file of the folder is ever shortened.
#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

#include "RecordText.h"

class RecordStore {
public:
    // The largest record read back. A set of 258 ZVL files with long paths
    // needs about a fifth of it.
    static constexpr qint64 kLargestRecord = qint64(1) << 20;

    // The folder of the records; empty when neither XDG_STATE_HOME nor HOME
    // names one, or when the home folder may not be used (UserFolders).
    static QString folder();

    // Makes a new record of this run, and the state folder where it is
    // missing (UserFolders' rule): its descriptor, locked, with the state
    // folder's in `dirFd` and its name in `name`. -1 with `reason` saying
    // where and why when the state folder cannot be used (one that others
    // may write to is left as it is).
    static int create(int& dirFd, QString& name, QString* reason);

    // A record of a run that ended without finishing, locked until
    // `discard` or `release` (a run still going is never among them).
    struct Ended {
        QString path;
        int fd = -1;
        RecordText::Parsed parsed = RecordText::Parsed::Whole;
        RecordText::Record record;  // of a damaged record, its well-formed lines up to the damage
    };
    // The records of ended runs, as the start finds them, each given to
    // `each` to act on (a damaged one too, which is then set aside) one at a
    // time: opened, locked and read just before, and let go once `each`
    // returns, before the next is opened. However many records the folder
    // holds, one is open at a time, and the files a record's put-back opens
    // never lack a descriptor for them. `note` gets one line for each that
    // is not read (an unusable folder, a record that is not the user's own,
    // one that cannot be opened).
    static void forEachEnded(const std::function<void(Ended&)>& each,
                             const std::function<void(const QByteArray&)>& note);
    // Removes an ended run's record once its files are dealt with.
    static void discard(Ended& ended);
    // Lets go of an ended run's record, which stays for a later start.
    static void release(Ended& ended);
    // Sets a damaged record aside, whole, under a name the start ignores,
    // and removes the oldest records the program set aside beyond the few
    // kept; the name it got, empty when it could not be moved.
    static QString setAside(Ended& ended);

    // Whether `name` has the form of a record's name, and of a set-aside
    // record's.
    static bool isRecordName(const QByteArray& name);
    static bool isSetAsideName(const QByteArray& name);
};
