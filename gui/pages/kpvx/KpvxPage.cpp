// The KPVx page: its widgets, the device adaptation, the internal and
// external firmware lists with their information display, the external
// files' descriptions, the key-area and folder choices, the enabling rule of
// "Generate KPVx" and the restore of the external list.
#include "pages/kpvx/KpvxPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "FileManager.h"
#include "pages/ResizeFilter.h"
#include "pages/FileLists.h"
#include "pages/PackageViewer.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"
#include "pages/kpv/AddressDialog.h"
#include "pages/kpvx/ExtFirAddInfoDialog.h"

using namespace PageWidgets;

namespace {

// A table cell from centredItem, with white text on the given background; internal and external
// files use different colours.
QTableWidgetItem* colouredItem(const QString& text, const QColor& background)
{
    QTableWidgetItem* item = centredItem(text);
    item->setBackground(background);
    item->setForeground(Qt::white);
    return item;
}

} // namespace

KpvxPage::KpvxPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    // Both models are children of the page and are destroyed with it.
    internalModel = new QStandardItemModel(this);
    externalModel = new QStandardItemModel(this);

    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    // Row 1: the device.
    input->addLayout(mcuRow(
        mcuCombo, {"- Select MCU -", "VelmoR3", "VelmoT4A/T4B", "VelmoT4Gx", "VelmoP8", "VelmoJ5", "VelmoP6", "VelmoJ8"}));
    input->addWidget(separatorLine());

    // Rows 2 and 3: the two firmware lists.
    internalList = fileListView(internalModel);
    internalAdd = listButton(QStringLiteral("Add"));
    internalRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("Internal firmware files")), internalList,
                             internalAdd, internalRemove));
    input->addWidget(separatorLine());
    externalList = fileListView(externalModel);
    externalAdd = listButton(QStringLiteral("Add"));
    externalRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("External firmware files")), externalList,
                             externalAdd, externalRemove));
    input->addWidget(separatorLine());

    // Rows 4 to 7: key areas, key, nonce, option bytes.
    keyAreaEdit = new QLineEdit;
    keyAreaOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Key area file")), keyAreaEdit, keyAreaOpen));
    input->addWidget(separatorLine());
    keyEdit = new QLineEdit;
    keyOpen = new QPushButton(QStringLiteral("Open"));
    keyGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(
        fieldRow(new QLabel(QStringLiteral("Encryption key file")), keyEdit, keyOpen, keyGenerate));
    input->addWidget(separatorLine());
    nonceEdit = new QLineEdit;
    nonceOpen = new QPushButton(QStringLiteral("Open"));
    nonceGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(
        fieldRow(new QLabel(QStringLiteral("Nonce file")), nonceEdit, nonceOpen, nonceGenerate));
    input->addWidget(separatorLine());
    obEdit = new QLineEdit;
    obOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Option bytes file")), obEdit, obOpen));
    input->addWidget(separatorLine());

    // Row 8: version, hash, RAM size and continuation token.
    versionSpin = new QSpinBox;
    hashCheck = new QCheckBox;
    ramEdit = new QLineEdit;
    tokenEdit = new QLineEdit;
    input->addLayout(imageValuesRow(versionSpin, hashCheck, ramEdit, tokenEdit));
    input->addWidget(separatorLine());

    // Row 9: the output file.
    outputEdit = new QLineEdit;
    outputFolderButton = folderButton(QStringLiteral("Select folder"));
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("Output KPVx file")));
    showFullTextInToolTip(outputEdit);
    outputRow->addWidget(outputEdit);
    outputRow->addWidget(outputFolderButton);
    input->addLayout(outputRow);

    // The information group: the selected input file and the package.
    QGroupBox* info = infoGroup(infoTabs);
    // Wide enough for the six columns of both overview tables.
    info->setMinimumWidth(470);
    QVBoxLayout* firmwareInfo = nullptr;
    QWidget* firmwareTab = infoTab(firmwareInfo);
    // Six headers but five widths: the last column, Key address, takes the rest of the width
    // through the stretched last section.
    firOverview = overviewRowTable({"File name", "Type", "Size", "Region number", "Region mode", "Key address"},
                                       {88, 62, 55, 62, 55});
    firOverview->horizontalHeader()->setStretchLastSection(true);
    firSegments = segmentTable({"Index", "Size", "Address"}, {80, 120});
    addInfoTables(firmwareInfo, firOverview, firSegments);

    viewer = new PackageViewer(PackageViewer::Kind::Kpvx, context);

    // Tab 0 is the firmware information and tab 1 the package view; the display slots and
    // parsePackage switch by these indexes.
    infoTabs->addTab(firmwareTab, QStringLiteral("Firmware information"));
    infoTabs->addTab(viewer, QStringLiteral("KPVx information"));

    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate KPVx"));
    pageLayout(this, inputGroup, info, buttonBox)->setContentsMargins(0, 2, 2, 4);

    context.sharedKeyFields.append(keyEdit);
    context.sharedNonceFields.append(nonceEdit);
    context.sharedObFields.append(obEdit);
    context.addKeyNonceTarget({this, QStringLiteral("KpvxGeneratedKey.bin"),
                               QStringLiteral("KpvxGeneratedNonce.bin"), keyEdit, nonceEdit});
    // The context runs this step to empty the page.
    context.addClearStep([this] { clear(); });
    // Viewing a package of either kind drops this page's list selections.
    context.addPackageViewStep([this] { clearListSelection(); });
}

