// "Generate KPVx": the checks in their fixed order, the reload and merge of
// both firmware lists, the package build, the checked atomic write and the
// display of the written package.
#include "CentralWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace {

// When the MCU combo is on this index, the continuation token becomes mandatory and the R3 flag is
// set for the build.
constexpr int kIndexR3 = 1;

} // namespace

// Reloads the internal or external list from disk, replacing each record. The loop stops at the
// shorter of paths and records. It returns false after dropping the first entry that fails to
// load.
bool CentralWidget::reloadKpvxList(bool external)
{
    auto& records = external ? kpvxExternalRecords : kpvxInternalRecords;
    const QStringList& paths = external ? kpvxExternalPaths : kpvxInternalPaths;
    for (int i = 0; i < paths.size() && i < static_cast<int>(records.size()); ++i) {
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(paths[i], loaded)) {
            // The return straight after the drop means the shifted indices are never used.
            dropKpvxEntry(external, i);
            if (records.empty())
                kpvxGenerateButton->setEnabled(false);
            return false;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        // The file's own start wins, except for a raw binary, whose start
        // was given when it was added.
        const FileData& previous = *records[static_cast<std::size_t>(i)];
        // Only the first segment of a raw binary takes the previous start. For example, a raw file
        // placed at 0x08100000 stays at 0x08100000.
        if (record->type == FileTypeRaw && !record->segments.empty() && !previous.segments.empty())
            record->segments.front().address = previous.segments.front().address;
        records[static_cast<std::size_t>(i)] = std::move(record);
    }
    return true;
}

// clearContents keeps the row and column counts, so the overview keeps its layout while the areas
// table shrinks to no rows.
void CentralWidget::clearPackageTables(QTableWidget* overview, QTableWidget* segments)
{
    overview->clearContents();
    segments->clearContents();
    segments->setRowCount(0);
}

