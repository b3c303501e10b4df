// The text of "Settings.ini" as it is before Qt's settings class reads it.
//
// Qt's INI reader decodes a value written as "@Variant(...)" or
// "@DateTime(...)" through its binary data stream, which trusts the counts in
// the bytes: a list that declares 2^31 - 1 entries makes the reader reserve
// them and stop the program. The program never writes either form (its texts
// that begin with "@" are written as "@@...", its size as "@Size(...)"), so
// an entry holding one can only be damage and is left out before the reader
// sees it. The entry lines are found and their values decoded as Qt's reader
// finds and decodes them (quotes, escapes, line continuations, comments and
// comma-separated lists), so that no spelling of the form slips past.
#pragma once

#include <QByteArray>

class SettingsFileText {
public:
    struct Screened {
        // The text without the entries left out.
        QByteArray text;
        // Entries whose value, or an element of whose list, Qt's reader would
        // decode through its data stream: left out.
        int dropped = 0;
        // Lines that are neither a group, an entry nor a comment: Qt's
        // reader skips them (and reports them only for a group it reads).
        int malformed = 0;
    };

    static Screened screen(const QByteArray& text);
};
