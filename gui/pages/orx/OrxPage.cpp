// The ORX page: its widgets, the file and folder choices, the firmware
// overview, and "Generate ORX" with its header and image written as one set.
#include "pages/orx/OrxPage.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "AtomicFileSet.h"
#include "AtomicFileWriter.h"
#include "LittleEndian.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

using namespace PageWidgets;

namespace {

// The header that precedes the encrypted image in the engine's result.
constexpr int kHeaderSize = 64;

QTableWidget* orxTable(const QStringList& rows)
{
    QTableWidget* table = overviewTable(rows);
    table->setMaximumHeight(152);
    return table;
}

void setCell(QTableWidget* table, int row, const QString& text, bool withToolTip = false)
{
    auto* item = new QTableWidgetItem(text);
    if (withToolTip)
        item->setToolTip(text);
    table->setItem(row, 0, item);
}

} // namespace

OrxPage::OrxPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);
    const auto fileRow = [input](const char* label, QLineEdit*& edit, QPushButton*& button, const char* text) {
        edit = new QLineEdit;
        // "Select folder" is wider than the look's buttons: at the window's
        // minimum size it would lose its first and last letters.
        const QString caption = QLatin1String(text);
        button = caption == QLatin1String("Open") ? new QPushButton(caption) : folderButton(caption);
        input->addWidget(new QLabel(QLatin1String(label)));
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(button);
        input->addLayout(row);
    };
    fileRow("Firmware file", orxFirmwareEdit, orxFirmwareOpenButton, "Open");
    input->addWidget(separatorLine());
    fileRow("Encryption key file", orxKeyEdit, orxKeyOpenButton, "Open");
    input->addWidget(separatorLine());
    fileRow("Nonce file", orxNonceEdit, orxNonceOpenButton, "Open");
    input->addWidget(separatorLine());
    input->addWidget(new QLabel(QStringLiteral("Image version")));
    orxVersionSpin = new QSpinBox;
    orxVersionSpin->setRange(0, 255);
    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(orxVersionSpin);
    versionRow->addStretch();
    input->addLayout(versionRow);
    input->addWidget(separatorLine());
    fileRow("Output ORX header file", orxHeaderEdit, orxHeaderFolderButton, "Select folder");
    input->addWidget(separatorLine());
    fileRow("Output ORX file", orxImageEdit, orxImageFolderButton, "Select folder");

    auto* infoGroup = new QGroupBox;
    infoGroup->setObjectName(QStringLiteral("infoGr"));
    auto* info = new QVBoxLayout(infoGroup);
    orxFirmwareTable = orxTable({"File name", "Type", "File size", "Segment address", "Segment size"});
    orxInfoTable = orxTable(
        {"ORX header file name", "ORX file name", "Size of encrypted area", "Protcol version", "Image version"});
    info->addWidget(new QLabel(QStringLiteral("Firmware information")));
    info->addWidget(orxFirmwareTable);
    info->addWidget(new QLabel(QStringLiteral("ORX information")));
    info->addWidget(orxInfoTable);
    info->addStretch();

    orxGenerateButton = generateButton(orxGenerateBox, QStringLiteral("Generate ORX"));
    pageLayout(this, inputGroup, infoGroup, orxGenerateBox)->setContentsMargins(0, 2, 2, 4);

    context.addClearStep([this] { clear(); });
}

OrxPage::~OrxPage() = default;

void OrxPage::clear()
{
    dropFirmware();
    orxFirmwareEdit->clear();
    orxKeyEdit->clear();
    orxNonceEdit->clear();
    orxHeaderEdit->clear();
    orxImageEdit->clear();
    orxVersionSpin->setValue(0);
    orxFirmwareTable->clearContents();
    orxInfoTable->clearContents();
}

void OrxPage::dropFirmware()
{
    orxFirmware.reset();
}

void OrxPage::OpenOrxFirmware()
{
    const QString previous = context.lastFilePath;
    const QString path =
        context.chooseFile(QStringLiteral("Firmware files (*.bin *.hex *.srec *.s19 *.elf *.axf *.o *.so *.out)"));
    if (path.isEmpty()) {
        context.lastFilePath = previous;
        return;
    }
    orxFirmwareEdit->setText(path);
    ParseOrxFirmware();
}

void OrxPage::OpenOrxKey()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (!path.isEmpty())
        orxKeyEdit->setText(path);
}

void OrxPage::OpenOrxNonce()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (!path.isEmpty())
        orxNonceEdit->setText(path);
}

void OrxPage::chooseOutput(QLineEdit* field, const QString& extension)
{
    const QString folder = context.chooseFolder();
    if (folder.isEmpty())
        return;
    const QString base = orxFirmwareInfo.exists() ? orxFirmwareInfo.completeBaseName() : QStringLiteral("out");
    context.outputFolder = folder + QLatin1Char('/') + base + extension;
    field->setText(context.outputFolder);
}

void OrxPage::OrxFolder()
{
    chooseOutput(orxHeaderEdit, QStringLiteral(".orxh"));
}

void OrxPage::EncryptedFirmFolder()
{
    chooseOutput(orxImageEdit, QStringLiteral(".orx"));
}

void OrxPage::GenerateOrxEnabled()
{
    orxGenerateButton->setEnabled(!orxFirmwareEdit->text().isEmpty() && !orxKeyEdit->text().isEmpty() &&
                                  !orxNonceEdit->text().isEmpty() && !orxHeaderEdit->text().isEmpty() &&
                                  !orxImageEdit->text().isEmpty());
}

