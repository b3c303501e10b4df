// What a start says of the records it found (RunRecovery): one line per
// record, made here from what was done, and said only once every folder
// lock the start took is let go, so that a program that shows a line in a
// box the user must answer does not hold back every run writing into those
// folders meanwhile.
//
// Every line of a record read whole is one head, which says what became of
// the set (`Done::outcome`), followed by the same parts in one order, each
// said where it has something to say: the targets the user changed after
// the run, the earlier files brought into view, the saves brought into
// view, the files that stay hidden, the record's wait and why, the hidden
// files it does not show as the run's, the earlier files not found, and,
// where the record waits, the waiting part: where each earlier file is
// (where the start found it, or where it may be where the start could not
// look), its tools' private folders, and every record the wait needs, whose
// removal ends it. Every list a line names follows one rule (`kNamed`), so
// that a line of a set of any size keeps its end.
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "RecordText.h"
#include "RecoveryFiles.h"
#include "RunRecovery.h"

class RecoveryWords {
public:
    // The lines of one start, said as it goes out of scope.
    class Lines {
    public:
        Lines() = default;
        ~Lines();
        Lines(const Lines&) = delete;
        Lines& operator=(const Lines&) = delete;
        void operator<<(const QString& line) { lines_ << line; }

    private:
        QStringList lines_;
    };

    // The most items a list of a line names: the rest are counted, with
    // their total size where each has one. A line names its record and its
    // advice whole, however many files the set has, within a message's
    // length (DisplayMng).
    static constexpr int kNamed = 10;

    // Where an earlier file of a place is, as the start found it
    // (RunRecovery finds them once, for every line that names one).
    enum class Found {
        // The start could not look: under one of its hidden names, or its
        // own name where the run had not replaced it yet.
        Unlooked,
        Hidden,    // kept aside under the hidden name `at`
        OwnName,   // in its target, which the run had not replaced yet
        // Under none of its names in a folder that may not be the run's:
        // where the run's folder went, if anywhere.
        NotFound,
        Removed,   // under none of its names in the very folder the run wrote into
        Gone,      // the run's files are gone (`Outcome::Gone`): it was under one of its hidden names, or its own name
    };
    struct Earlier {
        RecordText::Place place;
        Found found = Found::Unlooked;
        QString at;  // for Hidden
    };

    // What the start did with one record read whole.
    struct Done {
        QString where;  // the record's folders; for a record another run holds, that run's folder
        // The records whose removal ends the wait: the record's own, then
        // those of its tools' folders, which wait with it.
        QStringList records;
        int version = 0;
        bool hasPlaces = false;
        RunRecovery::Outcome outcome = RunRecovery::Outcome::Changed;
        // For `Later`: why the record waits without anything done, and
        // whether the folder at the path is not the run's (what the run
        // kept aside is then where the run's folder is, if anywhere).
        QString why;
        bool away = false;
        bool unfinishedRemoved = false;
        // A record of unfinished files alone whose folder is not the run's
        // or not there (`why`): it ends, and they are left as they are.
        QStringList unfinishedAway;
        QStringList putBack;         // targets put back as they were before the run
        QStringList notBack;         // "<target>: <why>": targets whose step failed, left for a later start
        QStringList usersFiles;      // targets the run never reached that hold a file of the user's
        QStringList usersOther;      // the same holding no regular file: "<target> (<what>)"
        QStringList savedMeanwhile;  // targets holding a file saved there while this start put it back
        QStringList kept;            // visible names of earlier files brought into view
        QStringList saves;           // visible names of saves brought into view from hidden names
        QStringList hidden;          // "<hidden> stays hidden: <why>"
        QList<RecoveryFiles::Sized> left;  // hidden files and folders the record does not show as the run's
        // Each earlier file of the set where it is once the steps are done.
        std::vector<Earlier> earlier;
        // Where the record waits: the private folders of its tools, whose
        // records wait with it.
        QList<RecoveryFiles::Sized> toolFolders;
        // For `Gone`: the folders that hold nothing of the run, its files,
        // and what of the run's own the start removed with the record (its
        // tools' private folders, unfinished files its record noted).
        QStringList goneFolders;
        QList<RecoveryFiles::Sized> goneFiles;
        QList<RecoveryFiles::Sized> removed;
        bool done = true;            // false: the record stays for a later start
        QString failure;             // the first step that failed, and why
    };
    static QString recordLine(const Done& done);

    // A file or folder with its size: "<path> (<size> bytes)", "<path> (a
    // folder of <size> bytes)", or the path alone where it was not found;
    // `note` goes inside the brackets after the size.
    static QString sized(const RecoveryFiles::Sized& item, const QString& note = QString());
    // Each earlier file of `record`, where a line is said without looking.
    static std::vector<Earlier> unlooked(const RecordText::Record& record);

    // A record of a format this program does not read, set aside as
    // `aside` (empty: left where it is).
    static QString unknownFormat(const QString& record, const QString& aside);
    // A damaged record: the earlier files it showed kept aside, brought
    // into view (`kept`) or not (`hidden`), and the hidden files beside its
    // targets that it cannot tell (`left`).
    static QString damaged(const QString& record, const QString& aside, const QStringList& kept,
                           const QStringList& hidden, const QList<RecoveryFiles::Sized>& left);
    static QString damagedBusy(const QString& record, const QString& busy, const std::vector<Earlier>& earlier);
    // Why a folder of a record is away: missing, or not the run's folder.
    static QString awayReason(const QString& folder);
    // Why a folder that is the run's holds none of its files.
    static QString holdsNoneReason(const QString& folder);
    // Why a folder at a record's path that holds none of the run's files
    // tells nothing: it may be the run's, emptied, or another in its place.
    static QString untoldReason(const QString& folder);
    // Why a file of a record tells nothing yet: it could not be looked at
    // or read for a reason of the start's own (`error`).
    static QString unreadReason(const QString& file, int error);
    static QString busyReason();
    static QString unrecorded(const QList<RecoveryFiles::Sized>& found);

    // The items of a list, as every list of a line names them (`kNamed`).
    static QString joined(QStringList items);
    static QString joined(const QList<RecoveryFiles::Sized>& items);
};
