// The KPV page: its widgets, the series switch, the firmware, ZVL and ULK
// lists with their information display, the file and folder choices and the
// enabling rule of "Generate KPV".
#include "CentralWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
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

#include "AddressDialog.h"
#include "LittleEndian.h"
#include "PageWidgets.h"
#include "PackageFormat.h"
#include "ResizeFilter.h"

using namespace PageWidgets;

std::uint32_t CentralWidget::zvlModuleAddress(const FileData& module)
{
    using PackageFormat::kZvlAddressOffset;
    if (module.segments.empty() || module.segments.front().size < kZvlAddressOffset + 4)
        return 0;
    return readLe32(module.segments.front().data() + kZvlAddressOffset);
}

void CentralWidget::removeModelRow(QStandardItemModel* model, int row)
{
    model->removeRow(row);
}

bool CentralWidget::parseNumber(const QString& text, std::uint32_t& value)
{
    bool ok = false;
    const uint number = text.trimmed().toUInt(&ok, 0);
    if (ok)
        value = number;
    return ok;
}

QString CentralWidget::sizeText(qint64 size)
{
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" B");
    if (size < 1048576)
        return QString::number(static_cast<double>(size) / 1024, 'g', 3) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(size) / 1048576, 'g', 3) + QStringLiteral(" MB");
}

bool CentralWidget::loadRecord(const QString& path, std::unique_ptr<FileType>& record)
{
    return fileManager.Open(path.toStdWString(), record, fileManager.fillByte, 0, 0);
}

QString CentralWidget::chooseFile(const QString& filter)
{
    lastFilePath = QFileDialog::getOpenFileName(this, QStringLiteral("Open file"), lastFilePath, filter);
    return lastFilePath;
}

