// The YQT page: its widgets, the device switch, the file and folder choices,
// the secrets file's information, the enabling rule and the random key and
// nonce files.
#include "pages/yqt/YqtPage.h"

#include <memory>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Crypto.h"
#include "pages/PageContext.h"
#include "pages/PageWidgets.h"

using namespace PageWidgets;

namespace {

// What changes with the device: index 0 Z23, 1 Z21.
struct YqtDevice {
    // Whether the device has an RMA relock value; changeYqtElements shows or hides the relock
    // label and field with it.
    bool relock;
    const char* oemLabel;
    const char* unlockTip;
    const char* oemTip;
    const char* oemFilter;
};
// Indexed by the device combo's index, so its order must match the items added to deviceCombo
// ("VelmoZ23" then "VelmoZ21") and the OEM key sizes that GenerateYqt picks by the same index.
const YqtDevice kDevices[] = {
    {true, "OEM public key file", "RMA Password unlock, hex value < 0x7FFF",
     "Select an OEM public key.\nPEM file with a size of 178 bytes", "Binary files (*.pem)"},
    {false, "OEM Root Public Key Table Hash", "RMA Password unlock, 32 bits hex value ",
     "Select an OEM RPKTH.\nbinary file with a size of 32 bytes", "Binary files (*.bin)"},
};

// A sunken vertical rule between the device combo and the RMA fields; the layout it is added to
// takes it over.
QFrame* verticalLine()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Builds an overview table whose rows fillOverview writes in column 0, one row per header; the
// last row stretches, and the height is bounded so the tab stays compact.
QTableWidget* fileOverview()
{
    QTableWidget* table = overviewTable({"File name", "Type", "Size"});
    table->verticalHeader()->setStretchLastSection(true);
    table->setMinimumHeight(100);
    table->setMaximumHeight(120);
    return table;
}

} // namespace

YqtPage::YqtPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    deviceCombo = new QComboBox;
    deviceCombo->addItems({"VelmoZ23", "VelmoZ21"});
    deviceCombo->setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    deviceCombo->setMinimumWidth(120);
    unlockEdit = new QLineEdit;
    unlockEdit->setMaximumWidth(80);
    relockLabel = new QLabel(QStringLiteral("RMA Relock"));
    relockEdit = new QLineEdit;
    relockEdit->setMaximumWidth(80);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel(QStringLiteral("Device :")));
    deviceRow->addWidget(deviceCombo);
    deviceRow->addSpacing(10);
    deviceRow->addWidget(verticalLine());
    deviceRow->addSpacing(10);
    deviceRow->addWidget(new QLabel(QStringLiteral("RMA Unlock")));
    deviceRow->addWidget(unlockEdit);
    deviceRow->addSpacing(10);
    deviceRow->addWidget(relockLabel);
    deviceRow->addWidget(relockEdit);
    deviceRow->addStretch();
    input->addLayout(deviceRow);
    input->addWidget(separatorLine());

    secretsEdit = new QLineEdit;
    secretsOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, new QLabel(QStringLiteral("Secrets file")), {secretsEdit, secretsOpen});
    input->addWidget(separatorLine());
    // The label starts with device 0's text to match yqtDeviceIndex's initial 0; the relock
    // widgets are likewise visible by default, as device 0 needs.
    oemLabel = new QLabel(QLatin1String(kDevices[0].oemLabel));
    oemEdit = new QLineEdit;
    oemOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, oemLabel, {oemEdit, oemOpen});
    input->addWidget(separatorLine());
    keyEdit = new QLineEdit;
    keyGenerate = new QPushButton(QStringLiteral("Generate"));
    keyOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, new QLabel(QStringLiteral("Encryption key file")), {keyEdit, keyGenerate, keyOpen});
    input->addWidget(separatorLine());
    nonceEdit = new QLineEdit;
    nonceGenerate = new QPushButton(QStringLiteral("Generate"));
    nonceOpen = new QPushButton(QStringLiteral("Open"));
    addLabelledRow(input, new QLabel(QStringLiteral("Nonce file")), {nonceEdit, nonceGenerate, nonceOpen});
    input->addWidget(separatorLine());
    outputEdit = new QLineEdit;
    outputFolderButton = folderButton(QStringLiteral("Select folder"));
    addLabelledRow(input, new QLabel(QStringLiteral("Output YQT file")), {outputEdit, outputFolderButton});
    input->addStretch();

    QGroupBox* info = infoGroup(infoTabs);
    // Each call adds one tab and stores its table through the reference, so the call order fixes
    // the tab indices: 0 for the secrets file and 1 for the YQT output, which DisplayBlobInfo and
    // GenerateYqt select.
    const auto addOverviewTab = [this](QTableWidget*& table, const QString& title) {
        QVBoxLayout* layout = nullptr;
        QWidget* tab = infoTab(layout);
        table = fileOverview();
        layout->addWidget(new QLabel(QStringLiteral("Overview")));
        layout->addWidget(table);
        layout->addStretch();
        infoTabs->addTab(tab, title);
    };
    addOverviewTab(secretsOverview, QStringLiteral("Secrets file information"));
    addOverviewTab(yqtOverview, QStringLiteral("YQT information"));

    // Qualified with PageWidgets:: because the member generateButton would otherwise hide the
    // helper of the same name.
    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate YQT"));
    // The information group takes two fifths of the width, so that its
    // tables and tab titles are whole at the window's minimum size.
    pageLayout(this, inputGroup, info, buttonBox, 3, 2)->setContentsMargins(0, 2, 2, 4);

    context.sharedKeyFields.append(keyEdit);
    context.sharedNonceFields.append(nonceEdit);
    // "Clear" empties the secrets field and nothing else of this page.
    context.addClearStep([this] { secretsEdit->clear(); });
}

