// The private folder in which an external tool (imgtool, the license
// generator, the PSA ADAC tool) writes a new version of a target file: the
// target's own file name inside a hidden folder of this process beside the
// target. The tool keeps its own way of writing (it chooses a format by the
// file's suffix, truncates the file it is given, and takes the process's
// umask), yet no half-written file ever
// stands at the target's name and no other user can open what it writes:
// the folder is owner-only (0700) from the moment it exists, so nobody else
// can enter it or place a name in it. The finished file is then read back
// whole (`readWritten`) for the caller, which puts it in place with the
// other files of its run as one set (AtomicFileSet).
//
// The certificate run also keeps here the private copy of its configuration
// that the PSA ADAC tool reads, beside the configuration it leaves.
//
// The folder is removed with whatever it still holds when the object goes;
// the target, unless a set of the run put the tool's file in place, is
// then told to the stop line's words as it was before (SetOutcomes).
// The run holds a lock on it, and its intent record (RunJournal) names it
// before it is made, so that a later run removes the folder of a killed
// run (made or not) and never the one of a run still going: the next
// start of either program, or the next run for the same target.
#pragma once

#include <QByteArray>
#include <QString>

#include "RunJournal.h"

class QFileInfo;

class ToolOutputFolder {
public:
    // A target that is a symbolic link keeps its link: the file it points
    // to is the one replaced, as every other output of the program. `tool`
    // and `what` name the tool and the file in the reason of a tool that
    // wrote none ("imgtool", "the image"). With `replaceOwnReadOnly`, a
    // target its user owns but may not write (a key the program left
    // read-only) is replaced all the same.
    ToolOutputFolder(const QString& target, const QString& tool, const QString& what,
                     bool replaceOwnReadOnly = false);
    ~ToolOutputFolder();
    ToolOutputFolder(const ToolOutputFolder&) = delete;
    ToolOutputFolder& operator=(const ToolOutputFolder&) = delete;

    // Creates the folder; false with `reason` set when it cannot, or when
    // the target is no regular file or one its user may not replace. The
    // reason ends with what became of the earlier file ("Permission
    // denied; the earlier file is kept", as AtomicFileWriter says it).
    bool create();

    // The file the tool is to write.
    const QString& temporaryPath() const { return temporary_; }

    // Reads what the tool wrote, whole, into `bytes`; false with `reason`
    // set when it wrote nothing, an empty file or no regular file.
    bool readWritten(QByteArray& bytes);

    const QString& reason() const { return reason_; }

private:
    bool failed(int error);
    // `failed` for the folder's creation, with what became of the earlier
    // file said after the reason.
    bool refused(int error);
    bool nothingWritten();
    // Removes the hidden folders that the records of killed runs for the
    // same target name.
    static void removeFoldersOfEndedRuns(const QFileInfo& target);

    RunJournal journal_;
    int lock_ = -1;
    QString given_;  // the target as the caller named it
    QString target_;
    QString tool_;
    QString what_;
    bool replaceOwnReadOnly_ = false;
    QString folder_;
    QString temporary_;
    QString reason_;
};