void CentralWidget::InitKpvTab()
{
    kpvFirmwareModel = new QStandardItemModel(this);
    kpvZvlModel = new QStandardItemModel(this);
    kpvUlkModel = new QStandardItemModel(this);

    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    // Row 1: the series.
    kpvMcuCombo = new QComboBox;
    kpvMcuCombo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    kpvMcuCombo->setMaximumWidth(150);
    kpvMcuCombo->addItems({"- Select MCU -", "VelmoR3", "VelmoT4A/T4B", "VelmoT4Gx", "VelmoP8", "VelmoJ5", "VelmoP6",
                           "VelmoJ8", "VelmoK9"});
    auto* mcuLabel = new QLabel(QStringLiteral("Microcontroller"));
    mcuLabel->setMaximumWidth(130);
    auto* mcuRow = new QHBoxLayout;
    mcuRow->addWidget(mcuLabel);
    mcuRow->addWidget(kpvMcuCombo);
    mcuRow->setAlignment(Qt::AlignLeft);
    mcuRow->addStretch();
    input->addLayout(mcuRow);
    input->addWidget(separatorLine());

    // Row 2: firmware files.
    kpvFirmwareList = fileListView(kpvFirmwareModel);
    kpvFirmwareAdd = listButton(QStringLiteral("Add"));
    kpvFirmwareRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(new QLabel(QStringLiteral("Firmware files")), kpvFirmwareList, kpvFirmwareAdd,
                             kpvFirmwareRemove));
    input->addWidget(separatorLine());

    // Rows 3 to 5: key, nonce, option bytes.
    kpvKeyEdit = new QLineEdit;
    kpvKeyOpen = new QPushButton(QStringLiteral("Open"));
    kpvKeyGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Encryption key file")), kpvKeyEdit, kpvKeyOpen, kpvKeyGenerate));
    input->addWidget(separatorLine());
    kpvNonceEdit = new QLineEdit;
    kpvNonceOpen = new QPushButton(QStringLiteral("Open"));
    kpvNonceGenerate = new QPushButton(QStringLiteral("Generate"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Nonce file")), kpvNonceEdit, kpvNonceOpen, kpvNonceGenerate));
    input->addWidget(separatorLine());
    kpvObEdit = new QLineEdit;
    kpvObOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(new QLabel(QStringLiteral("Option bytes file")), kpvObEdit, kpvObOpen));
    kpvObSeparator = separatorLine();
    input->addWidget(kpvObSeparator);

    // Rows 6 to 8: the series-dependent ZVL, ULK and SKPV rows.
    kpvZvlLabel = new QLabel(QStringLiteral("ZVL files (Only for combined case)"));
    kpvZvlList = fileListView(kpvZvlModel);
    kpvZvlAdd = listButton(QStringLiteral("Add"));
    kpvZvlRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(kpvZvlLabel, kpvZvlList, kpvZvlAdd, kpvZvlRemove));
    kpvZvlSeparator = separatorLine();
    input->addWidget(kpvZvlSeparator);
    kpvUlkLabel = new QLabel(QStringLiteral("ULKey files"));
    kpvUlkList = fileListView(kpvUlkModel);
    kpvUlkAdd = listButton(QStringLiteral("Add"));
    kpvUlkRemove = listButton(QStringLiteral("Remove"));
    input->addLayout(listRow(kpvUlkLabel, kpvUlkList, kpvUlkAdd, kpvUlkRemove));
    kpvSkpvLabel = new QLabel(QStringLiteral("SKPV file"));
    kpvSkpvEdit = new QLineEdit;
    kpvSkpvOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(fieldRow(kpvSkpvLabel, kpvSkpvEdit, kpvSkpvOpen));
    kpvSkpvSeparator = separatorLine();
    input->addWidget(kpvSkpvSeparator);

    // Row 9: version, hash, RAM size and continuation token.
    kpvVersionSpin = new QSpinBox;
    kpvHashCheck = new QCheckBox;
    kpvRamEdit = new QLineEdit;
    kpvTokenEdit = new QLineEdit;
    input->addLayout(imageValuesRow(kpvVersionSpin, kpvHashCheck, kpvRamEdit, kpvTokenEdit));

    for (QWidget* widget : std::initializer_list<QWidget*>{kpvZvlLabel, kpvZvlList, kpvZvlAdd, kpvZvlRemove,
                                                           kpvZvlSeparator, kpvUlkLabel, kpvUlkList, kpvUlkAdd,
                                                           kpvUlkRemove, kpvSkpvLabel, kpvSkpvEdit, kpvSkpvOpen,
                                                           kpvSkpvSeparator, kpvObSeparator})
        widget->hide();

    // The information group: the selected input file and the package.
    auto* infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("infoGr"));
    kpvInfoTabs = new QTabWidget;
    kpvInfoTabs->installEventFilter(new ResizeFilterInf(kpvInfoTabs));
    (new QVBoxLayout(infoGroup))->addWidget(kpvInfoTabs);

    auto* firmwareTab = new QWidget;
    firmwareTab->setObjectName(QStringLiteral("InfoTab"));
    auto* firmwareInfo = new QVBoxLayout(firmwareTab);
    kpvOutputEdit = new QLineEdit;
    kpvOutputFolder = new QPushButton(QStringLiteral("Select folder"));
    kpvOutputFolder->setMinimumWidth(130);
    auto* outputRow = new QHBoxLayout;
    outputRow->addWidget(new QLabel(QStringLiteral("Output KPV file")));
    outputRow->addWidget(kpvOutputEdit);
    outputRow->addWidget(kpvOutputFolder);
    firmwareInfo->addLayout(outputRow);
    kpvFirOverview = overviewTable({"File name", "Type", "Size"});
    kpvFirSegments = segmentTable({"Index", "Size", "Address"}, {80, 120});
    firmwareInfo->addWidget(new QLabel(QStringLiteral("Overview")));
    firmwareInfo->addWidget(kpvFirOverview);
    firmwareInfo->addWidget(new QLabel(QStringLiteral("Segments")));
    firmwareInfo->addWidget(kpvFirSegments);

    auto* packageTab = new QWidget;
    packageTab->setObjectName(QStringLiteral("InfoTab"));
    auto* packageInfo = new QVBoxLayout(packageTab);
    kpvPackageOverview = overviewTable({"File name", "Size", "Protocol version"});
    kpvPackageSegments = segmentTable({"Index", "Type", "Size", "Address"}, {50, 100});
    kpvParseEdit = new QLineEdit;
    kpvBrowse = new QPushButton(QStringLiteral("Browse"));
    packageInfo->addWidget(new QLabel(QStringLiteral("Overview")));
    packageInfo->addWidget(kpvPackageOverview);
    packageInfo->addWidget(new QLabel(QStringLiteral("Segments")));
    packageInfo->addWidget(kpvPackageSegments);
    auto* parseRow = new QHBoxLayout;
    parseRow->addWidget(new QLabel(QStringLiteral("Parse KPV file")));
    parseRow->addWidget(kpvParseEdit);
    parseRow->addWidget(kpvBrowse);
    packageInfo->addLayout(parseRow);

    kpvInfoTabs->addTab(firmwareTab, QStringLiteral("Firmware information"));
    kpvInfoTabs->addTab(packageTab, QStringLiteral("KPV information"));

    kpvButtonBox = new QDialogButtonBox;
    kpvGenerateButton = kpvButtonBox->addButton(QStringLiteral("Generate KPV"), QDialogButtonBox::AcceptRole);
    kpvGenerateButton->setStyleSheet(QStringLiteral("height: 40px;width: 150px;"));

    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup, 1);
    groups->addWidget(infoGroup, 0);
    auto* page = new QVBoxLayout(kpvPage);
    page->addLayout(groups);
    page->addWidget(kpvButtonBox);

    sharedKeyFields.append(kpvKeyEdit);
    sharedNonceFields.append(kpvNonceEdit);
    sharedObFields.append(kpvObEdit);
    addKeyNonceTarget({kpvPage, QStringLiteral("KpvGeneratedKey.bin"), QStringLiteral("KpvGeneratedNonce.bin"),
                       kpvKeyEdit, kpvNonceEdit});
    addClearStep([this] { clearKpvTab(); });
}

