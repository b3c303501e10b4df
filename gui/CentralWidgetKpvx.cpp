// The KPVx page: its widgets, the device adaptation, the internal and
// external firmware lists with their information display, the external
// files' descriptions, the key-area and folder choices, the enabling rule of
// "Generate KPVx" and the restore of the external list.
#include "CentralWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ExtFirAddInfoDialog.h"
#include "PageWidgets.h"
#include "ResizeFilter.h"

using namespace PageWidgets;

namespace {

// The files that carry a description of their own (start address, region
// and key address); S-record and ELF files bring their addresses.
bool isDescribedExternalType(std::uint32_t type)
{
    return type == FileTypeRaw || type == FileTypeIntelHex;
}

QTableWidgetItem* colouredItem(const QString& text, const QColor& background)
{
    QTableWidgetItem* item = centredItem(text);
    item->setBackground(background);
    item->setForeground(Qt::white);
    return item;
}

} // namespace

void CentralWidget::InitKpvxTab()
{
    kpvxInternalModel = new QStandardItemModel(this);
    kpvxExternalModel = new QStandardItemModel(this);

    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    // Row 1: the device.
    kpvxMcuCombo = new QComboBox;
    kpvxMcuCombo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    kpvxMcuCombo->setMaximumWidth(150);
    kpvxMcuCombo->addItems(
        {"- Select MCU -", "VelmoR3", "VelmoT4A/T4B", "VelmoT4Gx", "VelmoP8", "VelmoJ5", "VelmoP6", "VelmoJ8"});
    auto* mcuLabel = new QLabel(QStringLiteral("Microcontroller"));
    mcuLabel->setMaximumWidth(130);
    auto* mcuRow = new QHBoxLayout;
    mcuRow->addWidget(mcuLabel);
    mcuRow->addWidget(kpvxMcuCombo);
    mcuRow->setAlignment(Qt::AlignLeft);
    mcuRow->addStretch();
    input->addLayout(mcuRow);
    input->addWidget(separatorLine());

    // Rows 2 and 3: the two firmware lists.
    kpvxInternalList = fileListView(kpvxInternalModel);
    kpvxInternalAdd = listButton(QStringLiteral("Add"));
    kpvxInternalRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("Internal firmware files")), kpvxInternalList,
                             kpvxInternalAdd, kpvxInternalRemove));
    input->addWidget(separatorLine());
    kpvxExternalList = fileListView(kpvxExternalModel);
    kpvxExternalAdd = listButton(QStringLiteral("Add"));
    kpvxExternalRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("External firmware files")), kpvxExternalList,
                             kpvxExternalAdd, kpvxExternalRemove));
    input->addWidget(separatorLine());

    // Rows 4 to 7: key areas, key, nonce, option bytes.
    kpvxKeyAreaEdit = new QLineEdit;
    kpvxKeyAreaOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Key area file")), kpvxKeyAreaEdit, kpvxKeyAreaOpen));
    input->addWidget(separatorLine());
    kpvxKeyEdit = new QLineEdit;
    kpvxKeyOpen = new QPushButton(QStringLiteral("Open"));
    kpvxKeyGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(
        fieldRow(new QLabel(QStringLiteral("Encryption key file")), kpvxKeyEdit, kpvxKeyOpen, kpvxKeyGenerate));
    input->addWidget(separatorLine());
    kpvxNonceEdit = new QLineEdit;
    kpvxNonceOpen = new QPushButton(QStringLiteral("Open"));
    kpvxNonceGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(
        fieldRow(new QLabel(QStringLiteral("Nonce file")), kpvxNonceEdit, kpvxNonceOpen, kpvxNonceGenerate));
    input->addWidget(separatorLine());
    kpvxObEdit = new QLineEdit;
    kpvxObOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Option bytes file")), kpvxObEdit, kpvxObOpen));
    input->addWidget(separatorLine());

    // Row 8: version, hash, RAM size and continuation token.
    kpvxVersionSpin = new QSpinBox;
    kpvxHashCheck = new QCheckBox;
    kpvxRamEdit = new QLineEdit;
    kpvxTokenEdit = new QLineEdit;
    input->addLayout(imageValuesRow(kpvxVersionSpin, kpvxHashCheck, kpvxRamEdit, kpvxTokenEdit));
    input->addWidget(separatorLine());

    // Row 9: the output file.
    kpvxOutputEdit = new QLineEdit;
    kpvxOutputFolder = new QPushButton(QStringLiteral("Select folder"));
    kpvxOutputFolder->setMinimumWidth(130);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("Output KPVx file")));
    outputRow->addWidget(kpvxOutputEdit);
    outputRow->addWidget(kpvxOutputFolder);
    input->addLayout(outputRow);

    // The information group: the selected input file and the package.
    auto* infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("infoGr"));
    // Wide enough for the six columns of both overview tables.
    infoGroup->setMinimumWidth(470);
    kpvxInfoTabs = new QTabWidget;
    kpvxInfoTabs->installEventFilter(new ResizeFilterInf(kpvxInfoTabs));
    (new QVBoxLayout(infoGroup))->addWidget(kpvxInfoTabs);

    auto* firmwareTab = new QWidget;
    firmwareTab->setObjectName(QStringLiteral("InfoTab"));
    auto* firmwareInfo = new QVBoxLayout(firmwareTab);
    kpvxFirOverview = overviewRowTable({"File name", "Type", "Size", "Region number", "Region mode", "Key address"},
                                       {88, 62, 55, 62, 55});
    kpvxFirOverview->horizontalHeader()->setStretchLastSection(true);
    kpvxFirSegments = segmentTable({"Index", "Size", "Address"}, {80, 120});
    firmwareInfo->addWidget(new QLabel(QStringLiteral("Overview")));
    firmwareInfo->addWidget(kpvxFirOverview);
    firmwareInfo->addWidget(new QLabel(QStringLiteral("Segments")));
    firmwareInfo->addWidget(kpvxFirSegments);

    auto* packageTab = new QWidget;
    packageTab->setObjectName(QStringLiteral("InfoTab"));
    auto* packageInfo = new QVBoxLayout(packageTab);
    kpvxPackageOverview = overviewRowTable(
        {"File name", "Size", "Image version", "Internal segments", "External segments", "Total segments"},
        {84, 58, 58, 70, 70, 70});
    kpvxPackageSegments = segmentTable({"Index", "Type", "Size", "Address"}, {50, 100});
    kpvxParseEdit = new QLineEdit;
    kpvxBrowse = new QPushButton(QStringLiteral("Browse"));
    packageInfo->addWidget(new QLabel(QStringLiteral("Overview")));
    packageInfo->addWidget(kpvxPackageOverview);
    packageInfo->addWidget(new QLabel(QStringLiteral("Segments")));
    packageInfo->addWidget(kpvxPackageSegments);
    auto* parseRow = new QHBoxLayout;
    parseRow->addWidget(new QLabel(QStringLiteral("Parse KPVx file")));
    parseRow->addWidget(kpvxParseEdit);
    parseRow->addWidget(kpvxBrowse);
    packageInfo->addLayout(parseRow);

    kpvxInfoTabs->addTab(firmwareTab, QStringLiteral("Firmware information"));
    kpvxInfoTabs->addTab(packageTab, QStringLiteral("KPVx information"));

    kpvxButtonBox = new QDialogButtonBox;
    kpvxGenerateButton = kpvxButtonBox->addButton(QStringLiteral("Generate KPVx"), QDialogButtonBox::AcceptRole);
    kpvxGenerateButton->setStyleSheet(QStringLiteral("height: 40px;width: 150px;"));

    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup, 1);
    groups->addWidget(infoGroup, 0);
    auto* page = new QVBoxLayout(kpvxPage);
    page->setContentsMargins(0, 2, 2, 4);
    page->addLayout(groups);
    page->addWidget(kpvxButtonBox);

    sharedKeyFields.append(kpvxKeyEdit);
    sharedNonceFields.append(kpvxNonceEdit);
    sharedObFields.append(kpvxObEdit);
    addKeyNonceTarget({kpvxPage, QStringLiteral("KpvxGeneratedKey.bin"), QStringLiteral("KpvxGeneratedNonce.bin"),
                       kpvxKeyEdit, kpvxNonceEdit});
    addClearStep([this] { clearKpvxTab(); });
}

