// The intent record of a run that writes files: which hidden temporary files
// (and hidden folders of an image tool) it makes beside which targets and,
// before the first of them takes its place, what each target held and what
// takes its place (each file's identity and the XXH3-128 hash of its bytes),
// so that the next start of either program can put one whole set back after
// the run was killed or the power cut, and remove what the run left behind.
//
// A record is a small text file in the user's own state folder
// (RecordStore), not beside the targets: the next start of a program,
// whatever it is asked to write and wherever, finds every record there, and
// a set that spans several folders (modules and their clear copy, an image
// and the public key in the key's folder) has one record. A record names
// files, their device and inode numbers, sizes, modification times and the
// digests of the new and the old files, and of each target's folder what
// tells it from another of the same numbers (its birth time and its file
// system's identity), never their content. Its text
// (RecordText) ends with a mark that holds a checksum of everything before
// it, rewritten with every line added, and each line is checked against
// those before it as it is written: a line out of order is refused, not
// written. What a start does with a record is RunRecovery's.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "FileIdentity.h"
#include "RecordStore.h"
#include "RecordText.h"

class RunJournal {
public:
    using Identity = FileIdentity;
    using Hidden = RecordText::Hidden;
    using Place = RecordText::Place;
    using Record = RecordText::Record;

    RunJournal() = default;
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates the record of this run, and the state folder where it is
    // missing. False, with `reason` saying where and why, when the state
    // folder cannot be used; the run then goes on without one.
    bool open(QString* reason = nullptr);
    bool isOpen() const { return fd_ >= 0; }

    // Records a temporary file (or an image tool's folder) beside `target`
    // before it is created, then the file it made. Each is false when the
    // line was not written: no record, a line out of order (a name noted
    // after the places, a file made that no line named), or a failed write.
    bool noteTemporary(const QString& target, const QString& temporary);
    bool noteFolder(const QString& target, const QString& folder);
    bool noteMade(const QString& path, const Identity& identity);
    // Records what each target holds and what takes its place, once, and
    // puts it on disk; false with `reason` set when it could not be.
    bool notePlaces(const std::vector<Place>& places, QString* reason = nullptr);
    // Removes the record: the run ended with every target whole.
    void finish();
    // Says, once per process, that no record can be kept and why
    // (`reason` from `open` or `notePlaces`); nothing when it is empty.
    static void sayNoRecord(const QString& reason);

private:
    // Writes `lines`, each taken by `order_` first; false, nothing written,
    // when one is refused or the write fails.
    bool append(const QByteArray& lines);

    int dirFd_ = -1;     // the state folder, as checked when the record was made
    QString name_;       // the record's name in it
    int fd_ = -1;
    qint64 endAt_ = 0;   // where the end mark starts
    quint64 sum_ = 0;    // the checksum of everything before it
    Record written_;     // what the lines written so far say
    std::unique_ptr<RecordText::Lines> order_;
};
