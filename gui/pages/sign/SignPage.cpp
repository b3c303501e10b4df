// The signing page: its widgets, the file and folder choices, the image
// overview, and "Generate SIGN" with the footer search reported in boxes.
#include "pages/sign/SignPage.h"

#include <memory>

#include <openssl/crypto.h>

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "FileRecords.h"
#include "NrvImageSearch.h"
#include "RunFiles.h"
#include "SignedImage.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

using namespace PageWidgets;

namespace {

// The background of the written file's overview row.
const QColor kSignedRow(39, 60, 107);
// The first two columns of the information tables; the information group is
// wide enough for them and a size ("1023 KB") in the third.
const QVector<int> kColumnWidths{150, 90};
constexpr int kInfoGroupWidth = 400;

// The footer search as the page reports it: boxes without a parent window,
// nothing for a wireless-stack image.
class FooterSearchBoxes : public NrvImageSearchReport {
public:
    void kindFound(NrvImageKind kind) override
    {
        if (kind == NrvImageKind::Ygm)
            QMessageBox::information(nullptr, QStringLiteral("Information"),
                                     QStringLiteral("This signature will work only when updating from GRW v0.5.3 "
                                                    "to v1.0.1\n"));
        else if (kind == NrvImageKind::Other)
            QMessageBox::information(nullptr, QStringLiteral("Information"),
                                     QStringLiteral("Input image is of type : other Nrv image\n"));
    }
    void unknownImage() override
    {
        // The markers it lacks are named, as the command line names them.
        QMessageBox::critical(nullptr, QStringLiteral("Information"),
                              QStringLiteral("Input image is of type : Unknown Nrv image\n") + unknownImageText());
    }
};

// "Overview" and its one-row table over "Segments" and its table.
QWidget* signInfoTab(QTableWidget*& overview, QTableWidget*& segments, const QStringList& segmentColumns)
{
    // The file name takes the room the type and size leave.
    overview = overviewRowTable({"File name", "Type", "Size"}, kColumnWidths);
    overview->horizontalHeader()->setStretchLastSection(true);
    overview->verticalHeader()->setStretchLastSection(true);
    segments = segmentTable(segmentColumns, kColumnWidths);
    QVBoxLayout* layout = nullptr;
    QWidget* tab = infoTab(layout);
    addInfoTables(layout, overview, segments);
    return tab;
}

// Row 0 of an overview: name (also its tool tip), type and size, centred,
// white on `background`.
void fillOverview(QTableWidget* table, const QString& name, const QString& type, const QString& size,
                  const QColor& background)
{
    const QString texts[] = {name, type, size};
    for (int column = 0; column < 3; ++column) {
        QTableWidgetItem* item = centredItem(texts[column]);
        item->setForeground(Qt::white);
        item->setBackground(background);
        if (column == 0)
            item->setToolTip(name);
        table->setItem(0, column, item);
    }
}

QHBoxLayout* labelledRow(const char* label, QWidget* field, QWidget* button = nullptr)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QLatin1String(label)));
    row->addWidget(field);
    if (button)
        row->addWidget(button);
    return row;
}

} // namespace

SignPage::SignPage(PageContext& context, QWidget* parent) : QWidget(parent), context(context)
{
    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);

    inputEdit = new QLineEdit;
    inputOpen = new QPushButton(QStringLiteral("Open"));
    input->addLayout(labelledRow("Input image file", inputEdit, inputOpen));
    input->addWidget(separatorLine());

    keyEdit = new QLineEdit;
    keyOpen = new QPushButton(QStringLiteral("Open"));
    keyOpen->setToolTip(QStringLiteral("EC Private key file Path"));
    input->addLayout(labelledRow("EC private key file", keyEdit, keyOpen));
    input->addWidget(separatorLine());

    versionSpin = new QSpinBox;
    versionSpin->setRange(0, 255);
    versionSpin->setValue(0);
    QHBoxLayout* versionRow = labelledRow("Signed image version", versionSpin);
    versionRow->addStretch();
    input->addLayout(versionRow);
    input->addWidget(separatorLine());

    passPhraseEdit = new QLineEdit;
    passPhraseEdit->setEchoMode(QLineEdit::Password);
    passPhraseEdit->setMaximumWidth(120);
    QHBoxLayout* passRow = labelledRow("PEM pass phrase (Optional)", passPhraseEdit);
    passRow->addStretch();
    input->addLayout(passRow);
    input->addWidget(separatorLine());

    outputEdit = new QLineEdit;
    outputFolderButton = folderButton(QStringLiteral("Select folder"));
    input->addLayout(labelledRow("Output SIGN file", outputEdit, outputFolderButton));
    input->addStretch();

    QGroupBox* info = infoGroup(infoTabs);
    info->setMinimumWidth(kInfoGroupWidth);
    infoTabs->addTab(signInfoTab(firmwareOverview, firmwareSegments, {"File name", "Type", "Size"}),
                     QStringLiteral("Firmware information"));
    // A narrow disabled tab keeps the two named tabs apart.
    infoTabs->addTab(new QWidget, QString());
    infoTabs->setTabEnabled(1, false);
    infoTabs->addTab(signInfoTab(signOverview, signSegments, {"Index", "Type", "Size"}),
                     QStringLiteral("SIGN information"));

    generateButton = PageWidgets::generateButton(buttonBox, QStringLiteral("Generate SIGN"));
    pageLayout(this, inputGroup, info, buttonBox)->setContentsMargins(0, 2, 2, 4);
}