KpvxPage::~KpvxPage() = default;

void KpvxPage::clearListSelection()
{
    internalList->clearSelection();
    externalList->clearSelection();
    internalRemove->setEnabled(false);
    externalRemove->setEnabled(false);
}

void KpvxPage::parsePackage(bool isBrowsed)
{
    // A browsed package is read from the viewer's own path edit, otherwise from the output path.
    // The tab switches only when view reports success.
    if (viewer->view((isBrowsed ? viewer->parseEdit : outputEdit)->text()))
        infoTabs->setCurrentIndex(1);
}

void KpvxPage::OpenKpvxFile()
{
    if (viewer->choosePackage())
        parsePackage(true);
}

void KpvxPage::clear()
{
    // Models, records, paths and descriptions are emptied together, so row i keeps naming the same
    // file in each of them.
    internalModel->clear();
    internalRecords.clear();
    internalPaths.clear();
    externalModel->clear();
    externalRecords.clear();
    externalPaths.clear();
    extBinInfos.clear();
    internalRemove->setEnabled(false);
    // The key-area path is not in this list and keeps its text.
    for (QLineEdit* edit : {keyEdit, nonceEdit, obEdit, ramEdit, tokenEdit, outputEdit})
        edit->clear();
    versionSpin->setValue(0);
    clearFirmwareInfo();
}

void KpvxPage::changeKpvxElements(int index)
{
    struct DeviceLayout {
        const char* ram;
        bool ramEnabled;
        bool tokenEnabled;
        bool hashForced;
        bool emptyToken;
    };
    // Rows follow the device combo's order: 0 is "- Select MCU -", 1 VelmoR3, and so on up to 7
    // VelmoJ8. Choosing index 2 sets RAM to 0x55500, disables the token field, and checks and
    // locks the hash box.
    static const DeviceLayout kLayouts[] = {
        {"", true, true, false, false},         // none
        {"0x1E000", true, true, true, false},   // R3
        {"0x55500", true, false, true, false},  // T4A/T4B
        {"0xA5500", true, false, false, false}, // T4Gx
        {"0x19000", true, false, false, false}, // P8
        {"0x2000", true, false, false, false},  // J5
        {"", false, false, false, true},        // P6
        {"0xFF00", true, false, false, false},  // J8
    };
    // An index outside the table, such as -1, leaves every field as it is.
    if (index < 0 || index >= static_cast<int>(std::size(kLayouts)))
        return;
    const DeviceLayout& layout = kLayouts[index];
    ramEdit->setText(QLatin1String(layout.ram));
    ramEdit->setEnabled(layout.ramEnabled);
    // A disabled token field keeps its text for a later R3 choice.
    if (layout.emptyToken)
        tokenEdit->clear();
    tokenEdit->setEnabled(layout.tokenEnabled);
    // A device that does not force the hash unchecks the box, so each device change resets it.
    hashCheck->setChecked(layout.hashForced);
    hashCheck->setEnabled(!layout.hashForced);
}

