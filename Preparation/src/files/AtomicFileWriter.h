// Writes a whole output file so that the path ends up holding either its
// previous content, untouched, or the complete new bytes, never a truncated
// or half-written file.
//
// The bytes go to a new temporary file in the target's own folder (so the
// final step is a rename within one file system). Once they are all on disk
// the caller may check the temporary file, for instance by reading it back
// through the loader; only when that check passes does the temporary file
// replace the target in one atomic rename. On any failure the temporary
// file is removed and an existing target keeps its bytes.
//
// The temporary file's name ends like the target's (same last suffix), so a
// reader that chooses the format by the file name reads it as the target.
// A target that is a symbolic link keeps its link: the file it points to is
// replaced. An existing target's permissions carry over to the new file.
// A target that is there but is no regular file (a folder, a device) is
// refused before anything is written.
//
// Every command and program that writes a finished file (packages, modules,
// images, payloads, signatures, key files) goes through this one piece and
// words its own messages from the result.
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QFileDevice>
#include <QString>

class AtomicFileWriter {
public:
    enum class Result {
        Written,        // the target now holds the bytes
        CannotCreate,   // no temporary file could be created in the target's folder
        WriteFailed,    // the bytes could not all be written and flushed to disk
        CheckFailed,    // the caller's check refused the written file
        ReplaceFailed,  // the finished file could not take the target's place
    };

    // Given the path of the finished temporary file; returns false to keep
    // the target as it was.
    using Check = std::function<bool(const QString& writtenPath)>;

    // Writes `bytes` to `targetPath` as described above; `check` may be
    // empty. Non-empty `permissions` are given to the new file before any
    // byte is written, in place of an existing target's (key material that
    // no other user may read, not even while it is being written).
    static Result write(const QString& targetPath, const QByteArray& bytes, const Check& check = Check(),
                        QFileDevice::Permissions permissions = QFileDevice::Permissions());

    // The same for a file made of parts (an image, its signature and its
    // footer), written one after the other: the parts are never joined
    // into one buffer, so an output as large as its input costs no second
    // copy of it. QByteArray::fromRawData gives a part that views bytes
    // held elsewhere.
    static Result writeParts(const QString& targetPath, const std::vector<QByteArray>& parts,
                             const Check& check = Check(),
                             QFileDevice::Permissions permissions = QFileDevice::Permissions());
};