SignPage::~SignPage() = default;

void SignPage::OpenSignDir()
{
    const QString previous = context.lastFilePath;
    const QString path = context.chooseFile(QStringLiteral("input image file (*.bin)"));
    inputEdit->setText(path);
    if (path.isEmpty()) {
        context.lastFilePath = previous;
        return;
    }
    std::unique_ptr<FileType> record;
    if (!context.loadRecord(path, record))
        return;
    if (!isFirmwareType(record->type))
        context.error(QStringLiteral("Unable to create an SIGN image from the format of : ") +
                      QFileInfo(path).fileName());
    record.reset();
    signImagePath = path;
    DisplaySignInfo(path);
}

void SignPage::TakeTypedImagePath()
{
    const QString path = inputEdit->text();
    if (path == signImagePath)
        return;
    signImagePath = path;
    if (path.isEmpty())
        firmwareOverview->clearContents();
    else
        DisplaySignInfo(path);
}

void SignPage::DisplaySignInfo(QString path)
{
    if (path.isEmpty())
        return;
    std::unique_ptr<FileType> record;
    if (!context.loadRecord(path, record)) {
        firmwareOverview->clearContents();
        generateButton->setEnabled(false);
        return;
    }
    const QFileInfo file(path);
    const QString type = isFirmwareType(record->type) ? firmwareTypeText(record->type) : QStringLiteral("Not supported");
    fillOverview(firmwareOverview, file.fileName(), type, sizeText(file.size()), kLightAccent);
    infoTabs->setCurrentIndex(0);
}

void SignPage::OpenSignKey()
{
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.pem)"));
    if (!path.isEmpty())
        keyEdit->setText(path);
}

void SignPage::SignFolder()
{
    // Signed images are ".bin" files, as the command line requires.
    const QString path = context.chooseOutputFile(QStringLiteral("out.bin"));
    if (!path.isEmpty())
        outputEdit->setText(path);
}

void SignPage::GenerateSignEnabled()
{
    generateButton->setEnabled(!inputEdit->text().isEmpty() && !keyEdit->text().isEmpty() &&
                               !versionSpin->text().isEmpty() && !outputEdit->text().isEmpty());
}

void SignPage::clearSignInfo()
{
    signOverview->clearContents();
    signSegments->setRowCount(0);
}

