// The files that one run writes (a ZVL run's modules and clear copy, an ORX
// header and image), all kept or none. Each file goes through
// AtomicFileWriter; the next file is written while the one before it still
// waits, finished, beside its target, so that a failure anywhere leaves
// every target as it was before the run. Only a file that cannot take its
// target's place after the later ones did removes those later ones.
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
    // Adds a file to write, in order. Non-empty `permissions` go to the
    // atomic writer for this file (a key or password that no other user
    // may read).
    void add(const QString& path, const QByteArray& bytes,
             QFileDevice::Permissions permissions = QFileDevice::Permissions());
    int size() const { return static_cast<int>(files_.size()); }
    const QString& path(int index) const { return files_[static_cast<std::size_t>(index)].path; }

    // Called just before file `index` is written.
    using Start = std::function<void(int index)>;

    // Writes every file added, in order. Written when all took their
    // places; otherwise the result of the file that failed, whose index
    // goes to `failedIndex`.
    AtomicFileWriter::Result write(int* failedIndex = nullptr, const Start& start = Start());

    // What `path` names, so that two spellings of one file compare equal:
    // the file itself with links resolved, or where it would be created.
    static QString namedFile(const QString& path);
    // The index of the first path that names the same file as an earlier
    // one of `paths`; -1 when each names a file of its own.
    static int firstRepeatedFile(const QStringList& paths);

private:
    struct File {
        QString path;
        QByteArray bytes;
        QFileDevice::Permissions permissions;
    };

    AtomicFileWriter::Result writeFrom(std::size_t index, int* failedIndex, const Start& start);

    std::vector<File> files_;
};
