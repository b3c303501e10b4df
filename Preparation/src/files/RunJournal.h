// The intent record of a run that writes files: which hidden temporary files
// it makes beside which targets and, before the first of them takes its
// place, what each target held, so that the next start of either program
// can put one whole set back after the run was killed or the power cut,
// and remove what the run left behind.
//
// A journal is a small text file in the user's own state folder
// ("$XDG_STATE_HOME/Quillon", by default "~/.local/state/Quillon"), not
// beside the targets: the next start of a program, whatever it is asked to
// write and wherever, finds every journal there, and a set that spans
// several folders (modules and their clear copy, an image and the public
// key in the key's folder) has one record. The folder and the journals are
// its user's only (0700, 0600); a journal names files and their inode
// numbers, never their content. The live run holds an exclusive lock on its
// journal, so a journal whose lock can be taken is one of a run that ended
// without finishing.
#pragma once

#include <vector>

#include <QString>

#include <sys/types.h>

class RunJournal {
public:
    // One target of the set as its files are about to take their places.
    struct Place {
        QString target;
        QString temporary;  // the finished file; the old one bears this name after an exchange
        QString aside;      // the name an old target is kept under when the file system cannot exchange
        bool hadOld = false;
        ino_t oldInode = 0;
        ino_t newInode = 0;
    };

    // What a journal of an ended run recorded.
    struct Record {
        std::vector<QString> temporaries;  // every temporary file of the run
        std::vector<QString> targets;
        std::vector<Place> places;         // non-empty once the places were being taken
        bool placing = false;
    };

    RunJournal() = default;
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates the journal of this run; false (and the run goes on without
    // one) when the state folder cannot be used.
    bool open();
    bool isOpen() const { return fd_ >= 0; }

    // Records a temporary file beside `target` before it is created.
    void noteTemporary(const QString& target, const QString& temporary);
    // Records what each target holds and that the places are now being
    // taken, and puts it on disk; false when it could not be.
    bool notePlaces(const std::vector<Place>& places);
    // Removes the journal: the run ended with every target whole.
    void finish();

    // The folder of the journals.
    static QString folder();
    // The journals of runs that ended without finishing, each locked until
    // `release` (a run still going is never among them).
    struct Ended {
        QString path;
        int fd = -1;
        Record record;
    };
    static std::vector<Ended> endedRuns();
    // Removes an ended run's journal once its files are dealt with.
    static void discard(Ended& ended);
    // Lets go of an ended run's journal, which stays for a later start.
    static void release(Ended& ended);
    // Every file that the journals of the folder name, ended runs or not.
    static std::vector<QString> namedFiles();

private:
    bool append(const QByteArray& line);

    QString path_;
    int fd_ = -1;
};
