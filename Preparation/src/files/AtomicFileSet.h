// The files that one run writes (a ZVL run's modules and clear copy, an ORX
// header and image, a signed image and its public-key file), all kept or
// none. Every file is first written and checked beside its target as
// AtomicFileWriter does; only when all are finished do they take their
// targets' places, one after the other, while the old version of each
// target stays kept aside under a hidden name. When one cannot take its
// place, the files already put in place get their old versions back (or go
// again when their target did not exist before), so a failure anywhere
// leaves every target as it was before the run; on success the kept-aside
// versions are removed. The places are taken under an exclusive lock on
// the targets' folders, so that two runs writing the same set at once each
// leave a whole set, the one of the run that came last.
//
// A run stopped on the way leaves one whole set too. A request to end the
// program (TerminationRequests) while the files are written fails the set
// and removes its temporary files; while they take their places it waits
// until the set is whole. For a run killed outright or a power cut, the
// set's journal (RunJournal) names its files and what the targets held
// before the first rename; the next start of a program puts one whole set
// back from it (`recoverEndedRuns`, which RunRecovery does).
//
// It also tells when two paths of a run name one file, which would lose an
// output or replace an input with an output.
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "AtomicFileWriter.h"

class AtomicFileSet {
public:
    // Adds a file to write, in order; non-empty `permissions` as in
    // AtomicFileWriter::Options (a secret is owner-only from its creation).
    void add(const QString& path, const QByteArray& bytes,
             QFileDevice::Permissions permissions = QFileDevice::Permissions());
    // Adds a file made of parts (see AtomicFileWriter::writeParts) with its
    // own check and permissions.
    void add(const QString& path, const std::vector<QByteArray>& parts, const AtomicFileWriter::Options& options);
    int size() const { return static_cast<int>(files_.size()); }
    const QString& path(int index) const { return files_[static_cast<std::size_t>(index)].path; }

    // Called just before file `index` is written.
    using Start = std::function<void(int index)>;

    // Writes every file added, in order. Written when all took their
    // places; otherwise the result of the file that failed, whose index
    // goes to `failedIndex` (AtomicFileWriter::lastFailureReason tells why).
    // A wait for a folder that another run holds, given up (ECANCELED) or
    // ended by a request to end the program (EINTR), fails at the first
    // file in that folder.
    AtomicFileWriter::Result write(int* failedIndex = nullptr, const Start& start = Start());

    // Puts back one whole set for every run that ended while writing files
    // (killed, or the power cut), as RunRecovery::atStart tells. Each
    // program calls it at its start, before it writes anything.
    static void recoverEndedRuns();

    // What `path` names, as a key that every spelling of one file shares
    // (through "..", a symbolic link or a hard link): the device and inode
    // of a file that exists, else where it would be created. Two paths
    // name one file when their keys are equal.
    static QString namedFile(const QString& path);
    // True when `a` and `b` name one file.
    static bool sameFile(const QString& a, const QString& b);
    // The index of the first path that names the same file as an earlier
    // one of `paths`; -1 when each names a file of its own. Each path is
    // resolved once.
    static int firstRepeatedFile(const QStringList& paths);

private:
    struct File {
        QString path;
        std::vector<QByteArray> parts;
        AtomicFileWriter::Options options;
    };

    std::vector<File> files_;
};
