// The text of "Settings.ini", read and made in memory.
//
// The reader gives the entries of the file's text as Qt's INI reader gives
// them to its settings class: the lines cut, the keys and sections decoded
// and the values turned into texts, lists and Qt's notation of types, byte
// for byte as there, without a file of its own in another folder (a copy of
// the user's settings that a killed program would leave behind). One
// exception: a value written as "@Variant(...)" or "@DateTime(...)" is left
// out. Qt's reader decodes those through its binary data stream, which
// trusts the counts in the bytes: a list that declares 2^31 - 1 entries makes
// it reserve them and stop the program. The program never writes either
// form (its texts that begin with "@" are written as "@@...", its size as
// "@Size(...)"), so an entry holding one can only be damage.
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

class QTextCodec;

class SettingsFileText {
public:
    // The entries of a settings file's text, looked up as on Qt's
    // settings class (keys in groups).
    class Reader {
    public:
        explicit Reader(const QByteArray& text);
        void beginGroup(const QString& prefix);
        void endGroup();
        bool contains(const QString& key);
        // The value as Qt's reader gives it; an invalid value for a key the
        // text does not hold.
        QVariant value(const QString& key);
        // Entries left out: a value, or an element of a list, in the
        // notation that Qt decodes through its data stream.
        int dropped() const { return dropped_; }
        // Lines that are neither a section, an entry nor a comment, and
        // section lines without their "]": Qt's reader skips them (and
        // reports them only for a section it reads).
        int malformed() const { return malformed_; }

    private:
        const QVariant* find(const QString& key);

        QTextCodec* codec_ = nullptr;
        QStringList groups_;
        // The entries of each section by the section's name ("Window/"; ""
        // for the keys outside a group) until a lookup reaches it.
        QMap<QString, QMap<QString, QVariant>> parsed_;
        // The entries of the sections that lookups reached, by whole key.
        QMap<QString, QVariant> entries_;
        int dropped_ = 0;
        int malformed_ = 0;
    };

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
