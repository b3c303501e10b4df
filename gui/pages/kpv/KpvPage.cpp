// The KPV page: its widgets, the series switch, the firmware, ZVL and ULK
// lists with their information display, the file and folder choices and the
// enabling rule of "Generate KPV".
#include "pages/kpv/KpvPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "LittleEndian.h"
#include "PackageFormat.h"
#include "pages/ResizeFilter.h"
#include "pages/FileLists.h"
#include "pages/PackageViewer.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"
#include "pages/kpv/AddressDialog.h"

using namespace PageWidgets;

// Returns 0 both when there is no segment and when the first segment is shorter than the four
// bytes read at kZvlAddressOffset. The segment must hold at least kZvlAddressOffset + 4 bytes.
// Callers treat 0 as a relocatable module and take the address from the engineer instead.
std::uint32_t KpvPage::zvlModuleAddress(const FileData& module)
{
    using PackageFormat::kZvlAddressOffset;
    if (module.segments.empty() || module.segments.front().size < kZvlAddressOffset + 4)
        return 0;
    return readLe32(module.segments.front().data() + kZvlAddressOffset);
}

KpvPage::KpvPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    // The models are parented to the page, so Qt deletes them with it; the list views only display
    // them.
    firmwareModel = new QStandardItemModel(this);
    zvlModel = new QStandardItemModel(this);
    ulkModel = new QStandardItemModel(this);

    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    // Row 1: the series.
    input->addLayout(mcuRow(mcuCombo, {"- Select MCU -", "VelmoR3", "VelmoT4A/T4B", "VelmoT4Gx", "VelmoP8", "VelmoJ5",
                                       "VelmoP6", "VelmoJ8", "VelmoK9"}));
    input->addWidget(separatorLine());

    // Row 2: firmware files.
    firmwareList = fileListView(firmwareModel);
    firmwareAdd = listButton(QStringLiteral("Add"));
    firmwareRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("Firmware files")), firmwareList, firmwareAdd,
                             firmwareRemove));
    input->addWidget(separatorLine());

    // Rows 3 to 5: key, nonce, option bytes.
    keyEdit = new QLineEdit;
    keyOpen = new QPushButton(QStringLiteral("Open"));
    keyGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Encryption key file")), keyEdit, keyOpen, keyGenerate));
    input->addWidget(separatorLine());
    nonceEdit = new QLineEdit;
    nonceOpen = new QPushButton(QStringLiteral("Open"));
    nonceGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Nonce file")), nonceEdit, nonceOpen, nonceGenerate));
    input->addWidget(separatorLine());
    obEdit = new QLineEdit;
    obOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Option bytes file")), obEdit, obOpen));
    obSeparator = separatorLine();
    input->addWidget(obSeparator);

    // Rows 6 to 8: the series-dependent ZVL, ULK and SKPV rows.
    zvlLabel = new QLabel(QStringLiteral("ZVL files (Only for combined case)"));
    zvlList = fileListView(zvlModel);
    zvlAdd = listButton(QStringLiteral("Add"));
    zvlRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(zvlLabel, zvlList, zvlAdd, zvlRemove));
    zvlSeparator = separatorLine();
    input->addWidget(zvlSeparator);
    ulkLabel = new QLabel(QStringLiteral("ULKey files"));
    ulkList = fileListView(ulkModel);
    ulkAdd = listButton(QStringLiteral("Add"));
    ulkRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(ulkLabel, ulkList, ulkAdd, ulkRemove));
    skpvLabel = new QLabel(QStringLiteral("SKPV file"));
    skpvEdit = new QLineEdit;
    skpvOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(skpvLabel, skpvEdit, skpvOpen));
    skpvSeparator = separatorLine();
    input->addWidget(skpvSeparator);

    // Row 9: version, hash, RAM size and continuation token.
    versionSpin = new QSpinBox;
    hashCheck = new QCheckBox;
    ramEdit = new QLineEdit;
    tokenEdit = new QLineEdit;
    input->addLayout(imageValuesRow(versionSpin, hashCheck, ramEdit, tokenEdit));

    // Every series-dependent row starts hidden; changeKpvElements shows the ones the chosen series
    // uses.
    for (QWidget* widget : std::initializer_list<QWidget*>{zvlLabel, zvlList, zvlAdd, zvlRemove,
                                                           zvlSeparator, ulkLabel, ulkList, ulkAdd,
                                                           ulkRemove, skpvLabel, skpvEdit, skpvOpen,
                                                           skpvSeparator, obSeparator})
        widget->hide();

    // The information group: the selected input file and the package.
    QGroupBox* info = infoGroup(infoTabs);
    QVBoxLayout* firmwareInfo = nullptr;
    QWidget* firmwareTab = infoTab(firmwareInfo);
    outputEdit = new QLineEdit;
    outputFolderButton = folderButton(QStringLiteral("Select folder"));
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("Output KPV file")));
    showFullTextInToolTip(outputEdit);
    outputRow->addWidget(outputEdit);
    outputRow->addWidget(outputFolderButton);
    firmwareInfo->addLayout(outputRow);
    firOverview = overviewTable({"File name", "Type", "Size"});
    firSegments = segmentTable({"Index", "Size", "Address"}, {80, 120});
    addInfoTables(firmwareInfo, firOverview, firSegments);

    viewer = new PackageViewer(PackageViewer::Kind::Kpv, context);

    infoTabs->addTab(firmwareTab, QStringLiteral("Firmware information"));
    infoTabs->addTab(viewer, QStringLiteral("KPV information"));

    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate KPV"));
    pageLayout(this, inputGroup, info, buttonBox);

    // Registering the fields lets the Open slots write a chosen path into every page's key, nonce
    // or option-byte field at once.
    context.sharedKeyFields.append(keyEdit);
    context.sharedNonceFields.append(nonceEdit);
    context.sharedObFields.append(obEdit);
    context.addKeyNonceTarget({this, QStringLiteral("KpvGeneratedKey.bin"), QStringLiteral("KpvGeneratedNonce.bin"),
                               keyEdit, nonceEdit});
    // The context's clear steps call clear(), so a global reset also empties this page.
    context.addClearStep([this] { clear(); });
}