YqtPage::~YqtPage() = default;

// An index outside kDevices, such as -1 from an empty combo, leaves the widgets as they are but is
// still stored: cast to uint8_t it becomes 255, which OpenYqtPukKey maps back to device 0 and
// GenerateYqt treats as Z23 because it is not 1.
void YqtPage::changeYqtElements(int index)
{
    if (index >= 0 && index < static_cast<int>(std::size(kDevices))) {
        const YqtDevice& device = kDevices[index];
        relockLabel->setVisible(device.relock);
        relockEdit->setVisible(device.relock);
        oemLabel->setText(QLatin1String(device.oemLabel));
        // The OEM file chosen for the other device has the wrong kind and size, so the field is
        // emptied on every switch.
        oemEdit->clear();
        unlockEdit->setToolTip(QString::fromUtf8(device.unlockTip));
        oemEdit->setToolTip(QString::fromUtf8(device.oemTip));
        oemOpen->setToolTip(QString::fromUtf8(device.oemTip));
    }
    yqtDeviceIndex = static_cast<std::uint8_t>(index);
}

void YqtPage::OpenYqtPukKey()
{
    // Falls back to device 0's filter when the stored index is out of range.
    const int device = yqtDeviceIndex < std::size(kDevices) ? yqtDeviceIndex : 0;
    const QString path = context.chooseFile(QLatin1String(kDevices[device].oemFilter));
    if (!path.isEmpty())
        oemEdit->setText(path);
}

void YqtPage::OpenBobDir()
{
    // A cancelled dialog yields an empty path, which empties the field before the early return.
    secretsEdit->setText(context.chooseFile(QStringLiteral("Firmware files (*.bin)")));
    const QString path = secretsEdit->text();
    if (path.isEmpty())
        return;
    context.lastFilePath = path;
    std::unique_ptr<FileType> loaded;
    // The record is loaded here only to check its type and is released; DisplayBlobInfo loads it
    // again to fill the overview.
    if (!context.loadRecord(path, loaded))
        return;
    // Another kind of file is named, and taken all the same.
    if (!isFirmwareType(loaded->type))
        context.error(QStringLiteral("Unable to create an YQT image from the format of : ") +
                      QFileInfo(path).fileName());
    loaded.reset();
    // Stored even after the type error above, so the overview then shows "Not supported" for the
    // type.
    yqtSecretsPath = path;
    DisplayBlobInfo(path);
}