void OrxPage::ParseOrxFirmware()
{
    const QString path = orxFirmwareEdit->text();
    if (path.isEmpty()) {
        orxFirmwareTable->clearContents();
        orxInfoTable->clearContents();
        return;
    }
    orxFirmwarePath = path;
    orxFirmwareInfo = QFileInfo(path);
    dropFirmware();
    orxFirmwareTable->clearContents();
    orxInfoTable->clearContents();

    const auto emptyField = [this] {
        const QSignalBlocker quiet(orxFirmwareEdit);
        orxFirmwareEdit->clear();
    };
    std::unique_ptr<FileType> record;
    if (!context.loadRecord(path, record)) {
        emptyField();
        return;
    }
    const QString name = orxFirmwareInfo.fileName();
    auto* firmware = dynamic_cast<FileData*>(record.get());
    if (!isFirmwareType(record->type) || !firmware) {
        context.error(QStringLiteral("Unable to create an ORX image from the format of : ") + name);
        emptyField();
        return;
    }
    if (firmware->segments.size() > 1) {
        context.error(QStringLiteral("The firmware file contains more than one segment"));
        emptyField();
        return;
    }
    setCell(orxFirmwareTable, 0, name, true);
    setCell(orxFirmwareTable, 1, firmwareTypeText(record->type));
    setCell(orxFirmwareTable, 2, sizeText(orxFirmwareInfo.size()));
    if (!firmware->segments.empty()) {
        const SegmentData& segment = firmware->segments.front();
        setCell(orxFirmwareTable, 3, hexAddress(segment.address));
        setCell(orxFirmwareTable, 4, QString::number(segment.size) + QStringLiteral(" B"));
    }
    orxFirmware = std::move(record);
}

bool OrxPage::writeOutputs(const PageOutputs& outputs, const QString& headerPath, const QString& imagePath,
                           const QByteArray& result)
{
    // Both questions come first; header and image are then written as one
    // set, so that a refusal or a failed write leaves neither of them (and
    // every earlier file as it was). A folder in either place was told
    // before any work (PageOutputs).
    if (!context.confirmOverwrite(headerPath) || !context.confirmOverwrite(imagePath))
        return false;
    AtomicFileSet files;
    files.add(headerPath, result.left(kHeaderSize));
    files.add(imagePath, QByteArray::fromRawData(result.constData() + kHeaderSize, result.size() - kHeaderSize));
    int failed = -1;
    const AtomicFileWriter::Result written = outputs.write(files, &failed);
    if (written == AtomicFileWriter::Result::Written)
        return true;
    // Giving up the wait for another run's folder is the user's choice.
    if (context.toldGivenUp(QStringLiteral("ORX"), files.path(failed)))
        return false;
    const bool header = failed == 0;
    const QString path = header ? headerPath : imagePath;
    if (written == AtomicFileWriter::Result::CannotCreate)
        context.error((header ? QStringLiteral("Failure to create ORX header file ")
                              : QStringLiteral("Failure to create ORX file "))
                      + AtomicFileWriter::failureDetail(path));
    else
        context.error((header ? QStringLiteral("Error while writing in the orx header file ")
                              : QStringLiteral("Error while writing in the orx file "))
                      + AtomicFileWriter::failureDetail(path));
    return false;
}

void OrxPage::GenerateOrx()
{
    const QString headerPath = orxHeaderEdit->text();
    const QString imagePath = orxImageEdit->text();
    if (!headerPath.endsWith(QLatin1String(".orxh"))) {
        context.error(QStringLiteral("An ORX header file must have the .orxh extension"));
        return;
    }
    if (!imagePath.endsWith(QLatin1String(".orx"))) {
        context.error(QStringLiteral("An ORX file must have the .orx extension"));
        return;
    }
    // The header or the image would replace an input or each other.
    RunFiles files;
    files.read(orxFirmwareEdit->text(), QStringLiteral("firmware file"));
    files.read(orxKeyEdit->text(), QStringLiteral("encryption key file"));
    files.read(orxNonceEdit->text(), QStringLiteral("nonce file"));
    files.written(headerPath, QStringLiteral("output ORX header file"));
    files.written(imagePath, QStringLiteral("output ORX file"));
    // Also a folder in an output's place, or an output's folder that does
    // not exist, is told before any work and before the questions.
    const PageOutputs outputs(context, files);
    if (outputs.refused())
        return;
    ParseOrxFirmware();
    auto* firmware = dynamic_cast<FileData*>(orxFirmware.get());
    // A firmware without a segment goes on to the engine, which says so.
    if (!firmware)
        return;
    QByteArray key;
    if (!context.openFile(orxKeyEdit->text(), key, 16)) {
        orxKeyEdit->clear();
        return;
    }
    QByteArray nonce;
    if (!context.openFile(orxNonceEdit->text(), nonce, 12)) {
        orxNonceEdit->clear();
        return;
    }
    const QByteArray result = context.preparation.ORXPreparation(
        firmware, key, nonce, static_cast<unsigned short>(orxVersionSpin->value()));
    if (result.size() < kHeaderSize) {
        orxInfoTable->clearContents();
        context.error(QStringLiteral("Error occured when preparing the ORX image"));
        return;
    }
    if (!writeOutputs(outputs, headerPath, imagePath, result))
        return;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(result.constData());
    orxInfoTable->clearContents();
    setCell(orxInfoTable, 0, QFileInfo(headerPath).fileName(), true);
    setCell(orxInfoTable, 1, QFileInfo(imagePath).fileName(), true);
    setCell(orxInfoTable, 2, sizeText(QFileInfo(imagePath).size()));
    setCell(orxInfoTable, 3, QString::number(readLe16(bytes + 4)));
    setCell(orxInfoTable, 4, QString::number(readLe16(bytes + 18)));
    context.success(QStringLiteral("ORX successfully created"));
}