KpvPage::~KpvPage() = default;

QList<FileData*> KpvPage::zvlModules() const
{
    // Only pointers are handed out; zvlRecords keeps ownership, so a pointer goes stale once its
    // entry is dropped or replaced.
    return FileLists::recordViews<FileData, QList<FileData*>>(zvlRecords);
}

void KpvPage::parsePackage(bool isBrowsed)
{
    // Tab 1 is "KPV information", the second tab added in the constructor; the tab only switches
    // when the viewer could show the package.
    if (viewer->view((isBrowsed ? viewer->parseEdit : outputEdit)->text()))
        infoTabs->setCurrentIndex(1);
}

void KpvPage::OpenKpvFile()
{
    if (viewer->choosePackage())
        parsePackage(true);
}

void KpvPage::clear()
{
    // Each model is cleared together with its record vector and path list, so the position-i rule
    // of the lists holds afterwards.
    firmwareModel->clear();
    firmwareRecords.clear();
    firmwarePaths.clear();
    firmwareRemove->setEnabled(false);
    keyEdit->clear();
    nonceEdit->clear();
    obEdit->clear();
    zvlModel->clear();
    zvlRecords.clear();
    zvlPaths.clear();
    zvlRemove->setEnabled(false);
    versionSpin->setValue(0);
    ramEdit->clear();
    tokenEdit->clear();
    outputEdit->clear();
    clearFirmwareInfo();
    viewer->clear();
}

