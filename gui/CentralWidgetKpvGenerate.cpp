// "Generate KPV": the checks in their fixed order, the reload of every
// listed file, the package build, the checked atomic write and the display
// of the written package.
#include "CentralWidget.h"

#include <QComboBox>
#include <QCheckBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>

#include "AtomicFileWriter.h"
#include "DeviceIds.h"
#include "FileKPV.h"

namespace {

// Device index values this file branches on. With kIndexR3 the ZVL modules are reloaded and passed
// to the build; with kIndexK9 the ULKey files and the SKPV record are.
constexpr std::uint8_t kIndexR3 = 1;
constexpr std::uint8_t kIndexK9 = 8;

} // namespace

// Builds and writes a KPV package. Each step returns at its first failure, so nothing is written
// unless every earlier step passed. Later steps use the records that the earlier ones reloaded.
void CentralWidget::GenerateKpv()
{
    const auto error = [this](const QString& text) {
        QMessageBox::critical(this, QStringLiteral("Error"), text, QMessageBox::Ok);
    };

    // Index 0 of the MCU combo means that no product is chosen.
    if (kpvMcuCombo->currentIndex() == 0) {
        error(QStringLiteral("MCU product must be selected"));
        return;
    }
    const QString outputPath = kpvOutputEdit->text();
    // The test is case-sensitive, so a path such as "image.KPV" is refused.
    if (!outputPath.endsWith(QLatin1String(".kpv"))) {
        error(QStringLiteral("KPV file must have the .kpv extension"));
        return;
    }

    // Every firmware file is read again, so changes made on disk since it
    // was added go into the package; a raw binary keeps the address given
    // when it was added.
    for (int i = 0; i < firmwarePaths.size(); ++i) {
        std::unique_ptr<FileType> loaded;
        // A file that no longer loads is dropped from the list and the whole run stops. Because
        // the code returns at once, the indices shifted by the drop are never used.
        if (!loadRecord(firmwarePaths[i], loaded)) {
            dropListEntry(kpvFirmwareModel, firmwareRecords, firmwarePaths, i);
            // Emptying the list this way leaves no firmware to package, so Generate is disabled.
            if (firmwareRecords.empty())
                kpvGenerateButton->setEnabled(false);
            return;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        // Every reloaded segment of a raw binary takes the first segment address of the record it
        // replaces. For example, a raw file added at 0x08000000 stays at 0x08000000 after the
        // reload.
        if (record->type == FileTypeRaw && !firmwareRecords[i]->segments.empty()) {
            const std::uint32_t address = firmwareRecords[i]->segments.front().address;
            for (SegmentData& segment : record->segments)
                segment.address = address;
        }
        firmwareRecords[i] = std::move(record);
        // The info panel is refreshed after each replacement, so it shows the reloaded data of
        // whatever is selected.
        DisplayFirInfo(kpvFirmwareList->selectionModel()->selection());
    }

    // These pointers do not own anything; firmwareRecords keeps ownership during the merge.
    std::vector<FileData*> firmware;
    for (const std::unique_ptr<FileData>& record : firmwareRecords)
        firmware.push_back(record.get());
    // The merged record views the listed records' buffers; it goes when this
    // run ends and never frees them.
    std::unique_ptr<FileData> merged;
    // MergeFiles fails when segments overlap, and the run stops before any key or option-bytes
    // file is read.
    if (!fileManager.MergeFiles(firmware, merged)) {
        error(QStringLiteral("Overlap between segments, Unable to merge firmware files"));
        return;
    }

    if (kpvDeviceIndex == kIndexK9) {
        for (int i = 0; i < ulkPaths.size(); ++i) {
            std::unique_ptr<FileType> loaded;
            // A ULKey path that no longer loads, or that loads as another type, is dropped and
            // stops the run.
            if (!loadRecord(ulkPaths[i], loaded) || loaded->type != FileTypeUlk) {
                dropListEntry(kpvUlkModel, ulkRecords, ulkPaths, i);
                if (ulkRecords.empty())
                    kpvGenerateButton->setEnabled(false);
                return;
            }
            ulkRecords[i] = takeAs<FileULK>(loaded);
            DisplayULKeyfileInfo(kpvUlkList->selectionModel()->selection());
        }
    } else if (kpvDeviceIndex == kIndexR3) {
        for (int i = 0; i < zvlPaths.size(); ++i) {
            std::unique_ptr<FileType> loaded;
            // Unlike the ULKey case, an error is shown here and the Generate button is left as it
            // is.
            if (!loadRecord(zvlPaths[i], loaded) || loaded->type != FileTypeZvl) {
                error(QStringLiteral("Failure to open ZVL file : ") + zvlPaths[i]);
                dropListEntry(kpvZvlModel, zvlRecords, zvlPaths, i);
                return;
            }
            std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
            // A module whose own address comes back as 0 keeps the start of the record it
            // replaces. For example, a previous start of 0x08040000 is kept when the file yields
            // 0.
            std::uint32_t address = zvlModuleAddress(*record);
            if (address == 0)
                address = zvlRecords[i]->segments.front().address;
            record->segments.front().address = address;
            zvlRecords[i] = std::move(record);
            DisplayZvlInfo(kpvZvlList->selectionModel()->selection());
        }
    }

    QByteArray key;
    // openFile is given 16 as the key length. On failure the field is emptied, so the rejected
    // path is not offered again.
    if (!openFile(kpvKeyEdit->text(), key, 16)) {
        kpvKeyEdit->clear();
        return;
    }
    QByteArray nonce;
    // The nonce is handled the same way, with 12 as its length.
    if (!openFile(kpvNonceEdit->text(), nonce, 12)) {
        kpvNonceEdit->clear();
        return;
    }

    // A record from an earlier run is dropped before the warning, so it cannot reach a later
    // build.
    if (kpvObEdit->text().isEmpty()) {
        kpvOptionBytesRecord.reset();
        QMessageBox::warning(this, QStringLiteral("Warning"),
                             QStringLiteral("An option bytes configuration csv file is mandatory for KPV application"),
                             QMessageBox::Ok);
        return;
    }
    {
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(kpvObEdit->text(), loaded)) {
            error(QStringLiteral("Failure to open Option bytes file"));
            kpvObEdit->clear();
            return;
        }
        // The loaded record is released before the message box, so it is not held while the dialog
        // waits.
        if (loaded->type != FileTypeCsv) {
            loaded.reset();
            error(QStringLiteral("Option bytes file is not in a csv format"));
            kpvObEdit->clear();
            return;
        }
        // The record is kept in a member, so it outlives this run until the next run or a failed
        // build resets it.
        kpvOptionBytesRecord = takeAs<FileData>(loaded);
    }

    std::uint32_t ramSize = 0;
    std::uint32_t tokenAddress = 0;
    // RAM size and token are parsed only when either field has text. With both fields empty, the
    // package gets 0 for each.
    if (!kpvRamEdit->text().isEmpty() || !kpvTokenEdit->text().isEmpty()) {
        if (!parseNumber(kpvRamEdit->text(), ramSize)) {
            error(QStringLiteral("Invalid RAM size"));
            return;
        }
        // An unparsable token is an error only when the MCU combo is on the R3 index; otherwise
        // the token becomes 0.
        if (!parseNumber(kpvTokenEdit->text(), tokenAddress)) {
            if (kpvMcuCombo->currentIndex() == kIndexR3) {
                error(QStringLiteral("Invalid continuation token address"));
                return;
            }
            tokenAddress = 0;
        }
    }

    if (kpvDeviceIndex == kIndexK9) {
        // The SKPV record is rebuilt on every run, so emptying the field leaves it out of the next
        // package.
        kpvSkpvRecord.reset();
        if (!kpvSkpvEdit->text().isEmpty()) {
            std::unique_ptr<FileType> loaded;
            if (!loadRecord(kpvSkpvEdit->text(), loaded)) {
                error(QStringLiteral("Cannot read SKPV file"));
                return;
            }
            kpvSkpvRecord = takeAs<FileData>(loaded);
        }
    }

    // ULKey files go in only for K9 and modules only for R3; for other devices these lists stay
    // empty.
    QList<FileULK*> ulkFiles;
    if (kpvDeviceIndex == kIndexK9) {
        for (const std::unique_ptr<FileULK>& record : ulkRecords)
            ulkFiles.append(record.get());
    }
    QList<FileData*> modules;
    if (kpvDeviceIndex == kIndexR3) {
        for (const std::unique_ptr<FileData>& record : zvlRecords)
            modules.append(record.get());
    }
    // The version spin value is narrowed to unsigned char, which matches its tool-tip range of 0
    // to 255. Only K9 passes an SKPV record.
    QByteArray package = preparation.KPVPreparation(
        merged.get(), kpvDeviceIndex == kIndexR3, ulkFiles, kpvOptionBytesRecord.get(), key, nonce,
        static_cast<unsigned char>(kpvVersionSpin->value()), kpvHashCheck->isChecked(), modules, ramSize,
        tokenAddress, kpvDeviceIndex == kIndexK9 ? kpvSkpvRecord.get() : nullptr, DeviceIdK9, nullptr, nullptr, {});
    // The merged view is released as soon as the build returns.
    merged.reset();
    // An empty result means the build failed. The option-bytes record and both package tables are
    // cleared.
    if (package.isEmpty()) {
        kpvOptionBytesRecord.reset();
        clearPackageTables(kpvPackageOverview, kpvPackageSegments);
        error(QStringLiteral("Error occured when preparing an KPV image"));
        return;
    }

    // writePackage shows its own messages, so a refusal or failure simply ends the run here.
    if (!writePackage(outputPath, package, QStringLiteral("KPV")))
        return;

    // With isBrowsed false, the viewer reads the path from the output field, which is the file
    // just written.
    parseKpvFile(QStringLiteral("kpv"), false);
    QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("KPV successfully created"),
                             QMessageBox::Ok);
}

