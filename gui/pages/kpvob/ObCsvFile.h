// The option-byte CSV file as the option-byte page writes and uploads it:
// one line per register, register name, ",", and the value as "0x" and
// eight upper-case hexadecimal digits, each line ended by a line feed.
//
// The package pages read the same files through the firmware loader, which
// takes only the values; the upload here also matches the names against the
// page's registers, line i against register i, and applies nothing unless
// every line passes.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class ObCsvFile {
public:
    // One line of an uploaded file.
    struct Line {
        // The first field, up to its first NUL character.
        QString name;
        // The second field as it stands; empty when the line has no ",".
        QString value;
    };

    // "0x" and the value as eight upper-case hexadecimal digits.
    static QString valueText(std::uint32_t value);
    // "0x" and the value in upper-case hexadecimal without leading zeros,
    // as the editors show field values.
    static QString fieldText(std::uint32_t value);
    // The whole file: name + "," + value text + line feed per register.
    static QByteArray contents(const QStringList& names, const QVector<std::uint32_t>& values);

    // The lines of a file's bytes (UTF-8); a last line feed ends the last
    // line rather than starting an empty one.
    static QVector<Line> lines(const QByteArray& bytes);
    // Line i names register i (ignoring case), and its value, with every
    // "0x", line feed and carriage return removed, is 1 to 8 hexadecimal
    // digits. False at the first line that fails, with its message.
    static bool check(const QVector<Line>& lines, const QStringList& registerNames, QString& message);
    // The value of a checked line: hexadecimal, blanks around it and one
    // leading "0x" allowed; 0 when it does not read that way.
    static std::uint32_t lineValue(const QString& value);
    // A hexadecimal text with every "0x" removed (lower-case x only): true
    // when 1 to 8 hexadecimal digits remain, their number in `number`.
    static bool cleanHex(QString text, std::uint32_t& number);
};
