// "Generate KPV": the checks in their fixed order, the reload of every
// listed file, the package build, the checked atomic write and the display
// of the written package.
#include "pages/kpv/KpvPage.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>

#include "DeviceIds.h"
#include "PackageFormat.h"
#include "pages/FileLists.h"
#include "pages/PackageViewer.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

namespace {

// Indices of the series combo and of kLayouts: 1 is VelmoR3, 8 is VelmoK9.
constexpr std::uint8_t kIndexR3 = 1;
constexpr std::uint8_t kIndexK9 = 8;

} // namespace

void KpvPage::GenerateKpv()
{
    const auto error = [this](const QString& text) { context.error(text); };

    const QString outputPath = outputEdit->text();
    // Receives the combo's index and the output path; a false result ends the run before any file
    // is touched.
    if (!PackageViewer::checkGenerationStart(context, mcuCombo->currentIndex(), outputPath, QStringLiteral("KPV")))
        return;
    // The package would replace one of the files it is made of.
    RunFiles files;
    for (const QString& path : firmwarePaths)
        files.read(path, QStringLiteral("firmware file"));
    for (const QString& path : ulkPaths)
        files.read(path, QStringLiteral("ULK key file"));
    for (const QString& path : zvlPaths)
        files.read(path, QStringLiteral("ZVL module file"));
    files.read(keyEdit->text(), QStringLiteral("encryption key file"));
    files.read(nonceEdit->text(), QStringLiteral("nonce file"));
    files.read(obEdit->text(), QStringLiteral("option bytes file"));
    files.read(skpvEdit->text(), QStringLiteral("SKPV file"));
    // The output is recorded as written and every input as read, so PageOutputs can compare the
    // output with the inputs.
    files.written(outputPath, QStringLiteral("output KPV file"));
    // So is a folder in the output's place or an output's folder that does
    // not exist, before any work.
    const PageOutputs outputs(context, files);
    // A refused run stops here, with nothing loaded or written.
    if (outputs.refused())
        return;

    // Every firmware file is read again, so changes made on disk since it
    // was added go into the package; a raw binary keeps the address given
    // when it was added.
    for (int i = 0; i < firmwarePaths.size(); ++i) {
        std::unique_ptr<FileType> loaded;
        std::unique_ptr<FileData> record;
        // A firmware file that no longer loads is removed from the list and the run stops without
        // a package. The button is disabled when that leaves the list empty.
        if (context.loadRecord(firmwarePaths[i], loaded))
            record = takeRecord<FileData>(loaded);
        if (!record) {
            FileLists::dropEntry(firmwareModel, firmwareRecords, firmwarePaths, i);
            if (firmwareRecords.empty())
                generateButton->setEnabled(false);
            return;
        }
        // The new raw record takes its address from the old record's first segment, matching the
        // single address askStartAddress gave to all segments.
        if (record->type == FileTypeRaw && !firmwareRecords[i]->segments.empty()) {
            const std::uint32_t address = firmwareRecords[i]->segments.front().address;
            for (SegmentData& segment : record->segments)
                segment.address = address;
        }
        // Replacing the pointer frees the old record; the info display is then redrawn from the
        // current selection.
        firmwareRecords[i] = std::move(record);
        DisplayFirInfo(firmwareList->selectionModel()->selection());
    }

    std::vector<FileData*> firmware;
    for (const std::unique_ptr<FileData>& record : firmwareRecords)
        firmware.push_back(record.get());
    // The merged record views the listed records' buffers; it goes when this
    // run ends and never frees them.
    std::unique_ptr<FileData> merged;
    // The merge fails on segments that overlap.
    if (!context.fileManager.MergeFiles(firmware, merged)) {
        error(QStringLiteral("Overlap between segments, Unable to merge firmware files"));
        return;
    }

    // Only K9 reloads the ULK list and only R3 the ZVL list; for any other series both lists are
    // ignored, even when they are not empty.
    if (deviceIndex == kIndexK9) {
        for (int i = 0; i < ulkPaths.size(); ++i) {
            std::unique_ptr<FileType> loaded;
            std::unique_ptr<FileULK> record;
            if (context.loadRecord(ulkPaths[i], loaded) && loaded->type == FileTypeUlk)
                record = takeRecord<FileULK>(loaded);
            if (!record) {
                FileLists::dropEntry(ulkModel, ulkRecords, ulkPaths, i);
                if (ulkRecords.empty())
                    generateButton->setEnabled(false);
                return;
            }
            ulkRecords[i] = std::move(record);
            DisplayULKeyfileInfo(ulkList->selectionModel()->selection());
        }
    } else if (deviceIndex == kIndexR3) {
        for (int i = 0; i < zvlPaths.size(); ++i) {
            std::unique_ptr<FileType> loaded;
            std::unique_ptr<FileData> record;
            if (context.loadRecord(zvlPaths[i], loaded) && loaded->type == FileTypeZvl)
                record = takeRecord<FileData>(loaded);
            if (!record || record->segments.empty()) {
                error(QStringLiteral("Failure to open ZVL file : ") + zvlPaths[i]);
                FileLists::dropEntry(zvlModel, zvlRecords, zvlPaths, i);
                return;
            }
            std::uint32_t address = zvlModuleAddress(*record);
            // A relocatable module keeps the address the engineer entered when it was added, which
            // is stored in the old record.
            if (address == 0)
                address = zvlRecords[i]->segments.front().address;
            record->segments.front().address = address;
            zvlRecords[i] = std::move(record);
            DisplayZvlInfo(zvlList->selectionModel()->selection());
        }
    }

    QByteArray key;
    // Each file must match the size given by PackageFormat; a failure clears its field and stops
    // the run.
    if (!context.openFile(keyEdit->text(), key, PackageFormat::kKeySize)) {
        keyEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!context.openFile(nonceEdit->text(), nonce, PackageFormat::kNonceSize)) {
        nonceEdit->clear();
        return;
    }

    // Checked here as well as in GenerateKpvEnabled, and the previous option-byte record is
    // dropped.
    if (obEdit->text().isEmpty()) {
        optionBytesRecord.reset();
        context.warning(QStringLiteral("An option bytes configuration csv file is mandatory for KPV application"));
        return;
    }
    {
        std::unique_ptr<FileType> loaded;
        if (!context.loadRecord(obEdit->text(), loaded)) {
            error(QStringLiteral("Failure to open Option bytes file"));
            obEdit->clear();
            return;
        }
        std::unique_ptr<FileData> optionBytes;
        if (loaded->type == FileTypeCsv)
            optionBytes = takeRecord<FileData>(loaded);
        if (!optionBytes) {
            loaded.reset();
            error(QStringLiteral("Option bytes file is not in a csv format"));
            obEdit->clear();
            return;
        }
        optionBytesRecord = std::move(optionBytes);
    }

    std::uint32_t ramSize = 0;
    std::uint32_t tokenAddress = 0;
    // RAM and token are parsed only when at least one of the two fields has text. The RAM value
    // must then parse; an unparsable token is an error only for R3, and other series fall back to
    // 0.
    if (!ramEdit->text().isEmpty() || !tokenEdit->text().isEmpty()) {
        if (!PageWidgets::parseNumber(ramEdit->text(), ramSize)) {
            error(QStringLiteral("Invalid RAM size"));
            return;
        }
        if (!PageWidgets::parseNumber(tokenEdit->text(), tokenAddress)) {
            if (mcuCombo->currentIndex() == kIndexR3) {
                error(QStringLiteral("Invalid continuation token address"));
                return;
            }
            tokenAddress = 0;
        }
    }

    // SKPV is optional for K9: an empty field leaves the record null, while a path that cannot be
    // loaded stops the run.
    if (deviceIndex == kIndexK9) {
        skpvRecord.reset();
        if (!skpvEdit->text().isEmpty()) {
            std::unique_ptr<FileType> loaded;
            if (context.loadRecord(skpvEdit->text(), loaded))
                skpvRecord = takeRecord<FileData>(loaded);
            if (!skpvRecord) {
                error(QStringLiteral("Cannot read SKPV file"));
                return;
            }
        }
    }

    // Each list goes to the engine only for its own series; otherwise an empty list is passed.
    QList<FileULK*> ulkFiles;
    if (deviceIndex == kIndexK9) {
        for (const std::unique_ptr<FileULK>& record : ulkRecords)
            ulkFiles.append(record.get());
    }
    QList<FileData*> modules;
    if (deviceIndex == kIndexR3) {
        for (const std::unique_ptr<FileData>& record : zvlRecords)
            modules.append(record.get());
    }
    // An empty result means the build failed.
    QByteArray package = context.preparation.KPVPreparation(
        merged.get(), deviceIndex == kIndexR3, ulkFiles, optionBytesRecord.get(), key, nonce,
        static_cast<unsigned char>(versionSpin->value()), hashCheck->isChecked(), modules, ramSize,
        tokenAddress, deviceIndex == kIndexK9 ? skpvRecord.get() : nullptr, DeviceIdK9, nullptr, nullptr, {});
    // The merged view is released as soon as the build is done, while the records it points into
    // are still alive.
    merged.reset();
    if (package.isEmpty()) {
        optionBytesRecord.reset();
        viewer->clear();
        error(QStringLiteral("Error occured when preparing an KPV image"));
        return;
    }

    // On success, parsePackage(false) shows the file just written from the output field and
    // switches to its tab.
    if (!PackageViewer::writePackage(context, outputs, outputPath, package, QStringLiteral("KPV")))
        return;

    parsePackage(false);
    context.success(QStringLiteral("KPV successfully created"));
}