void CentralWidget::connectKpvxTab()
{
    kpvxKeyGenerate->setToolTip(QStringLiteral("Generate a random Key File"));
    kpvxNonceGenerate->setToolTip(QStringLiteral("Generate a random Nonce File"));

    connect(kpvxInternalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirmIxInfo);
    connect(kpvxInternalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmIxEnabled);
    connect(kpvxKeyGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(kpvxNonceGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    connect(kpvxKeyOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvKey);
    connect(kpvxNonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvNonce);
    connect(kpvxObOpen, &QPushButton::clicked, this, &CentralWidget::OpenOb);
    connect(kpvxKeyAreaOpen, &QPushButton::clicked, this, &CentralWidget::OpenAreaK);
    connect(kpvxExternalAdd, &QPushButton::clicked, this, &CentralWidget::AddVFirmEx);
    connect(kpvxExternalAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxExternalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirmExInfo);
    connect(kpvxExternalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmExEnabled);
    connect(kpvxExternalRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmEx);
    connect(kpvxExternalRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxOutputFolder, &QPushButton::clicked, this, &CentralWidget::KpvxFolder);
    connect(kpvxGenerateButton, &QPushButton::clicked, this, &CentralWidget::GenerateKpvx);
    for (QLineEdit* edit : {kpvxObEdit, kpvxKeyAreaEdit, kpvxKeyEdit, kpvxNonceEdit, kpvxOutputEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxInternalRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmIx);
    connect(kpvxInternalRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxInternalAdd, &QPushButton::clicked, this, &CentralWidget::AddFirmIx);
    connect(kpvxInternalAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxBrowse, &QPushButton::clicked, this, &CentralWidget::OpenKpvxFile);
    connect(kpvxMcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), kpvxMcuCombo,
            [this](int index) { changeKpvxElements(index); });
}

void CentralWidget::clearKpvxTab()
{
    kpvxInternalModel->clear();
    kpvxInternalRecords.clear();
    kpvxInternalPaths.clear();
    kpvxExternalModel->clear();
    kpvxExternalRecords.clear();
    kpvxExternalPaths.clear();
    extBinInfos.clear();
    kpvxInternalRemove->setEnabled(false);
    for (QLineEdit* edit : {kpvxKeyEdit, kpvxNonceEdit, kpvxObEdit, kpvxRamEdit, kpvxTokenEdit, kpvxOutputEdit})
        edit->clear();
    kpvxVersionSpin->setValue(0);
    clearKpvxFirmwareInfo();
}

void CentralWidget::changeKpvxElements(int index)
{
    struct DeviceLayout {
        const char* ram;
        bool ramEnabled;
        bool tokenEnabled;
        bool hashForced;
        bool emptyToken;
    };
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
    if (index < 0 || index >= static_cast<int>(std::size(kLayouts)))
        return;
    const DeviceLayout& layout = kLayouts[index];
    kpvxRamEdit->setText(QLatin1String(layout.ram));
    kpvxRamEdit->setEnabled(layout.ramEnabled);
    // A disabled token field keeps its text for a later R3 choice.
    if (layout.emptyToken)
        kpvxTokenEdit->clear();
    kpvxTokenEdit->setEnabled(layout.tokenEnabled);
    kpvxHashCheck->setChecked(layout.hashForced);
    kpvxHashCheck->setEnabled(!layout.hashForced);
}

void CentralWidget::GenerateKpvxEnabled()
{
    kpvxGenerateButton->setEnabled(!kpvxKeyEdit->text().isEmpty() && !kpvxNonceEdit->text().isEmpty() &&
                                   !kpvxOutputEdit->text().isEmpty() && !kpvxObEdit->text().isEmpty());
}

void CentralWidget::AddFirmIx()
{
    kpvxInternalBatch = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open file"), lastFilePath,
        QStringLiteral("Internal firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (kpvxInternalBatch.isEmpty())
        return;
    lastFilePath = kpvxInternalBatch.last();
    processFirmwareBatch(kpvxInternalBatch, kpvxInternalModel, kpvxInternalRecords, kpvxInternalPaths,
                         [this](const QString& name, FileData& record) { return askStartAddress(name, record); });
}

void CentralWidget::AddVFirmEx()
{
    kpvxExternalBatch = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open file"), lastFilePath,
        QStringLiteral("External firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (kpvxExternalBatch.isEmpty())
        return;
    lastFilePath = kpvxExternalBatch.last();
    const auto describe = [this](const QString& name, FileData& record) {
        if (!isDescribedExternalType(record.type) || record.segments.empty())
            return true;
        const QString start =
            record.type == FileTypeRaw ? QStringLiteral("-1") : hexAddress(record.segments.front().address);
        ExtFirAddInfoDialog dialog(name, start);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        record.segments.front().address = dialog.startAddress;
        extBinInfos.append({dialog.startAddress, dialog.regionNumber, dialog.regionMode, dialog.keyAddress});
        return true;
    };
    const std::size_t before = kpvxExternalRecords.size();
    processFirmwareBatch(kpvxExternalBatch, kpvxExternalModel, kpvxExternalRecords, kpvxExternalPaths, describe);
    if (kpvxExternalRecords.size() > before)
        kpvxExternalRemove->setEnabled(true);
}

int CentralWidget::extBinInfoIndex(int row) const
{
    if (row < 0 || row >= static_cast<int>(kpvxExternalRecords.size()) ||
        !isDescribedExternalType(kpvxExternalRecords[static_cast<std::size_t>(row)]->type))
        return -1;
    int index = 0;
    for (int i = 0; i < row; ++i) {
        if (isDescribedExternalType(kpvxExternalRecords[static_cast<std::size_t>(i)]->type))
            ++index;
    }
    return index < extBinInfos.size() ? index : -1;
}

void CentralWidget::dropKpvxEntry(bool external, int row)
{
    if (!external) {
        dropListEntry(kpvxInternalModel, kpvxInternalRecords, kpvxInternalPaths, row);
        return;
    }
    // The description that goes is the file's own, found by counting the
    // described files before it: S-record and ELF files have none.
    const int info = extBinInfoIndex(row);
    dropListEntry(kpvxExternalModel, kpvxExternalRecords, kpvxExternalPaths, row);
    if (info >= 0)
        extBinInfos.remove(info);
}

void CentralWidget::RemoveFirmIx()
{
    const int row = currentListRow(kpvxInternalList);
    if (row < 0)
        return;
    dropKpvxEntry(false, row);
    if (kpvxInternalRecords.empty())
        kpvxInternalRemove->setEnabled(false);
}

void CentralWidget::RemoveFirmEx()
{
    const int row = currentListRow(kpvxExternalList);
    if (row < 0)
        return;
    dropKpvxEntry(true, row);
    if (kpvxExternalRecords.empty())
        kpvxExternalRemove->setEnabled(false);
}

void CentralWidget::clearKpvxFirmwareInfo()
{
    kpvxFirOverview->clearContents();
    kpvxFirSegments->clearContents();
    kpvxFirSegments->setRowCount(0);
}

void CentralWidget::showKpvxFileInfo(bool external, int row)
{
    const auto& records = external ? kpvxExternalRecords : kpvxInternalRecords;
    const QStringList& paths = external ? kpvxExternalPaths : kpvxInternalPaths;
    if (row < 0 || row >= static_cast<int>(records.size()) || row >= paths.size())
        return;
    const FileData& record = *records[static_cast<std::size_t>(row)];
    const QColor background = external ? kDarkBlue : kLightAccent;
    const QFileInfo info(paths[row]);

    clearKpvxFirmwareInfo();
    QTableWidgetItem* name = colouredItem(info.fileName(), background);
    name->setToolTip(info.fileName());
    kpvxFirOverview->setItem(0, 0, name);
    kpvxFirOverview->setItem(0, 1, colouredItem(firmwareTypeText(record.type), background));
    kpvxFirOverview->setItem(0, 2, colouredItem(sizeText(info.size()), background));
    QStringList region{QString(), QString(), QString()};
    if (!external) {
        region = QStringList{"-", "-", "-"};
    } else if (isDescribedExternalType(record.type) && !record.segments.empty()) {
        const std::uint32_t start = record.segments.front().address;
        for (const ExtBinInfo& entry : extBinInfos) {
            if (entry.startAddress == start) {
                region = QStringList{hexAddress(entry.regionNumber), hexAddress(entry.regionMode),
                                     hexAddress(entry.keyAddress)};
                break;
            }
        }
    }
    for (int column = 0; column < region.size(); ++column)
        kpvxFirOverview->setItem(0, 3 + column, colouredItem(region[column], background));

    kpvxFirSegments->setRowCount(static_cast<int>(record.segments.size()));
    for (int i = 0; i < static_cast<int>(record.segments.size()); ++i) {
        const SegmentData& segment = record.segments[static_cast<std::size_t>(i)];
        kpvxFirSegments->setItem(i, 0, colouredItem(QString::number(i + 1), background));
        kpvxFirSegments->setItem(i, 1, colouredItem(QString::number(segment.size) + QStringLiteral(" B"), background));
        kpvxFirSegments->setItem(i, 2, colouredItem(hexAddress(segment.address), background));
    }
}

void CentralWidget::DisplayFirmIxInfo(const QItemSelection& selection)
{
    if (selection.isEmpty()) {
        clearKpvxFirmwareInfo();
        return;
    }
    kpvxExternalList->clearSelection();
    kpvxExternalRemove->setEnabled(false);
    kpvxInfoTabs->setCurrentIndex(0);
    showKpvxFileInfo(false, selection.indexes().first().row());
}

void CentralWidget::DisplayFirmExInfo(const QItemSelection& selection)
{
    if (selection.isEmpty()) {
        clearKpvxFirmwareInfo();
        return;
    }
    kpvxInternalList->clearSelection();
    kpvxInternalRemove->setEnabled(false);
    kpvxInfoTabs->setCurrentIndex(0);
    showKpvxFileInfo(true, selection.indexes().first().row());
}

void CentralWidget::RemoveFirmIxEnabled(const QItemSelection& selection)
{
    if (!selection.isEmpty())
        kpvxInternalRemove->setEnabled(true);
}

void CentralWidget::RemoveFirmExEnabled(const QItemSelection& selection)
{
    if (!selection.isEmpty())
        kpvxExternalRemove->setEnabled(true);
}

void CentralWidget::OpenAreaK()
{
    const QString path = chooseFile(QStringLiteral("Area K bytes (*.kcsv)"));
    if (!path.isEmpty())
        kpvxKeyAreaEdit->setText(path);
}

void CentralWidget::KpvxFolder()
{
    outputFolder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"), outputFolder,
                                                     QFileDialog::ShowDirsOnly);
    if (outputFolder.isEmpty())
        return;
    outputFolder += QStringLiteral("/out.kpvx");
    kpvxOutputEdit->setText(outputFolder);
}

void CentralWidget::ParseSavedFirmwEx(QList<QVariant> addresses, QList<QVariant> numbers, QList<QVariant> modes,
                                      QList<QVariant> keyAddresses)
{
    int next = 0;
    bool corrupted = false;
    for (int i = 0; i < kpvxExternalBatch.size();) {
        const QString path = kpvxExternalBatch[i];
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(path, loaded)) {
            kpvxExternalBatch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        if (isDescribedExternalType(record->type)) {
            // A described file without all four saved values is not
            // restored: the list and its descriptions stay in step, and no
            // value is read beyond a saved list.
            if (next >= addresses.size() || next >= numbers.size() || next >= modes.size() ||
                next >= keyAddresses.size()) {
                corrupted = true;
                kpvxExternalBatch.removeAt(i);
                continue;
            }
            const ExtBinInfo entry{addresses.at(next).toUInt(), numbers.at(next).toUInt(), modes.at(next).toUInt(),
                                   keyAddresses.at(next).toUInt()};
            ++next;
            if (!record->segments.empty())
                record->segments.front().address = entry.startAddress;
            extBinInfos.append(entry);
        }
        appendListRow(kpvxExternalModel, path);
        kpvxExternalRecords.push_back(std::move(record));
        kpvxExternalPaths.append(path);
        ++i;
    }
    if (corrupted)
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Corrupted settings file"),
                              QMessageBox::Ok);
}