void CentralWidget::connectKpvTab()
{
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {kpvFirmwareAdd, "Add a firmware file.\nSupported formats are : bin hex srec elf axf o so out"},
        {kpvFirmwareRemove, "Remove the selected firmware file"},
        {kpvUlkAdd, "Add a ULKey file.\nSupported formats are : bin"},
        {kpvUlkRemove, "Remove the selected ULKey file"},
        {kpvKeyEdit, "Select an encryption key file.\nbin file with a size of 16 bytes"},
        {kpvKeyOpen, "Select an encryption key file.\nA bin file with a size of 16 bytes"},
        {kpvKeyGenerate, "Generate a random Key File"},
        {kpvNonceEdit, "Select a nonce file.\nA bin file with a size of 12 bytes"},
        {kpvNonceOpen, "Select a nonce file.\nbin file with a size of 12 bytes"},
        {kpvNonceGenerate, "Generate a random Nonce File"},
        {kpvObEdit, "Select an Option bytes configuration file.\ncsv file"},
        {kpvObOpen, "Select an Option bytes configuration file.\ncsv file"},
        {kpvZvlAdd, "Add an ZVL file"},
        {kpvZvlRemove, "Remove the selected ZVL file"},
        {kpvVersionSpin, "Image version between 0 and 255"},
        {kpvRamEdit, "maximum RAM size available for a multi-image KPV"},
        {kpvTokenEdit, "Address of the continuation token for a multi-image KPV"},
        {kpvOutputEdit, "Output KPV file"},
        {kpvOutputFolder, "Select the folder of the output KPV file"},
        {kpvGenerateButton,
         "Generate a KPV file.\nThis button becomes enabled if all mandatory input fields are filled"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    connect(kpvFirmwareAdd, &QPushButton::clicked, this, &CentralWidget::AddFirmwares);
    connect(kpvFirmwareAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvEnabled);
    connect(kpvFirmwareList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirInfo);
    connect(kpvFirmwareList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmwareEnabled);
    connect(kpvFirmwareRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmware);
    connect(kpvFirmwareRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvEnabled);
    connect(kpvUlkAdd, &QPushButton::clicked, this, &CentralWidget::AddYGMULKeys);
    connect(kpvUlkList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayULKeyfileInfo);
    connect(kpvUlkList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveYGMULKeysEnabled);
    connect(kpvUlkRemove, &QPushButton::clicked, this, &CentralWidget::RemoveYGMULKeys);
    connect(kpvKeyOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvKey);
    connect(kpvNonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvNonce);
    connect(kpvObOpen, &QPushButton::clicked, this, &CentralWidget::OpenOb);
    connect(kpvZvlAdd, &QPushButton::clicked, this, &CentralWidget::AddZvls);
    connect(kpvZvlList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayZvlInfo);
    connect(kpvZvlList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveZvlEnabled);
    connect(kpvZvlRemove, &QPushButton::clicked, this, &CentralWidget::RemoveZvl);
    connect(kpvOutputFolder, &QPushButton::clicked, this, &CentralWidget::KpvFolder);
    connect(kpvGenerateButton, &QPushButton::clicked, this, &CentralWidget::GenerateKpv);
    for (QLineEdit* edit : {kpvKeyEdit, kpvNonceEdit, kpvOutputEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateKpvEnabled);
    connect(kpvBrowse, &QPushButton::clicked, this, &CentralWidget::OpenKpvFile);
    connect(kpvKeyGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(kpvNonceGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    connect(kpvSkpvOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvSkpv);
    connect(kpvMcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), kpvMcuCombo,
            [this](int index) { changeKpvElements(index); });
}

void CentralWidget::clearKpvTab()
{
    kpvFirmwareModel->clear();
    firmwareRecords.clear();
    firmwarePaths.clear();
    kpvFirmwareRemove->setEnabled(false);
    kpvKeyEdit->clear();
    kpvNonceEdit->clear();
    kpvObEdit->clear();
    kpvZvlModel->clear();
    zvlRecords.clear();
    zvlPaths.clear();
    kpvZvlRemove->setEnabled(false);
    kpvVersionSpin->setValue(0);
    kpvRamEdit->clear();
    kpvTokenEdit->clear();
    kpvOutputEdit->clear();
    clearKpvFirmwareInfo();
    clearPackageTables(kpvPackageOverview, kpvPackageSegments);
}

void CentralWidget::changeKpvElements(int index)
{
    struct SeriesLayout {
        bool ulk, zvl, hashChecked, ramEnabled, tokenEnabled;
        const char* ram;   // null: keep the text
        bool emptyToken;
    };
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
    if (index >= 0 && index < static_cast<int>(std::size(kLayouts))) {
        const SeriesLayout& layout = kLayouts[index];
        for (QWidget* widget : std::initializer_list<QWidget*>{kpvUlkLabel, kpvUlkList, kpvUlkAdd, kpvUlkRemove,
                                                               kpvSkpvLabel, kpvSkpvEdit, kpvSkpvOpen,
                                                               kpvSkpvSeparator})
            widget->setVisible(layout.ulk);
        for (QWidget* widget : std::initializer_list<QWidget*>{kpvZvlLabel, kpvZvlList, kpvZvlAdd, kpvZvlRemove})
            widget->setVisible(layout.zvl);
        kpvZvlSeparator->hide();
        kpvObSeparator->setVisible(layout.ulk || layout.zvl);
        kpvHashCheck->setChecked(layout.hashChecked);
        kpvHashCheck->setEnabled(!layout.hashChecked);
        kpvRamEdit->setEnabled(layout.ramEnabled);
        kpvRamEdit->setText(QLatin1String(layout.ram));
        kpvTokenEdit->setEnabled(layout.tokenEnabled);
        if (layout.emptyToken)
            kpvTokenEdit->clear();
        if (index == 6)
            kpvSkpvEdit->clear();
    }
    kpvDeviceIndex = static_cast<std::uint8_t>(index);
    GenerateKpvEnabled();
}

void CentralWidget::GenerateKpvEnabled()
{
    kpvGenerateButton->setEnabled(!firmwareRecords.empty() && !kpvKeyEdit->text().isEmpty() &&
                                  !kpvNonceEdit->text().isEmpty() && !kpvObEdit->text().isEmpty() &&
                                  !kpvOutputEdit->text().isEmpty());
}

void CentralWidget::processFirmwareBatch(QStringList& batch, QStandardItemModel* model,
                                         std::vector<std::unique_ptr<FileData>>& records, QStringList& paths,
                                         const std::function<bool(const QString&, FileData&)>& place)
{
    for (int i = 0; i < batch.size();) {
        const QString path = batch[i];
        const QString name = QFileInfo(path).fileName();
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(path, loaded)) {
            batch.removeAt(i);
            continue;
        }
        if (!isFirmwareType(loaded->type)) {
            loaded.reset();
            QMessageBox::critical(this, QStringLiteral("Error"),
                                  QStringLiteral("Unable to create an KPV image from the format of : ") + name,
                                  QMessageBox::Ok);
            batch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        if (!place(name, *record)) {
            batch.removeAt(i);
            continue;
        }
        appendListRow(model, path);
        records.push_back(std::move(record));
        paths.append(path);
        ++i;
    }
}

bool CentralWidget::askStartAddress(const QString& name, FileData& record)
{
    if (record.type != FileTypeRaw)
        return true;
    AddressDialog dialog(name, this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    for (SegmentData& segment : record.segments)
        segment.address = dialog.address;
    return true;
}

void CentralWidget::AddFirmwares()
{
    firmwareBatch = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open file"), lastFilePath,
        QStringLiteral("Firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (firmwareBatch.isEmpty())
        return;
    lastFilePath = firmwareBatch.last();
    processFirmwareBatch(firmwareBatch, kpvFirmwareModel, firmwareRecords, firmwarePaths,
                         [this](const QString& name, FileData& record) { return askStartAddress(name, record); });
}

void CentralWidget::ParseSavedFirmwares(QList<QVariant> addresses)
{
    int nextAddress = 0;
    bool corrupted = false;
    for (int i = 0; i < firmwareBatch.size();) {
        const QString path = firmwareBatch[i];
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(path, loaded)) {
            firmwareBatch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        if (record->type == FileTypeRaw) {
            // A raw binary without a saved address is dropped: no address
            // is read beyond the saved list.
            if (nextAddress >= addresses.size()) {
                corrupted = true;
                firmwareBatch.removeAt(i);
                continue;
            }
            const std::uint32_t address = addresses.at(nextAddress++).toUInt();
            for (SegmentData& segment : record->segments)
                segment.address = address;
        }
        appendListRow(kpvFirmwareModel, path);
        firmwareRecords.push_back(std::move(record));
        firmwarePaths.append(path);
        ++i;
    }
    if (corrupted)
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Corrupted settings file"),
                              QMessageBox::Ok);
}

void CentralWidget::AddZvls()
{
    zvlBatch = QFileDialog::getOpenFileNames(this, QStringLiteral("Open file"), lastFilePath,
                                             QStringLiteral("ZVL files (*.zvl)"));
    if (zvlBatch.isEmpty())
        return;
    lastFilePath = zvlBatch.last();
    ParseZvls();
}

void CentralWidget::ParseZvls()
{
    for (int i = 0; i < zvlBatch.size();) {
        const QString path = zvlBatch[i];
        const QString name = QFileInfo(path).fileName();
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(path, loaded)) {
            QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failure to open ZVL file : ") + name,
                                  QMessageBox::Ok);
            zvlBatch.removeAt(i);
            continue;
        }
        if (loaded->type != FileTypeZvl) {
            loaded.reset();
            QMessageBox::critical(this, QStringLiteral("Error"), name + QStringLiteral(" : is not an ZVL file"),
                                  QMessageBox::Ok);
            zvlBatch.removeAt(i);
            continue;
        }
        std::unique_ptr<FileData> record = takeAs<FileData>(loaded);
        std::uint32_t address = zvlModuleAddress(*record);
        if (address == 0) {
            AddressDialog dialog(name, this);
            if (dialog.exec() != QDialog::Accepted) {
                zvlBatch.removeAt(i);
                continue;
            }
            address = dialog.address;
        }
        record->segments.front().address = address;
        appendListRow(kpvZvlModel, path);
        zvlRecords.push_back(std::move(record));
        zvlPaths.append(path);
        ++i;
    }
}

void CentralWidget::AddYGMULKeys()
{
    ulkBatch = QFileDialog::getOpenFileNames(this, QStringLiteral("Open file"), lastFilePath,
                                             QStringLiteral("ULKey files (*.ulk)"));
    if (ulkBatch.isEmpty())
        return;
    lastFilePath = ulkBatch.last();
    for (int i = 0; i < ulkBatch.size();) {
        const QString path = ulkBatch[i];
        std::unique_ptr<FileType> loaded;
        if (!loadRecord(path, loaded)) {
            ulkBatch.removeAt(i);
            continue;
        }
        if (loaded->type != FileTypeUlk) {
            loaded.reset();
            QMessageBox::critical(this, QStringLiteral("Error"),
                                  QStringLiteral("Unable to create an KPV image from the format of : ") +
                                      QFileInfo(path).fileName(),
                                  QMessageBox::Ok);
            ulkBatch.removeAt(i);
            continue;
        }
        appendListRow(kpvUlkModel, path);
        ulkRecords.push_back(takeAs<FileULK>(loaded));
        ulkPaths.append(path);
        GenerateKpvEnabled();
        ++i;
    }
}

void CentralWidget::RemoveFirmware()
{
    const int row = currentListRow(kpvFirmwareList);
    if (row >= 0)
        dropListEntry(kpvFirmwareModel, firmwareRecords, firmwarePaths, row);
}

void CentralWidget::RemoveZvl()
{
    const int row = currentListRow(kpvZvlList);
    if (row >= 0)
        dropListEntry(kpvZvlModel, zvlRecords, zvlPaths, row);
}

void CentralWidget::RemoveYGMULKeys()
{
    const int row = currentListRow(kpvUlkList);
    if (row >= 0)
        dropListEntry(kpvUlkModel, ulkRecords, ulkPaths, row);
    GenerateKpvEnabled();
}

void CentralWidget::clearKpvFirmwareInfo()
{
    kpvFirOverview->clearContents();
    kpvFirSegments->clearContents();
    kpvFirSegments->setRowCount(0);
}

void CentralWidget::showKpvFileInfo(const QString& path, const QString& typeText,
                                    const QVector<QPair<std::uint32_t, std::uint32_t>>& segments)
{
    const QFileInfo info(path);
    clearKpvFirmwareInfo();
    auto* name = new QTableWidgetItem(info.fileName());
    name->setToolTip(info.fileName());
    kpvFirOverview->setItem(0, 0, name);
    kpvFirOverview->setItem(1, 0, new QTableWidgetItem(typeText));
    kpvFirOverview->setItem(2, 0, new QTableWidgetItem(sizeText(info.size())));
    kpvFirSegments->setRowCount(segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        kpvFirSegments->setItem(i, 0, centredItem(QString::number(i + 1)));
        kpvFirSegments->setItem(i, 1, centredItem(QString::number(segments[i].first) + QStringLiteral(" B")));
        kpvFirSegments->setItem(i, 2, centredItem(hexAddress(segments[i].second)));
    }
}

void CentralWidget::DisplayFirInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(firmwareRecords.size()))
        return;
    kpvZvlList->clearSelection();
    const FileData& record = *firmwareRecords[row];
    QVector<QPair<std::uint32_t, std::uint32_t>> segments;
    for (const SegmentData& segment : record.segments)
        segments.append({segment.size, segment.address});
    const QString typeText =
        record.type == FileTypeUlk ? QStringLiteral("Not supported") : firmwareTypeText(record.type);
    showKpvFileInfo(firmwarePaths[row], typeText, segments);
}