void SignPage::GenerateSign()
{
    // The image signed is the one the input field names.
    if (inputEdit->text() != signImagePath) {
        TakeTypedImagePath();
        if (!generateButton->isEnabled())
            return;
    }
    std::unique_ptr<FileType> record;
    if (!context.loadRecord(signImagePath, record)) {
        generateButton->setEnabled(false);
        return;
    }
    QByteArray check;
    if (!context.openFile(inputEdit->text(), check, 0)) {
        context.error(QStringLiteral("Cannot open the input image file"));
        return;
    }
    if (!context.openFile(keyEdit->text(), check, 0)) {
        context.error(QStringLiteral("Cannot open EC private key"));
        keyEdit->clear();
        return;
    }
    // An encrypted key read without its pass phrase only fails to read; the
    // engineer is told what is missing instead.
    const bool encryptedKey = check.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") ||
                              check.contains("Proc-Type: 4,ENCRYPTED");
    check.clear();
    // The signed image or the public key would take the place of the key,
    // which nothing else holds, or of the image itself.
    RunFiles files;
    files.read(signImagePath, QStringLiteral("input image file"));
    files.read(keyEdit->text(), QStringLiteral("EC private key file"));
    files.written(publicKeyBinPath(keyEdit->text()), QStringLiteral("public key file"));
    files.written(outputEdit->text(), QStringLiteral("output SIGN file"));
    // So is a folder in the place of the signed image or of the public
    // key, or a folder of either that does not exist, before the image is
    // searched and signed. The inputs are read first: the public key's
    // folder is the key's, which a missing key would otherwise be told as.
    if (PageOutputs(context, files).refused())
        return;
    if (encryptedKey && passPhraseEdit->text().isEmpty()) {
        context.error(QStringLiteral("The EC private key ") + QFileInfo(keyEdit->text()).fileName() +
                      QStringLiteral(" is encrypted: enter its pass phrase in \"PEM pass phrase (Optional)\""));
        return;
    }
    // A pass phrase that does not open the key is told once, in words of
    // its own, instead of the engine's reading and signing failures.
    if (encryptedKey) {
        QByteArray phrase = passPhraseEdit->text().toLocal8Bit();
        const bool opens = Crypto::privateKeyOpens(keyEdit->text().toUtf8().constData(), phrase.constData());
        OPENSSL_cleanse(phrase.data(), static_cast<std::size_t>(phrase.size()));
        if (!opens) {
            context.error(QStringLiteral("The pass phrase does not open the EC private key ") +
                          QFileInfo(keyEdit->text()).fileName());
            return;
        }
    }
    std::uint32_t version = 0;
    if (!parseNumber(versionSpin->text(), version)) {
        context.error(QStringLiteral("Invalid Image version"));
        return;
    }
    if (version > 255) {
        context.error(QStringLiteral("Image version must be between 0 and 255"));
        return;
    }

    SignedImage job;
    job.setSigSize(0);
    job.setSigImgVer(version);
    job.setSigImgFooter();
    auto* image = dynamic_cast<FileData*>(record.get());
    FileData cut;
    FooterSearchBoxes boxes;
    if (!image || !GetNrvImgAndFooter(image, &job, &cut, boxes)) {
        context.error(QStringLiteral("failed to extract Image and footer for signature!"));
        return;
    }

    // The pass phrase exists outside its field only for the signing call.
    QByteArray passPhrase = passPhraseEdit->text().toLocal8Bit();
    const QByteArray keyPath = keyEdit->text().toUtf8();
    const bool signedImage = context.preparation.signECDSA(keyPath.constData(), &job, true,
                                                           passPhrase.isEmpty() ? nullptr : passPhrase.constData());
    OPENSSL_cleanse(passPhrase.data(), static_cast<std::size_t>(passPhrase.size()));
    passPhrase.clear();
    if (!signedImage) {
        context.error(QStringLiteral("occured when signing the binary image"));
        return;
    }

    const SegmentData& whole = image->segments.front();
    const QString outputPath = outputEdit->text();
    // The engine reports why an output cannot be written; the page says
    // that no signed image was made and goes on.
    if (whole.size == 0 ||
        !job.createSignedImage(outputPath, QByteArray::fromRawData(reinterpret_cast<const char*>(whole.data()),
                                                                   static_cast<int>(whole.size)))) {
        clearSignInfo();
        // Giving up the wait for another run's folder is the user's
        // choice, which the engine left to the page to tell.
        if (job.failedFile.isEmpty() || !context.toldGivenUp(QStringLiteral("SIGN image"), job.failedFile))
            context.error(QStringLiteral("Error occured when preparing an SIGN image"));
        return;
    }
    // The engine read the image back before it took the earlier one's
    // place: what it holds is known without reading it again.
    const qint64 writtenSize = static_cast<qint64>(whole.size) + job.signatureSize + job.footer.size();
    record.reset();
    fillOverview(signOverview, QFileInfo(outputPath).fileName(), QStringLiteral("sign"), sizeText(writtenSize),
                 kSignedRow);
    infoTabs->setCurrentIndex(2);
    context.success(QStringLiteral("signature successfully created"));
}