void YqtPage::fillOverview(QTableWidget* table, const QString& fileName, const QString& type, qint64 size)
{
    table->setItem(0, 0, centredItem(fileName));
    // The tooltip shows the full name when the cell is too narrow for it.
    table->item(0, 0)->setToolTip(fileName);
    table->setItem(1, 0, centredItem(type));
    table->setItem(2, 0, centredItem(sizeText(size)));
}

void YqtPage::DisplayBlobInfo(QString path)
{
    if (path.isEmpty())
        return;
    std::unique_ptr<FileType> loaded;
    // A file that cannot be loaded disables "Generate YQT"; GenerateYqt checks the button
    // afterwards to stop. Success here does not re-enable it, since that is left to
    // GenerateYqtEnabled.
    if (!context.loadRecord(path, loaded)) {
        generateButton->setEnabled(false);
        return;
    }
    const QFileInfo file(path);
    fillOverview(secretsOverview, file.fileName(),
                 isFirmwareType(loaded->type) ? firmwareTypeText(loaded->type) : QStringLiteral("Not supported"),
                 file.size());
    infoTabs->setCurrentIndex(0);
}

void YqtPage::YqtFolder()
{
    // A cancelled choice keeps the current output path.
    const QString path = context.chooseOutputFile(QStringLiteral("out.yqt"));
    if (!path.isEmpty())
        outputEdit->setText(path);
}

void YqtPage::GenerateYqtEnabled()
{
    bool filled = true;
    // The button is enabled only when all five path fields are non-empty; the RMA fields are not
    // checked here but in rmaWord at generation.
    for (QLineEdit* field : {secretsEdit, oemEdit, keyEdit, nonceEdit, outputEdit})
        filled = filled && !field->text().isEmpty();
    generateButton->setEnabled(filled);
}

void YqtPage::chooseYqtKeyDirectory()
{
    // Choosing the path writes the random key file at once, through the same .bin check as
    // "Generate".
    const QString path = context.chooseOutputFile(QStringLiteral("key.bin"));
    if (path.isEmpty())
        return;
    keyEdit->setText(path);
    generateKeyYQT();
}

void YqtPage::chooseYqtNonceDirectory()
{
    // As for the key, choosing the path writes the nonce file immediately.
    const QString path = context.chooseOutputFile(QStringLiteral("nonce.bin"));
    if (path.isEmpty())
        return;
    nonceEdit->setText(path);
    generateNonceYQT();
}

void YqtPage::generateKeyYQT()
{
    generateRandomFile(keyEdit, QStringLiteral("YQT key file must have the .bin extension"),
                       QStringLiteral("YQT encryption key successfully created"));
}

void YqtPage::generateNonceYQT()
{
    // The YQT nonce is 16 bytes, made like the key.
    generateRandomFile(nonceEdit, QStringLiteral("YQT nonce file must have the .bin extension"),
                       QStringLiteral("YQT encryption nonce successfully created"));
}

void YqtPage::generateRandomFile(QLineEdit* field, const QString& wrongName, const QString& created)
{
    // The suffix test is case-sensitive, so "key.BIN" is refused with `wrongName` and nothing is
    // written.
    if (!field->text().endsWith(QLatin1String(".bin"))) {
        context.error(wrongName);
        return;
    }
    // Kept in a named QByteArray so the UTF-8 buffer outlives the call that reads it through a raw
    // pointer.
    const QByteArray path = field->text().toUtf8();
    Crypto crypto;
    // The engine reports a failure itself.
    if (crypto.generateYqtKey(reinterpret_cast<const unsigned char*>(path.constData())) == 0)
        context.success(created);
}