// Writes a finished package and asks before replacing an existing file. It returns false silently
// when the overwrite is refused, or after an error box when the write fails. Once a write is
// attempted, the caller's buffer is emptied.
bool CentralWidget::writePackage(const QString& outputPath, QByteArray& package, const QString& kind)
{
    if (QFileInfo::exists(outputPath)) {
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("File exists"),
            QStringLiteral("The file ") + QFileInfo(outputPath).fileName() +
                QStringLiteral(" already exists, do you want to overwrite it ?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }

    // The package takes the output's place only once it reads back as a
    // package; until then an earlier file keeps its bytes.
    const AtomicFileWriter::Result written =
        AtomicFileWriter::write(outputPath, package, [this](const QString& path) { return readsBackAsPackage(path); });
    package.clear();
    if (written == AtomicFileWriter::Result::Written)
        return true;
    // CheckFailed means the written file did not read back as a package. Any other failure is
    // reported as the file not being created.
    QMessageBox::critical(this, QStringLiteral("Error"),
                          written == AtomicFileWriter::Result::CheckFailed
                              ? QStringLiteral("Error while verifying the ") + kind + QStringLiteral(" file")
                              : QStringLiteral("Failure to create ") + kind + QStringLiteral(" file"),
                          QMessageBox::Ok);
    return false;
}

// The read-back check given to AtomicFileWriter. It accepts the file only when it loads as a
// KPV-type record, which is also the type a KPVx package loads as in the viewer.
bool CentralWidget::readsBackAsPackage(const QString& path)
{
    // Only the structure is checked: the areas' ciphertext is not kept.
    const bool keep = fileManager.keepPackageData;
    // The flag is switched off only for this load and restored afterwards, so the stored setting
    // is the same whatever the load returns.
    fileManager.keepPackageData = false;
    std::unique_ptr<FileType> loaded;
    const bool loadedOk = loadRecord(path, loaded);
    fileManager.keepPackageData = keep;
    return loadedOk && loaded->type == FileTypeKpv;
}