// Applies the series' row of kLayouts: which rows are shown, and the hash, RAM and token defaults.
void KpvPage::changeKpvElements(int index)
{
    struct SeriesLayout {
        bool ulk, zvl, hashChecked, ramEnabled, tokenEnabled;
        const char* ram;   // null: keep the text
        bool emptyToken;
    };
    // The rows follow the combo entries in order: index 0 is "- Select MCU -", 1 VelmoR3, and so
    // on up to 8 VelmoK9.
    static const SeriesLayout kLayouts[] = {
        {false, false, false, true, true, "", false},        // none
        {false, true, true, true, true, "0x1E000", false},   // R3
        {false, false, true, true, false, "0x55500", false}, // T4A/T4B
        {false, false, false, true, false, "0xA5500", false},
        {false, false, false, true, false, "0x19000", false},
        {false, false, false, true, false, "0x2000 ", false},
        {false, false, false, false, false, "", true},        // P6
        {false, false, false, true, false, "0xFF00", false},
        {true, false, true, true, true, "", true},            // K9
    };
    // An index outside the table, such as -1 when the combo has no current item, changes no widget
    // but is still stored below.
    if (index >= 0 && index < static_cast<int>(std::size(kLayouts))) {
        const SeriesLayout& layout = kLayouts[index];
        // The ULK list and the SKPV row share one flag, so they appear together and only for K9.
        for (QWidget* widget : std::initializer_list<QWidget*>{ulkLabel, ulkList, ulkAdd, ulkRemove,
                                                               skpvLabel, skpvEdit, skpvOpen,
                                                               skpvSeparator})
            widget->setVisible(layout.ulk);
        for (QWidget* widget : std::initializer_list<QWidget*>{zvlLabel, zvlList, zvlAdd, zvlRemove})
            widget->setVisible(layout.zvl);
        // The ZVL separator stays hidden even for R3; obSeparator alone separates the option-byte
        // row from the rows below it.
        zvlSeparator->hide();
        // Shown only when a series row follows the option-byte row, so no separator lines up with
        // nothing below it.
        obSeparator->setVisible(layout.ulk || layout.zvl);
        hashCheck->setChecked(layout.hashChecked);
        // A series that forces the hash locks the box checked, e.g. R3 gives checked and disabled;
        // other series leave it unchecked and editable.
        hashCheck->setEnabled(!layout.hashChecked);
        ramEdit->setEnabled(layout.ramEnabled);
        // Each series overwrites the RAM field with its default, e.g. R3 sets "0x1E000"; series
        // with an empty default blank the field.
        ramEdit->setText(QLatin1String(layout.ram));
        tokenEdit->setEnabled(layout.tokenEnabled);
        if (layout.emptyToken)
            tokenEdit->clear();
        // Index 6 is P6, which also drops any SKPV path left from an earlier choice.
        if (index == 6)
            skpvEdit->clear();
    }
    // GenerateKpv branches on deviceIndex, not on the combo, to decide which of the ZVL and ULK
    // lists to use.
    deviceIndex = static_cast<std::uint8_t>(index);
    GenerateKpvEnabled();
}

void KpvPage::GenerateKpvEnabled()
{
    // Only the firmware list and these four text fields are required here; ZVL, ULK, SKPV, RAM and
    // token are checked when GenerateKpv runs.
    generateButton->setEnabled(!firmwareRecords.empty() && !keyEdit->text().isEmpty() &&
                                  !nonceEdit->text().isEmpty() && !obEdit->text().isEmpty() &&
                                  !outputEdit->text().isEmpty());
}

