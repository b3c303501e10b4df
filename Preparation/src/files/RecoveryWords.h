// What a start says of the records it found (RunRecovery): one line per
// record, made here from what was done, and said only once every folder
// lock the start took is let go, so that a program that shows a line in a
// box the user must answer does not hold back every run writing into those
// folders meanwhile. Every line that leaves a record for a later start ends
// the same way (`waiting`): it names each earlier file the run still keeps
// aside, by its hidden names and size, and the record, whose removal ends
// the wait. Every line that ends a record while earlier files it kept aside
// are not found names them the same way.
#pragma once

#include <QString>
#include <QStringList>

#include "RecordText.h"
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
        QString record;  // the record's path, named where it is left for a later start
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
        // Where the record is left for a later start: each earlier file still
        // kept aside, as `earlierFile` names it.
        QStringList keptAside;
        // Where the record is left for a later start: the private folders of
        // its tools, whose records wait with it.
        QStringList toolFolders;
        // Where it ends: each earlier file it kept aside that is neither
        // found under its hidden names nor in view (a folder rebuilt from a
        // copy of its visible files, or another folder holding the run's
        // files in its place), as `earlierFile` names it.
        QStringList notFound;
        // For `Gone`: the folders that hold nothing of the run, its files
        // ("<target> (<size> bytes)") and the earlier files it kept aside.
        QStringList goneFolders;
        QStringList goneFiles;
        QStringList goneEarlier;
        bool done = true;            // false: the record stays for a later start
        QString failure;             // the first step that failed, and why
    };
    static QString recordLine(const Done& done);

    // An earlier file of `place` that the run kept aside: "<hidden> (<size>
    // bytes)" where the start saw which hidden name holds it (`seen`),
    // otherwise "<temporary> or <aside> (<size> bytes)", the two names one of
    // which holds it once the run kept it aside.
    static QString earlierFile(const RecordText::Place& place, const QString& seen = QString());
    // The earlier files of every place of `record` that had one, as above,
    // for a line said without looking at the record's folders.
    static QStringList earlierFiles(const RecordText::Record& record);

    // A record of a format this program does not read, set aside as
    // `aside` (empty: left where it is).
    static QString unknownFormat(const QString& record, const QString& aside);
    // A damaged record: the earlier files it showed kept aside, brought
    // into view (`kept`) or not (`hidden`), and the hidden files beside its
    // targets that it cannot tell (`left`).
    static QString damaged(const QString& record, const QString& aside, const QStringList& kept,
                           const QStringList& hidden, const QStringList& left);
    static QString damagedBusy(const QString& record, const QString& busy, const QStringList& keptAside = {});
    static QString busy(const QString& folder, const QStringList& keptAside = {}, const QString& record = QString(),
                        const QStringList& toolFolders = {});
    // A record left for a later start, naming where the run's hidden files
    // are to be found meanwhile: the hidden names that hold the earlier
    // files it kept aside, with their sizes (`keptAside`), its tools'
    // private folders (`toolFolders`), and the record (`record`).
    static QString later(const QString& where, const QString& why, const QStringList& keptAside = {},
                         const QStringList& toolFolders = {}, const QString& record = QString());
    // Why a folder of a record is away: missing, holding none of the run's
    // files (`holdsNone`), or not the one the run wrote into.
    static QString awayReason(const QString& folder, bool holdsNone = false);
    // Why a file of a record tells nothing yet: it could not be looked at
    // or read for a reason of the start's own (`error`).
    static QString unreadReason(const QString& file, int error);
    static QString unrecorded(const QStringList& found);

    static QString joined(QStringList items);
};