// Builds and writes a KPVx package. The checks are the MCU, the extension and a non-empty external
// list, then the reload and merge of each list, then the key, nonce, option bytes, key areas, RAM
// and token. The build, the write and the display follow, and each step returns at its first
// failure.
void CentralWidget::GenerateKpvx()
{
    const auto error = [this](const QString& text) {
        QMessageBox::critical(this, QStringLiteral("Error"), text, QMessageBox::Ok);
    };

    if (kpvxMcuCombo->currentIndex() == 0) {
        error(QStringLiteral("MCU product must be selected"));
        return;
    }
    const QString outputPath = kpvxOutputEdit->text();
    // The test is case-sensitive, so a path such as "out.KPVX" is refused.
    if (!outputPath.endsWith(QLatin1String(".kpvx"))) {
        error(QStringLiteral("KPVx file must have the .kpvx extension"));
        return;
    }
    // The external list must not be empty, but the internal list may be.
    if (kpvxExternalPaths.isEmpty()) {
        error(QStringLiteral("External firmware files is empty"));
        return;
    }

    // The merged records view the listed records' buffers; they go when this
    // run ends and never free them.
    const auto merge = [&](const std::vector<std::unique_ptr<FileData>>& records, std::unique_ptr<FileData>& merged) {
        std::vector<FileData*> files;
        for (const std::unique_ptr<FileData>& record : records)
            files.push_back(record.get());
        if (fileManager.MergeFiles(files, merged))
            return true;
        error(QStringLiteral("Overlap between segments, Unable to merge firmware files"));
        return false;
    };
    // The internal list is reloaded and merged first, so a failure there stops the run before the
    // external list is read.
    if (!reloadKpvxList(false))
        return;
    std::unique_ptr<FileData> internal;
    // With no internal files, internal stays null and reaches the build as null.
    if (!kpvxInternalRecords.empty() && !merge(kpvxInternalRecords, internal))
        return;
    if (!reloadKpvxList(true))
        return;
    std::unique_ptr<FileData> external;
    if (!merge(kpvxExternalRecords, external))
        return;

    QByteArray key;
    // The key uses 16 as its length and the nonce 12. Either field is emptied on failure.
    if (!openFile(kpvxKeyEdit->text(), key, 16)) {
        kpvxKeyEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!openFile(kpvxNonceEdit->text(), nonce, 12)) {
        kpvxNonceEdit->clear();
        return;
    }

    if (kpvxObEdit->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("An option bytes configuration csv file is mandatory for KPVx application"),
                             QMessageBox::Ok);
        return;
    }
    // Both CSV records are this run's own and go when it ends.
    const auto loadCsv = [&](QLineEdit* field, const char* loadFailure, const char* notCsv,
                             std::unique_ptr<FileData>& out) {
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(field->text(), loaded)) {
            error(QLatin1String(loadFailure));
            field->clear();
            return false;
        }
        if (loaded->type != FileTypeCsv) {
            loaded.reset();
            error(QLatin1String(notCsv));
            field->clear();
            return false;
        }
        out = takeAs<FileData>(loaded);
        return true;
    };
    std::unique_ptr<FileData> optionBytes;
    if (!loadCsv(kpvxObEdit, "Failure to open Option bytes file", "Option bytes file is not in a csv format",
                 optionBytes))
        return;
    std::unique_ptr<FileData> keyAreas;
    // The key-areas file is optional; an empty field leaves keyAreas null.
    if (!kpvxKeyAreaEdit->text().isEmpty() &&
        !loadCsv(kpvxKeyAreaEdit, "Failure to open Key areas file", "area bytes file is not in a csv format", keyAreas))
        return;

    std::uint32_t ramSize = 0;
    // The RAM size is optional and becomes 0 when empty. Only text that does not parse is an
    // error.
    if (!kpvxRamEdit->text().isEmpty() && !parseNumber(kpvxRamEdit->text(), ramSize)) {
        error(QStringLiteral("Invalid RAM size"));
        return;
    }
    const bool r3 = kpvxMcuCombo->currentIndex() == kIndexR3;
    std::uint32_t tokenAddress = 0;
    // The token is required and parsed only for R3; for other devices it stays 0.
    if (r3) {
        if (kpvxTokenEdit->text().isEmpty()) {
            error(QStringLiteral("Continuation token address is empty"));
            return;
        }
        if (!parseNumber(kpvxTokenEdit->text(), tokenAddress)) {
            error(QStringLiteral("Invalid continuation token address"));
            return;
        }
    }

    // Modules are taken from zvlRecords whatever the MCU.
    QList<FileData*> modules;
    for (const std::unique_ptr<FileData>& record : zvlRecords)
        modules.append(record.get());
    // No ULKey files and no SKPV record are passed, and 0 is given for the device id. The merged
    // internal and external records, the key areas and extBinInfos go in.
    QByteArray package = preparation.KPVPreparation(
        internal.get(), r3, {}, optionBytes.get(), key, nonce, static_cast<unsigned char>(kpvxVersionSpin->value()),
        kpvxHashCheck->isChecked(), modules, ramSize, tokenAddress, nullptr, 0, external.get(), keyAreas.get(),
        extBinInfos);
    // The merged views are released as soon as the build returns.
    internal.reset();
    external.reset();
    if (package.isEmpty()) {
        clearPackageTables(kpvxPackageOverview, kpvxPackageSegments);
        error(QStringLiteral("Error occured when preparing an KPV image"));
        return;
    }

    if (!writePackage(outputPath, package, QStringLiteral("KPVx")))
        return;

    // Selections and remove buttons are reset after a successful write. parseKpvFile resets them
    // again when it runs.
    kpvxInternalList->clearSelection();
    kpvxExternalList->clearSelection();
    kpvxInternalRemove->setEnabled(false);
    kpvxExternalRemove->setEnabled(false);
    parseKpvFile(QStringLiteral("kpvx"), false);
    QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("KPVx successfully created"),
                             QMessageBox::Ok);
}
