// The flash-layout table reader: seven tab-separated columns per row, "#"
// comment lines; the rows become `partition` records and the first six
// columns, wrapped in the boot-image header, the record's data.
#include <cstdlib>
#include <new>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "BootImageHeader.h"
#include "DisplayMng.h"
#include "FileManager.h"
#include "FileTSV.h"

namespace {

DisplayMng* const tsvDisplay = DisplayMng::getInstance();

constexpr int kColumns = 7;

// A hexadecimal column: "0x" allowed, conversion stops at the first
// character that is not a digit, no digit gives 0, a value beyond 32 bits
// gives the largest one.
std::uint32_t hexColumn(const QString& field)
{
    const QByteArray text = field.toUtf8();
    const unsigned long long value = std::strtoull(text.constData(), nullptr, 16);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

std::wstring lastColumn(QString field)
{
    const int lineEnd = field.indexOf(QLatin1Char('\n'));
    if (lineEnd >= 0)
        field.truncate(lineEnd);
    field.remove(QLatin1Char('\r'));
    return field.toStdWString();
}

} // namespace

bool FileManager::filter_tsv_file(QFile& file, FileTSV& tsv)
{
    static const QRegularExpression separator(QStringLiteral("\t+"));
    tsv.type = FileTypeTsv;
    tsv.data.clear();
    tsv.size = 0;
    tsv.partitions.clear();
    const std::wstring shownPath = file.fileName().toStdWString();
    const auto notConform = [&] {
        tsvDisplay->logMessage(Error, L"TSV file %ls not conform: it may miss some columns or fields",
                               shownPath.c_str());
        tsv.partitions.clear();
        return false;
    };

    ByteBuffer table;
    try {
        while (!file.atEnd()) {
            // Whole lines, however long: a row cut in pieces would be read
            // as several rows.
            const QByteArray line = file.readLine();
            if (line.startsWith('#'))
                continue;
            const QStringList fields = QString::fromUtf8(line).split(separator);
            if (fields.size() != kColumns)
                return notConform();
            partition row;
            row.column1 = fields[0].toStdString();
            row.column2 = hexColumn(fields[1]);
            row.column3 = fields[2].toStdString();
            row.column4 = fields[3].toStdString();
            row.column5 = fields[4].toStdString();
            row.column6 = hexColumn(fields[5]);
            row.column7 = lastColumn(fields[6]);
            tsv.partitions.push_back(std::move(row));
            for (int i = 0; i < kColumns - 1; ++i) {
                const QByteArray field = fields[i].toUtf8();
                table.insert(table.end(), field.begin(), field.end());
                table.push_back(i == kColumns - 2 ? '\n' : '\t');
            }
        }
        if (table.empty())
            return notConform();
        createSignedImage(table);
        tsv.size = static_cast<std::uint32_t>(table.size());
        table.push_back(0);
        tsv.data = std::move(table);
    } catch (const std::bad_alloc&) {
        tsvDisplay->logMessage(Error, L"Unable to allocate memory");
        tsv.partitions.clear();
        return false;
    }
    return true;
}
