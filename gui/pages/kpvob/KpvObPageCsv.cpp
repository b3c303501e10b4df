// The option-byte page's files: the output folder, "Generate OB" with its
// checked write of the CSV file, and the upload of a CSV file into the
// editors.
#include "pages/kpvob/KpvObPage.h"

#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "AtomicFileWriter.h"
#include "DisplayMng.h"
#include "FileRecords.h"
#include "LittleEndian.h"
#include "RunFiles.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/kpvob/ObCsvFile.h"

// The text is passed as the argument of "%ls", not as the format, so a '%' in a file name or
// message is printed as it is.
void KpvObPage::reportError(const QString& text)
{
    DisplayMng::getInstance()->logMessage(Error, L"%ls", text.toStdWString().c_str());
}

// The chosen folder is stored through the obOutputPath reference, so the container keeps it.
// Cancelling returns an empty string, stored as such, and the path edit keeps its text.
void KpvObPage::kpvObFolder()
{
    obOutputPath = QFileDialog::getExistingDirectory(context.dialogParent,
                                                     QStringLiteral("Select KPV OB generation folder"),
                                                     obOutputPath, QFileDialog::ShowDirsOnly);
    if (obOutputPath.isEmpty())
        return;
    const int index = mcuCombo->currentIndex();
    // With a device chosen, its file name is appended, e.g. folder "/out" with VelmoP8 becomes
    // "/out/KPV_OB_P8.csv"; with the placeholder only the folder is kept.
    if (index > 0 && index < static_cast<int>(devices().size()))
        obOutputPath += QString::fromUtf8(devices()[static_cast<std::size_t>(index)].fileName);
    pathEdit->setText(obOutputPath);
}

// Rebuilds each register value from obRegs[i].value, not from the values table, by applying
// buttons, then combos, then line edits. An invalid line edit is reported and skipped while the
// loop goes on, so every bad field gets its own message. The register still stores the other
// fields' values.
bool KpvObPage::takeEditorValues()
{
    bool valid = true;
    for (std::size_t i = 0; i < obRegs.size() && i < obRegHandles.size(); ++i) {
        std::uint32_t value = obRegs[i].value;
        const obRegHandle& handle = obRegHandles[i];
        for (const kpvObBitBtn_t& record : handle.bitButtons) {
            const std::uint32_t bitMask = std::uint32_t(1) << record.field.bitOffset;
            value = record.button->text() == QLatin1String("1") ? value | bitMask : value & ~bitMask;
        }
        for (const kpvObFieldComboBox_t& record : handle.comboBoxes) {
            QString text = record.comboBox->currentText();
            // Every "0x" in the text is removed before the hex parse; unparsable text inserts 0.
            text.remove(QStringLiteral("0x"));
            value = ObRegisterModel::insert(value, record.field.bitOffset, record.field.bitWidth,
                                            text.toUInt(nullptr, 16));
        }
        for (const kpvObFieldTextBox_t& record : handle.textBoxes) {
            std::uint32_t number = 0;
            if (!ObCsvFile::cleanHex(record.lineEdit->text(), number) ||
                number > ObRegisterModel::mask(record.field.bitWidth)) {
                reportError(QStringLiteral("Invalid value in ") + QString::fromStdString(record.field.fieldName));
                valid = false;
                continue;
            }
            value = ObRegisterModel::insert(value, record.field.bitOffset, record.field.bitWidth, number);
        }
        obRegs[i].value = value;
    }
    return valid;
}

// The check reloads the written file and accepts it only as one CSV record with a single segment
// of four bytes per register. Each little-endian word must equal its value, so three registers
// need exactly 12 bytes.
bool KpvObPage::writeCsv(const QString& path, const QStringList& names, const QVector<std::uint32_t>& values)
{
    // The written file must give the package pages exactly these words.
    const AtomicFileWriter::Check readsBack = [&](const QString& writtenPath) {
        std::unique_ptr<FileType> loaded;
        // Read as the target, whose name gives the format.
        if (!context.loadRecord(writtenPath, loaded, path) || loaded->type != FileTypeCsv)
            return false;
        const std::unique_ptr<FileData> data = takeRecord<FileData>(loaded);
        if (!data || data->segments.size() != 1 ||
            data->segments.front().size != static_cast<std::uint32_t>(values.size()) * 4)
            return false;
        const std::uint8_t* words = data->segments.front().data();
        for (int i = 0; i < values.size(); ++i)
            if (readLe32(words + 4 * i) != values[i])
                return false;
        return true;
    };
    // A folder in the file's place, or a folder of it that does not exist,
    // is told before the write is tried, in the words of every page.
    RunFiles files;
    // Registers `path` as this run's output under that description; PageOutputs uses it for its
    // checks and messages.
    files.written(path, QStringLiteral("option-byte CSV file"));
    const PageOutputs outputs(context, files);
    if (outputs.refused())
        return false;
    // The contents are written through the check, so a file that fails to read back is reported as
    // CheckFailed; each failure result gets its own message below.
    const AtomicFileWriter::Result written = outputs.write(path, ObCsvFile::contents(names, values), readsBack);
    switch (written) {
    case AtomicFileWriter::Result::Written:
        return true;
    case AtomicFileWriter::Result::CannotCreate:
        reportError(QStringLiteral("file open failed: ") + AtomicFileWriter::failureDetail(path));
        break;
    case AtomicFileWriter::Result::CheckFailed:
        reportError(QStringLiteral("The written file ") + QFileInfo(path).fileName() +
                    QStringLiteral(" does not read back as the generated values; it was not kept"));
        break;
    default:
        reportError(QStringLiteral("file write failed: ") + AtomicFileWriter::failureDetail(path));
        break;
    }
    return false;
}

