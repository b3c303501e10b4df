// The records of the private folders of a run's tools (ToolOutputFolder:
// imgtool's, the license generator's, the PSA ADAC tool's), one record a
// folder, beside the record of the set that the run then writes with what
// they wrote (AtomicFileSet). Their one rule, kept here: a tool's record
// ends with its set, waits with it, and is judged alone only where its set
// has no record (a run killed while its tool ran). A start reads them before
// any set's record (`read`), so that the line of a set that waits names its
// tools' folders and their records (`folders`, `records`), and the start
// that ends a set's record removes the folders it noted (`endWith`); they
// are acted on after every set's (`settle`).
#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "RecordStore.h"
#include "RecordText.h"
#include "RecoveryFiles.h"

class ToolFolderRecords {
public:
    // A record read whole that names nothing but tools' folders.
    static bool namesFoldersAlone(const RecordStore::Ended& run);

    // Reads every such record of the state folder, for the folders it
    // names beside which target.
    void read();

    // The tools' folders of `set`'s run, its own and those beside its
    // targets, each with what it holds where it is found.
    QList<RecoveryFiles::Sized> folders(const RecordText::Record& set) const;
    // The records of the tools' folders beside `set`'s targets, which wait
    // while it waits, by their paths.
    QStringList records(const RecordText::Record& set) const;

    // `set`'s record waits: so do the records of its tools' folders.
    void waitWith(const RecordText::Record& set);
    // `set`'s record ends, its folders' locks held: each folder beside its
    // targets that a record noted goes (`removed`, with its size), whatever
    // disk it is on now; any other in its place (a copy restored with the
    // set's folder, onto another disk or not) is left, and named (`left`).
    // A folder noted on another disk than the set's is not of its run, and
    // its record is left to be judged alone.
    void endWith(const RecordText::Record& set, QList<RecoveryFiles::Sized>& removed,
                 QList<RecoveryFiles::Sized>& left);

    // Once every set's record is dealt with: the records whose folders all
    // ended with their set go, without a line; those beside a set that
    // waits stay; every other is given to `judge`, alone.
    void settle(const std::function<void(RecordStore::Ended&)>& judge);

private:
    struct Tool {
        RecordText::Hidden folder;
        QString record;
    };
    QHash<QString, QList<Tool>> beside_;  // by the target each folder was made beside
    QSet<QString> waiting_;                // the targets of sets that wait
    QSet<QString> settled_;                // the folders that ended with their set
};