void CentralWidget::DisplayZvlInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(zvlRecords.size()))
        return;
    kpvFirmwareList->clearSelection();
    const FileData& record = *zvlRecords[row];
    const SegmentData& module = record.segments.front();
    showKpvFileInfo(zvlPaths[row], QStringLiteral("ZVL"), {{module.size, module.address}});
}

void CentralWidget::DisplayULKeyfileInfo(const QItemSelection& selection)
{
    if (selection.isEmpty())
        return;
    const int row = selection.indexes().first().row();
    if (row >= static_cast<int>(ulkRecords.size()))
        return;
    // The shared tables describe one file, so the firmware selection goes.
    kpvFirmwareList->clearSelection();
    kpvZvlList->clearSelection();
    const FileULK& record = *ulkRecords[row];
    QVector<QPair<std::uint32_t, std::uint32_t>> segments;
    for (int i = 0; i < static_cast<int>(record.segments.size()); ++i)
        segments.append({record.payloadSize, record.destinationAddress});
    showKpvFileInfo(ulkPaths[row], firmwareTypeText(record.type), segments);
}

void CentralWidget::RemoveFirmwareEnabled(const QItemSelection& selection)
{
    kpvFirmwareRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearKpvFirmwareInfo();
}

void CentralWidget::RemoveZvlEnabled(const QItemSelection& selection)
{
    kpvZvlRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearKpvFirmwareInfo();
}