void KpvPage::AddFirmwares()
{
    // The chosen paths are kept in firmwareBatch, which processFirmwareBatch works through.
    firmwareBatch =
        context.chooseFiles(QStringLiteral("Firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (firmwareBatch.isEmpty())
        return;
    FileLists::processFirmwareBatch(context, firmwareBatch, firmwareModel, firmwareRecords, firmwarePaths,
                                    [this](const QString& name, FileData& record) {
                                        // The callback returns askStartAddress's result: true for
                                        // non-raw files or an accepted address, false when the
                                        // address dialog is cancelled.
                                        return AddressDialog::askStartAddress(name, record, context.dialogParent);
                                    });
}

void KpvPage::ParseSavedFirmwares(QList<QVariant> addresses)
{
    // Rebuilds the firmware list from firmwareBatch, using the stored addresses instead of asking
    // the engineer.
    FileLists::restoreFirmwareBatch(context, firmwareBatch, addresses, firmwareModel, firmwareRecords, firmwarePaths);
}

void KpvPage::AddZvls()
{
    zvlBatch = context.chooseFiles(QStringLiteral("ZVL files (*.zvl)"));
    if (zvlBatch.isEmpty())
        return;
    ParseZvls();
}

void KpvPage::ParseZvls()
{
    // The index advances only when a file is accepted; a removal leaves i in place so the next
    // path moves up into it. For example, with a batch [a, b, c] where b is rejected, c moves to
    // index 1 and the batch ends as [a, c].
    for (int i = 0; i < zvlBatch.size();) {
        const QString path = zvlBatch[i];
        const QString name = QFileInfo(path).fileName();
        std::unique_ptr<FileType> loaded;
        // Paths the context does not report as restorable are dropped without a message.
        if (!context.restorable(path)) {
            zvlBatch.removeAt(i);
            continue;
        }
        if (!context.loadRecord(path, loaded)) {
            context.error(QStringLiteral("Failure to open ZVL file : ") + name);
            zvlBatch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record;
        // Only a ZVL-type record is converted; any other type leaves `record` null and falls into
        // the error below.
        if (loaded->type == FileTypeZvl)
            record = takeRecord<FileData>(loaded);
        if (!record || record->segments.empty()) {
            // The loaded record of the wrong kind is freed before the message box is shown.
            loaded.reset();
            context.error(name + QStringLiteral(" : is not an ZVL file"));
            zvlBatch.removeAt(i);
            continue;
        }
        // A header address of 0 marks a relocatable module; cancelling the dialog drops just this
        // file, and the loop goes on.
        std::uint32_t address = zvlModuleAddress(*record);
        if (address == 0) {
            AddressDialog dialog(name, context.dialogParent);
            if (dialog.exec() != QDialog::Accepted) {
                zvlBatch.removeAt(i);
                continue;
            }
            address = dialog.address;
        }
        // The address is stored in the first segment; GenerateKpv takes it from there again for
        // relocatable modules when it reloads them.
        record->segments.front().address = address;
        // The model row, record and path are appended together, keeping position i of all three on
        // the same file.
        appendListRow(zvlModel, path);
        zvlRecords.push_back(std::move(record));
        zvlPaths.append(path);
        ++i;
    }
}

void KpvPage::AddYGMULKeys()
{
    ulkBatch = context.chooseFiles(QStringLiteral("ULKey files (*.ulk)"));
    if (ulkBatch.isEmpty())
        return;
    // Same loop shape as ParseZvls; a file that fails to load is dropped without a message from
    // this loop.
    for (int i = 0; i < ulkBatch.size();) {
        const QString path = ulkBatch[i];
        std::unique_ptr<FileType> loaded;
        if (!context.loadRecord(path, loaded)) {
            ulkBatch.removeAt(i);
            continue;
        }
        if (loaded->type != FileTypeUlk) {
            loaded.reset();
            context.error(QStringLiteral("Unable to create an KPV image from the format of : ") + QFileInfo(path).fileName());
            ulkBatch.removeAt(i);
            continue;
        }
        appendListRow(ulkModel, path);
        ulkRecords.push_back(takeRecord<FileULK>(loaded));
        ulkPaths.append(path);
        GenerateKpvEnabled();
        ++i;
    }
}

void KpvPage::RemoveFirmware()
{
    // currentListRow gives a negative row when nothing is current, and then nothing is removed.
    const int row = currentListRow(firmwareList);
    if (row >= 0)
        FileLists::dropEntry(firmwareModel, firmwareRecords, firmwarePaths, row);
}

void KpvPage::RemoveZvl()
{
    const int row = currentListRow(zvlList);
    if (row >= 0)
        FileLists::dropEntry(zvlModel, zvlRecords, zvlPaths, row);
}

void KpvPage::RemoveYGMULKeys()
{
    const int row = currentListRow(ulkList);
    if (row >= 0)
        FileLists::dropEntry(ulkModel, ulkRecords, ulkPaths, row);
    GenerateKpvEnabled();
}

void KpvPage::clearFirmwareInfo()
{
    firOverview->clearContents();
    firSegments->clearContents();
    // The segment table loses its rows entirely; the overview table keeps its fixed rows and only
    // loses their contents.
    firSegments->setRowCount(0);
}

void KpvPage::showFileInfo(const QString& path, const QString& typeText,
                                    const QVector<QPair<std::uint32_t, std::uint32_t>>& segments)
{
    // The overview uses rows 0 to 2 of column 0 for name, type and size. The size is read from the
    // file on disk now, not from the record.
    const QFileInfo info(path);
    clearFirmwareInfo();
    auto* name = new QTableWidgetItem(info.fileName());
    name->setToolTip(info.fileName());
    firOverview->setItem(0, 0, name);
    firOverview->setItem(1, 0, new QTableWidgetItem(typeText));
    firOverview->setItem(2, 0, new QTableWidgetItem(sizeText(info.size())));
    // Rows are numbered from 1. For example, one segment of 1024 bytes gives the row "1", "1024 B"
    // and its address in hex.
    firSegments->setRowCount(segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        firSegments->setItem(i, 0, centredItem(QString::number(i + 1)));
        firSegments->setItem(i, 1, centredItem(QString::number(segments[i].first) + QStringLiteral(" B")));
        firSegments->setItem(i, 2, centredItem(hexAddress(segments[i].second)));
    }
}

void KpvPage::DisplayFirInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    // Only the first selected index counts; a row past the records has no record to show and is
    // ignored.
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(firmwareRecords.size()))
        return;
    // The tables describe one file, so the ZVL selection is dropped when a firmware entry is
    // shown.
    zvlList->clearSelection();
    const FileData& record = *firmwareRecords[row];
    QVector<QPair<std::uint32_t, std::uint32_t>> segments;
    for (const SegmentData& segment : record.segments)
        segments.append({segment.size, segment.address});
    const QString typeText =
        record.type == FileTypeUlk ? QStringLiteral("Not supported") : firmwareTypeText(record.type);
    showFileInfo(firmwarePaths[row], typeText, segments);
}

void KpvPage::DisplayZvlInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(zvlRecords.size()))
        return;
    firmwareList->clearSelection();
    const FileData& record = *zvlRecords[row];
    // front() is safe to call because ParseZvls and GenerateKpv only keep ZVL records that have at
    // least one segment.
    const SegmentData& module = record.segments.front();
    showFileInfo(zvlPaths[row], QStringLiteral("ZVL"), {{module.size, module.address}});
}