void KpvxPage::GenerateKpvxEnabled()
{
    // The key-area path and the two firmware lists play no part in enabling generation.
    generateButton->setEnabled(!keyEdit->text().isEmpty() && !nonceEdit->text().isEmpty() &&
                                   !outputEdit->text().isEmpty() && !obEdit->text().isEmpty());
}

void KpvxPage::AddFirmIx()
{
    // The chosen paths stay in internalBatch, which ParseSavedFirmwIx also reads.
    internalBatch = context.chooseFiles(
        QStringLiteral("Internal firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (internalBatch.isEmpty())
        return;
    FileLists::processFirmwareBatch(context, internalBatch, internalModel, internalRecords, internalPaths,
                                    [this](const QString& name, FileData& record) {
                                        return AddressDialog::askStartAddress(name, record, context.dialogParent);
                                    });
}

void KpvxPage::AddVFirmEx()
{
    externalBatch = context.chooseFiles(
        QStringLiteral("External firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (externalBatch.isEmpty())
        return;
    // Returns false when a described file is empty or its dialog is cancelled. Files of other
    // types pass with no description.
    const auto describe = [this](const QString& name, FileData& record) {
        if (!isDescribedExternalType(record.type))
            return true;
        // A file without a data byte (an ELF object without loadable
        // segments) has no start to describe and would give no area.
        if (!record.holdsData()) {
            context.error(QStringLiteral("The file ") + name + QStringLiteral(" is invalid"));
            return false;
        }
        // A raw image gets its start here; the other formats bring theirs,
        // shown read-only.
        const QString start =
            record.type == FileTypeRaw ? QStringLiteral("-1") : hexAddress(record.segments.front().address);
        ExtFirAddInfoDialog dialog(name, start);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        // The first segment takes the dialog's start, which for a read-only start is the shown
        // text parsed back.
        record.segments.front().address = dialog.startAddress;
        // Descriptions are appended in the order files are described; extBinInfoIndex finds one by
        // counting described rows.
        extBinInfos.append({dialog.startAddress, dialog.regionNumber, dialog.regionMode, dialog.keyAddress});
        return true;
    };
    // Remove is enabled only when the batch actually added a record.
    const std::size_t before = externalRecords.size();
    FileLists::processFirmwareBatch(context, externalBatch, externalModel, externalRecords, externalPaths, describe);
    if (externalRecords.size() > before)
        externalRemove->setEnabled(true);
}

int KpvxPage::extBinInfoIndex(int row) const
{
    // -1 for a row outside the list or of a type that carries no description.
    if (row < 0 || row >= static_cast<int>(externalRecords.size()) ||
        !isDescribedExternalType(externalRecords[static_cast<std::size_t>(row)]->type))
        return -1;
    // Counts the described rows above this one. With rows 0 raw, 1 of another type and 2 Intel
    // HEX, row 2 gives index 1.
    int index = 0;
    for (int i = 0; i < row; ++i) {
        if (isDescribedExternalType(externalRecords[static_cast<std::size_t>(i)]->type))
            ++index;
    }
    // -1 when there are fewer descriptions than described rows above.
    return index < extBinInfos.size() ? index : -1;
}

void KpvxPage::dropEntry(bool external, int row)
{
    if (!external) {
        FileLists::dropEntry(internalModel, internalRecords, internalPaths, row);
        return;
    }
    // The description that goes is the file's own, found by counting the
    // described files before it: S-record and ELF files have none.
    const int info = extBinInfoIndex(row);
    // The index is found before the row goes, since counting needs the row's own record.
    FileLists::dropEntry(externalModel, externalRecords, externalPaths, row);
    if (info >= 0)
        extBinInfos.remove(info);
}

void KpvxPage::RemoveFirmIx()
{
    const int row = currentListRow(internalList);
    // Nothing is removed when the list has no current row.
    if (row < 0)
        return;
    dropEntry(false, row);
    if (internalRecords.empty())
        internalRemove->setEnabled(false);
}

void KpvxPage::RemoveFirmEx()
{
    const int row = currentListRow(externalList);
    if (row < 0)
        return;
    dropEntry(true, row);
    if (externalRecords.empty())
        externalRemove->setEnabled(false);
}

void KpvxPage::clearFirmwareInfo()
{
    // clearContents keeps the overview's row but empties its cells; the segment table loses its
    // rows.
    firOverview->clearContents();
    firSegments->clearContents();
    firSegments->setRowCount(0);
}

void KpvxPage::showFileInfo(bool external, int row)
{
    // Both lists fill the same two tables, picked by the external flag.
    const auto& records = external ? externalRecords : internalRecords;
    const QStringList& paths = external ? externalPaths : internalPaths;
    if (row < 0 || row >= static_cast<int>(records.size()) || row >= paths.size())
        return;
    const FileData& record = *records[static_cast<std::size_t>(row)];
    const QColor background = external ? kDarkBlue : kLightAccent;
    const QFileInfo info(paths[row]);

    clearFirmwareInfo();
    firOverview->setItem(0, 0, colouredItem(info.fileName(), background));
    firOverview->setItem(0, 1, colouredItem(firmwareTypeText(record.type), background));
    firOverview->setItem(0, 2, colouredItem(sizeText(info.size()), background));
    // By default the three region cells are blank, for an external file with no matching
    // description; internal files show "-".
    QStringList region{QString(), QString(), QString()};
    if (!external) {
        region = QStringList{"-", "-", "-"};
    } else if (isDescribedExternalType(record.type) && !record.segments.empty()) {
        const std::uint32_t start = record.segments.front().address;
        // The description is matched by start address, not by row, and the first entry with an
        // equal start is used.
        for (const ExtBinInfo& entry : extBinInfos) {
            if (entry.startAddress == start) {
                region = QStringList{hexAddress(entry.regionNumber), hexAddress(entry.regionMode),
                                     hexAddress(entry.keyAddress)};
                break;
            }
        }
    }
    for (int column = 0; column < region.size(); ++column)
        firOverview->setItem(0, 3 + column, colouredItem(region[column], background));

    firSegments->setRowCount(static_cast<int>(record.segments.size()));
    for (int i = 0; i < static_cast<int>(record.segments.size()); ++i) {
        const SegmentData& segment = record.segments[static_cast<std::size_t>(i)];
        // Segment numbers are shown from 1.
        firSegments->setItem(i, 0, colouredItem(QString::number(i + 1), background));
        firSegments->setItem(i, 1, colouredItem(QString::number(segment.size) + QStringLiteral(" B"), background));
        firSegments->setItem(i, 2, colouredItem(hexAddress(segment.address), background));
    }
}

void KpvxPage::DisplayFirmIxInfo(const QItemSelection& selection)
{
    if (selection.isEmpty()) {
        clearFirmwareInfo();
        return;
    }
    // Selecting in one list clears the other and disables its Remove, so the tables show one file
    // at a time.
    externalList->clearSelection();
    externalRemove->setEnabled(false);
    infoTabs->setCurrentIndex(0);
    // Only the first selected row is shown.
    showFileInfo(false, selection.indexes().first().row());
}

void KpvxPage::DisplayFirmExInfo(const QItemSelection& selection)
{
    if (selection.isEmpty()) {
        clearFirmwareInfo();
        return;
    }
    internalList->clearSelection();
    internalRemove->setEnabled(false);
    infoTabs->setCurrentIndex(0);
    showFileInfo(true, selection.indexes().first().row());
}

void KpvxPage::RemoveFirmIxEnabled(const QItemSelection& selection)
{
    // An empty selection leaves the Remove button as it is.
    if (!selection.isEmpty())
        internalRemove->setEnabled(true);
}

void KpvxPage::RemoveFirmExEnabled(const QItemSelection& selection)
{
    if (!selection.isEmpty())
        externalRemove->setEnabled(true);
}

void KpvxPage::OpenAreaK()
{
    const QString path = context.chooseFile(QStringLiteral("Area K bytes (*.kcsv)"));
    if (!path.isEmpty())
        keyAreaEdit->setText(path);
}

void KpvxPage::KpvxFolder()
{
    const QString path = context.chooseOutputFile(QStringLiteral("out.kpvx"));
    if (!path.isEmpty())
        outputEdit->setText(path);
}

bool KpvxPage::isDescribedExternalType(std::uint32_t type)
{
    return type == FileTypeRaw || type == FileTypeIntelHex || type == FileTypeSRecord || type == FileTypeElf;
}

bool KpvxPage::isRawOrHexName(const QString& name)
{
    // The loader reads these names as a raw image or as Intel HEX.
    return FileManager::isRawBinaryName(name) || name.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive);
}

void KpvxPage::ParseSavedFirmwIx(QList<QVariant> addresses)
{
    FileLists::restoreFirmwareBatch(context, internalBatch, addresses, internalModel, internalRecords, internalPaths);
}

void KpvxPage::ParseSavedFirmwEx(QList<QVariant> addresses, QList<QVariant> numbers, QList<QVariant> modes,
                                      QList<QVariant> keyAddresses)
{
    // Settings saved while only raw images and Intel HEX files were
    // described hold one description for each of those and none for the
    // S-record and ELF files between them.
    int rawOrHexFiles = 0;
    for (const QString& path : externalBatch)
        rawOrHexFiles += isRawOrHexName(QFileInfo(path).fileName()) ? 1 : 0;
    // The old layout is assumed only when there are fewer saved descriptions than files and their
    // count equals the raw-or-Intel-HEX files by name. With three files, two of them raw or HEX,
    // and two saved addresses, the file between them takes no description.
    const bool rawAndHexOnly = addresses.size() < externalBatch.size() && addresses.size() == rawOrHexFiles;
    const auto hasSavedDescription = [rawAndHexOnly](const QString& name, const FileData* record) {
        if (!rawAndHexOnly)
            return true;
        // A loaded file is judged by its type, a file that failed to load by its name.
        return record ? record->type == FileTypeRaw || record->type == FileTypeIntelHex : isRawOrHexName(name);
    };

    int next = 0;
    bool corrupted = false;
    // i advances only when a file is kept; removeAt already brings the next path to i.
    for (int i = 0; i < externalBatch.size();) {
        const QString path = externalBatch[i];
        std::unique_ptr<FileType> loaded;
        std::unique_ptr<FileData> record;
        if (context.restorable(path) && context.loadRecord(path, loaded))
            record = takeRecord<FileData>(loaded);
        if (!record) {
            // A file that no longer loads still owns its saved description:
            // the next file must not take it.
            if (hasSavedDescription(QFileInfo(path).fileName(), nullptr))
                ++next;
            externalBatch.removeAt(i);
            continue;
        }
        // In the old layout a loaded S-record or ELF file has a described type but no saved
        // values, so it is dropped and reported.
        if (isDescribedExternalType(record->type) && !hasSavedDescription(QString(), record.get())) {
            // Without region values its areas could not begin with their
            // information block.
            corrupted = true;
            externalBatch.removeAt(i);
            continue;
        }
        if (isDescribedExternalType(record->type)) {
            // A described file without all four saved values is not
            // restored: the list and its descriptions stay in step, and no
            // value is read beyond a saved list.
            if (next >= addresses.size() || next >= numbers.size() || next >= modes.size() ||
                next >= keyAddresses.size()) {
                corrupted = true;
                externalBatch.removeAt(i);
                continue;
            }
            // QVariant::toUInt gives 0 for a value that is not a number.
            const ExtBinInfo entry{addresses.at(next).toUInt(), numbers.at(next).toUInt(), modes.at(next).toUInt(),
                                   keyAddresses.at(next).toUInt()};
            ++next;
            // The saved start replaces the address the loader found for the first segment.
            if (!record->segments.empty())
                record->segments.front().address = entry.startAddress;
            extBinInfos.append(entry);
        }
        // Model row, record and path are appended together, so their rows stay aligned.
        appendListRow(externalModel, path);
        externalRecords.push_back(std::move(record));
        externalPaths.append(path);
        ++i;
    }
    // One message covers every file dropped from the batch.
    if (corrupted)
        context.error(QStringLiteral("Corrupted settings file"));
}