void CentralWidget::RemoveYGMULKeysEnabled(const QItemSelection& selection)
{
    kpvUlkRemove->setEnabled(!selection.isEmpty());
    if (selection.isEmpty())
        clearKpvFirmwareInfo();
}

void CentralWidget::OpenKpvKey()
{
    const QString path = chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    for (QLineEdit* field : sharedKeyFields)
        field->setText(path);
}

void CentralWidget::OpenKpvNonce()
{
    const QString path = chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (path.isEmpty())
        return;
    for (QLineEdit* field : sharedNonceFields)
        field->setText(path);
}

void CentralWidget::OpenOb()
{
    const QString path = chooseFile(QStringLiteral("Option bytes (*.csv)"));
    if (path.isEmpty())
        return;
    for (QLineEdit* field : sharedObFields)
        field->setText(path);
    GenerateKpvEnabled();
}

void CentralWidget::OpenKpvSkpv()
{
    const QString path = chooseFile(QStringLiteral("Binary files (*.bin *.skpv)"));
    if (path.isEmpty())
        return;
    kpvSkpvEdit->setText(path);
    GenerateKpvEnabled();
}

void CentralWidget::KpvFolder()
{
    outputFolder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"), outputFolder,
                                                     QFileDialog::ShowDirsOnly);
    if (outputFolder.isEmpty())
        return;
    outputFolder += QStringLiteral("/out.kpv");
    kpvOutputEdit->setText(outputFolder);
}
