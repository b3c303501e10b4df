// The intent record of a run that writes files: which hidden temporary files
// (and hidden folders of an image tool) it makes beside which targets and,
// before the first of them takes its place, what each target held and what
// takes its place, so that the next start of either program can put one
// whole set back after the run was killed or the power cut, and remove what
// the run left behind.
//
// A journal is a small text file in the user's own state folder
// ("$XDG_STATE_HOME/Quillon", by default "~/.local/state/Quillon"), not
// beside the targets: the next start of a program, whatever it is asked to
// write and wherever, finds every journal there, and a set that spans
// several folders (modules and their clear copy, an image and the public
// key in the key's folder) has one record. The folder and the journals are
// its user's only (0700, 0600); a journal names files, their device and
// inode numbers, sizes and modification times, never their content. The
// live run holds an exclusive lock on its journal, so a journal whose lock
// can be taken is one of a run that ended without finishing.
//
// What a start reads back is treated as outside input: only a state folder
// that is a real folder of the effective user that nobody else may write is
// read, and in it only journals that are regular files of that user that
// nobody else may write, no larger than `kLargestRecord`. Every line is
// checked (absolute paths without NUL, hidden names of the writers' own
// form in their target's folder), and the journal ends with a mark that
// holds a checksum of everything before it, rewritten with every line
// added: a journal that is cut short or altered is never acted on but set
// aside under a name of its own ("….damaged"; the newest few are kept, each
// cut to the bound). The records of the previous formats are read where they
// can be read under the same rules. The format is written down once, beside
// its version mark in RunJournal.cpp; what a start does with a record is
// RunRecovery's.
#pragma once

#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

class RunJournal {
public:
    // The largest journal read back. A set of 258 ZVL files with long
    // paths needs about a fifth of it.
    static constexpr qint64 kLargestRecord = qint64(1) << 20;

    // Which file a name held when the journal noted it: device, inode and
    // a fingerprint of its content (size and modification time). An inode
    // of 0 is no file.
    // `changedNs`, the change time, is what no user can set (a copy that
    // keeps the modification time, `cp -p`, `touch -r`, gets the time of
    // its making): 0 where it was not noted. Equality leaves it out; who
    // compares identities decides where it counts.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool present() const { return inode != 0; }
        bool operator==(const Identity& other) const
        {
            return device == other.device && inode == other.inode && size == other.size
                && modifiedNs == other.modifiedNs;
        }
        bool operator!=(const Identity& other) const { return !(*this == other); }
        // The identity of the file `fd` is open on, or of what `path` names
        // (a link itself, never what it leads to); none when it names
        // nothing.
        static Identity ofOpen(int fd);
        static Identity at(const QString& path);
        // What `path` leads to, links followed (a folder).
        static Identity through(const QString& path);
    };

    // One target of the set as its files are about to take their places.
    struct Place {
        QString target;
        QString temporary;  // the finished file; the old one bears this name after an exchange
        QString aside;      // the name an old target is kept under when the file system cannot exchange
        Identity old;       // what the target held (none when it held nothing)
        Identity fresh;     // the finished file that takes its place
        Identity folder;    // the target's folder (device and inode); none where the record did not note it
        qint64 placedChangedNs = 0;  // the new file's change time once in its place; 0 until noted
    };

    // A hidden name of the run beside its target: a temporary file, or
    // (`folder`) an image tool's folder.
    struct Hidden {
        QString target;
        QString path;
        bool folder = false;
        Identity identity;  // none when the run ended before it noted the file it made
    };

    // What a journal of an ended run recorded.
    struct Record {
        int version = 0;  // the format's version mark
        std::vector<Hidden> hidden;
        std::vector<Place> places;  // non-empty once the places were being taken
    };

    // How a record's text reads: whole; damaged (cut, altered, or a line
    // of no known form), its well-formed lines up to the damage given all
    // the same; or of a format this program does not know.
    enum class Parsed { Whole, Damaged, UnknownFormat };
    // Reads a record's text; linear in its size.
    static Parsed parse(const QByteArray& content, Record& record);

    RunJournal() = default;
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates the journal of this run, and the state folder where it is
    // missing (UserFolders' rule). False, with `reason` saying where and
    // why, when the state folder cannot be used (one that others may write
    // to is left as it is); the run then goes on without one.
    bool open(QString* reason = nullptr);
    bool isOpen() const { return fd_ >= 0; }

    // Records a temporary file (or an image tool's folder) beside `target`
    // before it is created, then the file it made.
    void noteTemporary(const QString& target, const QString& temporary);
    void noteFolder(const QString& target, const QString& folder);
    void noteMade(const QString& path, const Identity& identity);
    // Records what each target holds and what takes its place, and puts it
    // on disk; false with `reason` set when it could not be.
    bool notePlaces(const std::vector<Place>& places, QString* reason = nullptr);
    // Records the change time that the new file of place `index` got on
    // taking its place (`inPlace`, its identity after the rename).
    void notePlaced(int index, const Identity& inPlace);
    // Removes the journal: the run ended with every target whole.
    void finish();
    // Says, once per process, that no record can be kept and why
    // (`reason` from `open` or `notePlaces`); nothing when it is empty.
    static void sayNoRecord(const QString& reason);

    // The folder of the journals; empty when neither XDG_STATE_HOME nor
    // HOME names one, or when the home folder may not be used
    // (UserFolders).
    static QString folder();

    // A journal of a run that ended without finishing, locked until
    // `discard` or `release` (a run still going is never among them).
    struct Ended {
        QString path;
        int fd = -1;
        Parsed parsed = Parsed::Whole;
        Record record;  // of a damaged record, its well-formed lines up to the damage
    };
    // The state folder's journals as the start finds them: those of ended
    // runs, to act on (a damaged one too, which is then set aside); and one
    // line for each that is not read (an unusable folder, a journal that is
    // not the user's own).
    struct Found {
        std::vector<Ended> ended;
        QList<QByteArray> notes;
    };
    static Found endedRuns();
    // Removes an ended run's journal once its files are dealt with.
    static void discard(Ended& ended);
    // Lets go of an ended run's journal, which stays for a later start.
    static void release(Ended& ended);
    // Sets a damaged journal aside under a name the start ignores, cut to
    // the bound a start reads, and removes the oldest set-aside journals
    // beyond the few kept; the name it got, empty when it could not be
    // moved.
    static QString setAside(Ended& ended);

    // Removes such a folder that an image tool's run left, only when no run
    // holds it, it is this user's, it is the one `identity` names (a folder
    // a record names; without an identity nothing is removed) and it holds
    // nothing but the image `imageName`. True when it was removed.
    static bool removeToolFolder(const QString& folder, const QString& imageName, const Identity& identity);

private:
    bool append(const QByteArray& lines);

    int dirFd_ = -1;     // the state folder, as checked when the journal was made
    QString name_;       // the journal's name in it
    int fd_ = -1;
    qint64 endAt_ = 0;   // where the end mark starts
    quint64 sum_ = 0;    // the checksum of everything before it
};
