// What a start says of the records it found (RunRecovery): one line per
// record, made here from what was done, and said only once every folder
// lock the start took is let go, so that a program that shows a line in a
// box the user must answer does not hold back every run writing into those
// folders meanwhile.
#pragma once

#include <QString>
#include <QStringList>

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

    // What the start did with one record read whole.
    struct Done {
        QString where;  // the record's folders
        int version = 0;
        bool hasPlaces = false;
        RunRecovery::Outcome outcome = RunRecovery::Outcome::Changed;
        bool unfinishedRemoved = false;
        QStringList putBack;         // targets put back as they were before the run
        QStringList notBack;         // "<target>: <why>": targets whose step failed, left for a later start
        QStringList usersFiles;      // targets the run never reached that hold a file of the user's
        QStringList usersOther;      // the same holding no regular file: "<target> (<what>)"
        QStringList savedMeanwhile;  // targets holding a file saved there while this start put it back
        QStringList kept;            // visible names of earlier files brought into view
        QStringList saves;           // visible names of saves brought into view from hidden names
        QStringList hidden;          // "<hidden> stays hidden: <why>"
        QStringList left;            // "<hidden> (<size> bytes)": hidden files the record does not show as the run's
        bool done = true;            // false: the record stays for a later start
        QString failure;             // the first step that failed, and why
    };
    static QString recordLine(const Done& done);

    // A record of a format this program does not read, set aside as
    // `aside` (empty: left where it is).
    static QString unknownFormat(const QString& record, const QString& aside);
    // A damaged record: the earlier files it showed kept aside, brought
    // into view (`kept`) or not (`hidden`), and the hidden files beside its
    // targets that it cannot tell (`left`).
    static QString damaged(const QString& record, const QString& aside, const QStringList& kept,
                           const QStringList& hidden, const QStringList& left);
    static QString damagedBusy(const QString& record, const QString& busy);
    static QString busy(const QString& folder);
    // A record left for a later start, naming where the run's hidden files
    // are to be found meanwhile: the hidden names that hold the earlier
    // files it kept aside, with their sizes (`keptAside`), and its tools'
    // private folders (`toolFolders`).
    static QString later(const QString& where, const QString& why, const QStringList& keptAside = {},
                         const QStringList& toolFolders = {});
    // Why a folder of a record is away: missing, holding none of the run's
    // files (`holdsNone`), or not the one the run wrote into.
    static QString awayReason(const QString& folder, bool holdsNone = false);
    // Why a file of a record tells nothing yet: it could not be looked at
    // or read for a reason of the start's own (`error`).
    static QString unreadReason(const QString& file, int error);
    static QString unrecorded(const QStringList& found);

    static QString joined(QStringList items);
};