void KpvPage::DisplayULKeyfileInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(ulkRecords.size()))
        return;
    // The shared tables describe one file, so the firmware selection goes.
    firmwareList->clearSelection();
    zvlList->clearSelection();
    const FileULK& record = *ulkRecords[row];
    QVector<QPair<std::uint32_t, std::uint32_t>> segments;
    // One table row per segment, but every row shows the record's payload size and destination
    // address.
    for (int i = 0; i < static_cast<int>(record.segments.size()); ++i)
        segments.append({record.payloadSize, record.destinationAddress});
    showFileInfo(ulkPaths[row], firmwareTypeText(record.type), segments);
}

void KpvPage::RemoveFirmwareEnabled(const QItemSelection& selection)
{
    // An empty selection also blanks the shared tables, so they never describe a file that is no
    // longer selected.
    firmwareRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearFirmwareInfo();
}

void KpvPage::RemoveZvlEnabled(const QItemSelection& selection)
{
    zvlRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearFirmwareInfo();
}

void KpvPage::RemoveYGMULKeysEnabled(const QItemSelection& selection)
{
    ulkRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearFirmwareInfo();
}

void KpvPage::OpenKpvKey()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    // Every registered key field, on this page and others, gets the same path.
    for (QLineEdit* field : context.sharedKeyFields)
        field->setText(path);
}

void KpvPage::OpenKpvNonce()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    for (QLineEdit* field : context.sharedNonceFields)
        field->setText(path);
}

void KpvPage::OpenOb()
{
    const QString path = context.chooseFile(QStringLiteral("Option bytes (*.csv)"));
    if (path.isEmpty())
        return;
    // Same shared write as for the key; the option-byte field is part of the Generate rule, so the
    // button is re-evaluated afterwards.
    for (QLineEdit* field : context.sharedObFields)
        field->setText(path);
    GenerateKpvEnabled();
}

void KpvPage::OpenKpvSkpv()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin *.skpv)"));
    if (path.isEmpty())
        return;
    skpvEdit->setText(path);
    GenerateKpvEnabled();
}

void KpvPage::KpvFolder()
{
    // An empty result means the choice was cancelled, and the previous output path stays.
    const QString path = context.chooseOutputFile(QStringLiteral("out.kpv"));
    if (!path.isEmpty())
        outputEdit->setText(path);
}
