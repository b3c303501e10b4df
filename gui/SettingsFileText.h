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
//
// The text the program writes is made here too, in memory, byte for byte as
// Qt's INI writer makes it (the program wrote its file through that writer
// until then, so earlier and later versions read each other's files): no
// draft file in another folder is needed to write the settings file.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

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

    // The entries of a settings file, set as on Qt's settings class (keys
    // in groups), and their text.
    class Draft {
    public:
        void beginGroup(const QString& prefix);
        void endGroup();
        void setValue(const QString& key, const QVariant& value);
        // Every entry by its whole key ("Window/KPV/zvl files").
        const QMap<QString, QVariant>& entries() const { return entries_; }
        // The text of the file: a section per first part of the keys, in
        // the order of their names, the entries of each in the order of
        // theirs. False, naming the key in `unwritten`, for a value of a
        // type other than the ones the program writes (text, list of texts,
        // whole number, boolean, size).
        bool compose(QByteArray& text, QString& unwritten) const;

    private:
        QStringList groups_;
        QMap<QString, QVariant> entries_;
    };
};
