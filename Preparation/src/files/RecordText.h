// The text of a run's intent record: what it says, how each line is made
// and read, and in which order its lines may come. The writer (RunJournal)
// puts every line through the same reader that a start reads the record
// with, so that a line out of order is refused as it is written, not found
// when the record is read back. The format is written down once, beside its
// version mark in RecordText.cpp.
#pragma once

#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "FileIdentity.h"

class RecordText {
public:
    // A hidden name of the run beside its target: a temporary file, or
    // (`folder`) an image tool's folder.
    struct Hidden {
        QString target;
        QString path;
        bool folder = false;
        FileIdentity identity;  // none when the run ended before it noted the file it made
    };

    // One target of the set as its files are about to take their places.
    struct Place {
        QString target;
        QString temporary;     // the finished file; the old one bears this name after an exchange
        QString aside;         // the name an old target is kept under when the file system cannot exchange
        FileIdentity old;      // what the target held (none when it held nothing)
        FileIdentity fresh;    // the finished file that takes its place
        // The target's folder: its device and inode, none where the record
        // did not note it; its birth time and file system (0 where the file
        // system gave none, and before version 6).
        FileIdentity folder;
        QByteArray digest;     // XXH3-128 of the finished file's bytes; empty in the formats before
        // XXH3-128 of the old file's bytes; empty where it held none, where
        // they could not be read whole, and before version 5.
        QByteArray oldDigest {};
        qint64 placedChangedNs = 0;  // the format before: the new file's change time once in place
    };

    // What a record holds.
    struct Record {
        int version = 0;  // the format's version mark
        std::vector<Hidden> hidden;
        std::vector<Place> places;  // non-empty once the places were being taken
    };

    // The version the writer writes.
    static constexpr int kVersion = 6;

    // How a record's text reads: whole; damaged (cut, altered, or a line
    // of no known form or out of order), its well-formed lines up to the
    // damage given all the same; or of a format this program does not know.
    enum class Parsed { Whole, Damaged, UnknownFormat };
    // Reads a record's text; linear in its size.
    static Parsed parse(const QByteArray& content, Record& record);

    // The lines of the current format, each ending in a line feed.
    static QByteArray header();
    static QByteArray temporaryLine(const QString& target, const QString& temporary);
    static QByteArray folderLine(const QString& target, const QString& folder);
    static QByteArray madeLine(const QString& path, const FileIdentity& identity);
    static QByteArray placeLine(const Place& place);
    // The mark that ends a record whose bytes before it have the checksum
    // `sum`, and the checksum continued over `bytes`.
    static QByteArray endMark(quint64 sum);
    static quint64 checksum(quint64 sum, const QByteArray& bytes);
    static constexpr quint64 kChecksumStart = 14695981039346656037ULL;

    // Takes the lines of one record in order, each checked against those
    // before it (through hashes, so a record is read in linear time): what
    // the reader of a record and the writer of one share.
    class Lines {
    public:
        explicit Lines(int version, Record& record);
        ~Lines();
        Lines(const Lines&) = delete;
        Lines& operator=(const Lines&) = delete;
        // One line without its line feed; false, and the record unchanged,
        // for a line of no known form or one that may not come here.
        bool take(const QByteArray& line);

    private:
        struct State;
        std::unique_ptr<State> state_;
    };
};