// Editor values are taken first, so any invalid line edit stops the run before the table or any
// file changes. On success, each row's value is rewritten from obRegs. The path and device are
// checked only after the table is updated; with the placeholder chosen the method returns
// silently.
void KpvObPage::GenerateKpvOb()
{
    if (!takeEditorValues())
        return;
    QStringList names;
    QVector<std::uint32_t> values;
    for (std::size_t i = 0; i < obRegs.size(); ++i) {
        const int row = static_cast<int>(i);
        if (row < valuesTable->rowCount()) {
            QTableWidgetItem* item = valuesTable->item(row, 1);
            if (!item) {
                item = new QTableWidgetItem;
                valuesTable->setItem(row, 1, item);
            }
            item->setText(ObCsvFile::valueText(obRegs[i].value));
        }
        names.append(QString::fromStdString(obRegs[i].name));
        values.append(obRegs[i].value);
    }
    const QString path = pathEdit->text();
    if (path.isEmpty()) {
        reportError(QStringLiteral("No specified generation path !"));
        return;
    }
    if (mcuCombo->currentIndex() == 0)
        return;
    if (!writeCsv(path, names, values))
        return;
    QMessageBox::information(nullptr, QStringLiteral("Information"),
                             QStringLiteral("CSV Ob file generated successfully."));
}

// An open failure is only logged, and a file without lines is ignored. The lines are then checked
// against the values table's register names before any editor changes. Register names match
// case-insensitively. Combos and line edits update the table through their change signals, while
// bit buttons go through setBit because setText does not emit clicked.
void KpvObPage::uploadKPVOB()
{
    const QString path = context.chooseFile(QStringLiteral("Option bytes (*.csv)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << file.errorString();
        return;
    }
    const QVector<ObCsvFile::Line> lines = ObCsvFile::lines(file.readAll());
    if (lines.isEmpty())
        return;
    QString message;
    if (!ObCsvFile::check(lines, tableNames(), message)) {
        reportError(message);
        return;
    }

    for (const ObCsvFile::Line& line : lines) {
        const std::uint32_t value = ObCsvFile::lineValue(line.value);
        for (obRegHandle& handle : obRegHandles) {
            if (QString::fromStdString(handle.regName).compare(line.name, Qt::CaseInsensitive) != 0)
                continue;
            // Extracts the field's bits from the line value, e.g. value 0xA30 with offset 4 shifts
            // to 0xA3, and the mask of the field's width keeps its low bits.
            auto part = [value](const obRegField& f) {
                return (value >> f.bitOffset) & ObRegisterModel::mask(f.bitWidth);
            };
            // Each button takes its own bit: a click would toggle every
            // button of the same name and undo what the file sets for the
            // others. A read-only button keeps its value.
            for (kpvObBitBtn_t& record : handle.bitButtons) {
                const bool on = part(record.field) != 0;
                if (record.button->isEnabled() && on != (record.button->text() == QLatin1String("1")))
                    setBit(handle.regName, record, on);
            }
            for (kpvObFieldComboBox_t& record : handle.comboBoxes) {
                // A value not among the combo's entries leaves the combo, and so the table,
                // unchanged.
                const int index = record.comboBox->findText(ObCsvFile::fieldText(part(record.field)));
                if (index >= 0)
                    record.comboBox->setCurrentIndex(index);
            }
            // setText emits textChanged when the text differs, which runs kpvObModifyLineEdit and
            // updates the table; a value above the field's mask cannot come from `part`.
            for (kpvObFieldTextBox_t& record : handle.textBoxes)
                record.lineEdit->setText(ObCsvFile::fieldText(part(record.field)));
        }
    }
}
