/*
 * Turns register names and values into option-byte CSV bytes, and reads uploaded bytes back into
 * name and value lines. contents pairs names with values; lines splits the UTF-8 text into lines
 * and comma fields; check walks those lines against the register names in order, testing each
 * value through cleanHex; lineValue reads the number of a line that passed.
 */
#include "pages/kpvob/ObCsvFile.h"

#include <QRegularExpression>

QString ObCsvFile::valueText(std::uint32_t value)
{
    // Zero-padded to eight digits: 0x1A gives "0x0000001A".
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString ObCsvFile::fieldText(std::uint32_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

QByteArray ObCsvFile::contents(const QStringList& names, const QVector<std::uint32_t>& values)
{
    QByteArray bytes;
    // Stops at the shorter list, so extra names or values are not written.
    for (int i = 0; i < names.size() && i < values.size(); ++i)
        bytes += (names[i] + QLatin1Char(',') + valueText(values[i]) + QLatin1Char('\n')).toUtf8();
    return bytes;
}

QVector<ObCsvFile::Line> ObCsvFile::lines(const QByteArray& bytes)
{
    QVector<Line> result;
    // The whole of the bytes: a NUL ends a name, not the file.
    QStringList texts = QString::fromUtf8(bytes.constData(), bytes.size()).split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty text; dropping that empty text leaves two lines.
    if (!texts.isEmpty() && texts.last().isEmpty())
        texts.removeLast();
    for (const QString& text : texts) {
        const QStringList fields = text.split(QLatin1Char(','));
        Line line;
        // Splitting an empty line still gives one empty field, so fields[0] always exists.
        line.name = fields[0];
        const int nul = line.name.indexOf(QChar(0));
        if (nul >= 0)
            line.name.truncate(nul);
        // Only the second field is kept; text after a second comma is ignored.
        if (fields.size() > 1)
            line.value = fields[1];
        result.append(line);
    }
    return result;
}

bool ObCsvFile::cleanHex(QString text, std::uint32_t& number)
{
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]{1,8}$"));
    // Every "0x" goes, so "0x0x12" reads as 12; "0X" stays and fails the pattern.
    text.remove(QStringLiteral("0x"));
    if (!hexDigits.match(text).hasMatch())
        return false;
    // The pattern allows at most eight digits, so the number fits 32 bits.
    number = text.toUInt(nullptr, 16);
    return true;
}

bool ObCsvFile::check(const QVector<Line>& lines, const QStringList& registerNames, QString& message)
{
    for (int i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // A file with more lines than registers fails here; one with fewer passes.
        if (i >= registerNames.size() || registerNames[i].compare(line.name, Qt::CaseInsensitive) != 0) {
            message = QStringLiteral("Invalid CSV file");
            return false;
        }
        QString value = line.value;
        // Files with carriage-return line endings leave "\r" at the end of each value.
        value.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
        std::uint32_t number = 0;
        if (!cleanHex(value, number)) {
            message = QStringLiteral("Invalid value of ") + line.name;
            return false;
        }
    }
    return true;
}

std::uint32_t ObCsvFile::lineValue(const QString& value)
{
    QString text = value.trimmed();
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))
        text = text.mid(2);
    bool ok = false;
    const std::uint32_t number = text.toUInt(&ok, 16);
    // Empty or non-hexadecimal text makes toUInt fail, and 0 is returned.
    return ok ? number : 0;
}
