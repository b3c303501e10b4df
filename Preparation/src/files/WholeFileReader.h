// Reads a small input file (key, nonce, secrets, personalization data,
// image) whole, optionally of one exact size. Both programs report the
// outcome in their own way: the graphical pages with boxes, the
// command-line program through its log.
#pragma once

#include <QByteArray>
#include <QString>

namespace WholeFileReader {

enum class Result {
    Read,
    // No file at the path.
    Missing,
    // The file could not be opened, or not read to its end.
    Unreadable,
    // A size was expected and the file has another.
    WrongSize,
};

// Reads the file at `path` into `out`; a non-zero `expectedSize` is the
// exact size the file must have, compared before anything is read.
// `out` is empty unless the result is `Read`; `size` receives the file's
// size once it is known.
Result read(const QString& path, qint64 expectedSize, QByteArray& out, qint64* size = nullptr);

enum class RegularRead {
    Read,
    // The path names a FIFO, a device or a folder: nothing that is read
    // whole.
    NotRegular,
    // No file, or one that could not be opened or read to its end.
    Unreadable,
};

// Reads the regular file at `path` whole, without ever waiting on it: the
// file is opened without blocking and what was opened is checked, so a
// FIFO (which would wait for a writer) or a device (which would never end)
// is `NotRegular` at once, even one put in the file's place in between.
// `out` is empty unless the result is `Read`.
RegularRead readRegular(const QString& path, QByteArray& out);

} // namespace WholeFileReader
