/*
 * Lays out the license page, a form for the license type, public key, firmware key, nonce and
 * image version next to an information tab that holds the output path, and builds a license by
 * running an external generator program. The constructor builds the widgets first and then hands
 * the key and nonce fields to the shared key and nonce generation. The Open methods fill an input
 * field from a file chooser. Choosing the output path sets whether "Generate License" is enabled.
 * generatecertif checks the output path through PageOutputs, runs the tool through licenseRunner
 * and logs the result.
 */
#include "LicenseGeneration.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "DisplayMng.h"
#include "pages/PageContext.h"
#include "pages/PageOutputs.h"
#include "pages/PageWidgets.h"

LicenseGeneration::LicenseGeneration(PageContext& context, QWidget* parent)
    : QWidget(parent), licenseRunner(new PrepLicenseGenerator), context(context)
{
    // This must run before addKeyNonceTarget, because it creates licenseFwKeyEdit and
    // licenseNonceEdit; if the order were swapped, the target would receive null field pointers.
    InitLicenseGeneratorTab();
    // The key and nonce "Generate" buttons write files of this page's names
    // into its two fields.
    context.addKeyNonceTarget({this, QStringLiteral("licenseGeneratedKey.bin"),
                               QStringLiteral("licenseGeneratedNonce.bin"), licenseFwKeyEdit,
                               licenseNonceEdit});
}

LicenseGeneration::~LicenseGeneration() = default;

QString LicenseGeneration::toolPath()
{
    // The tool is found relative to the folder of the running program rather than the working
    // directory, so the page finds it wherever it is started from.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Utilities/Windows/LicenseGenerator.exe");
}

void LicenseGeneration::InitLicenseGeneratorTab()
{
    using PageWidgets::separatorLine;

    licenseTypeCombo = new QComboBox;
    licenseTypeCombo->setFixedWidth(100);
    // generatecertif passes the selected text in lower case as the license type, so "KPV" reaches
    // the tool as "kpv".
    licenseTypeCombo->addItems({QStringLiteral("GDX"), QStringLiteral("KPV"), QStringLiteral("ZVL"),
                                QStringLiteral("YQT")});
    licensePubKeyEdit = new QLineEdit;
    licensePubKeyOpenButton = new QPushButton(QStringLiteral("Open"));
    licenseFwKeyEdit = new QLineEdit;
    licenseFwKeyOpenButton = new QPushButton(QStringLiteral("Open"));
    licenseFwKeyGenerateButton = new QPushButton(QStringLiteral("Generate"));
    licenseNonceEdit = new QLineEdit;
    licenseNonceOpenButton = new QPushButton(QStringLiteral("Open"));
    licenseNonceGenerateButton = new QPushButton(QStringLiteral("Generate"));
    licenseVersionSpin = new QSpinBox;
    // The value goes to the tool as decimal text, so 7 is passed as "7".
    licenseVersionSpin->setRange(0, 255);
    licenseVersionSpin->setValue(0);

    auto* inputGroup = new QGroupBox;
    inputGroup->setObjectName(QStringLiteral("inputGr"));
    auto* input = new QVBoxLayout(inputGroup);
    const auto valueRow = [](QWidget* widget) {
        auto* row = new QHBoxLayout;
        row->addWidget(widget);
        row->addStretch();
        return row;
    };
    // A null generate button leaves the row with only the edit and its Open button, as in the
    // public key and output rows.
    const auto fileRow = [](QLineEdit* edit, QPushButton* open, QPushButton* generate) {
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(open);
        if (generate)
            row->addWidget(generate);
        return row;
    };
    input->addWidget(new QLabel(QStringLiteral("License Type")));
    input->addLayout(valueRow(licenseTypeCombo));
    input->addWidget(separatorLine());
    input->addWidget(new QLabel(QStringLiteral("Public Key file")));
    input->addLayout(fileRow(licensePubKeyEdit, licensePubKeyOpenButton, nullptr));
    input->addWidget(separatorLine());
    input->addWidget(new QLabel(QStringLiteral("Firmware Encryption Symetric Key")));
    input->addLayout(fileRow(licenseFwKeyEdit, licenseFwKeyOpenButton, licenseFwKeyGenerateButton));
    input->addWidget(separatorLine());
    input->addWidget(new QLabel(QStringLiteral("Nonce file")));
    input->addLayout(fileRow(licenseNonceEdit, licenseNonceOpenButton, licenseNonceGenerateButton));
    input->addWidget(separatorLine());
    input->addWidget(new QLabel(QStringLiteral("Image version")));
    input->addLayout(valueRow(licenseVersionSpin));
    input->addWidget(separatorLine());

    // The information tab: an overview of the license file, left empty,
    // and the output file below it.
    licenseInfoTable = new QTableWidget(3, 1);
    // Three fixed rows with one column; the table is read-only, and nothing in this file fills it.
    licenseInfoTable->setVerticalHeaderLabels(
        {QStringLiteral("File name"), QStringLiteral("Type"), QStringLiteral("Size")});
    licenseInfoTable->horizontalHeader()->hide();
    licenseInfoTable->horizontalHeader()->setStretchLastSection(true);
    licenseInfoTable->verticalHeader()->setMinimumWidth(120);
    licenseInfoTable->setAlternatingRowColors(true);
    licenseInfoTable->setMaximumHeight(150);
    licenseInfoTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    licenseOutputEdit = new QLineEdit;
    licenseSelectFolderButton = PageWidgets::folderButton(QStringLiteral("Select folder"));

    auto* infoTab = new QWidget;
    infoTab->setObjectName(QStringLiteral("InfoTab"));
    auto* info = new QVBoxLayout(infoTab);
    info->addWidget(new QWidget);
    info->addWidget(new QLabel(QStringLiteral("Overview")));
    info->addWidget(licenseInfoTable);
    info->addWidget(separatorLine());
    info->addStretch();
    info->addWidget(new QLabel(QStringLiteral("Output License file")));
    info->addLayout(fileRow(licenseOutputEdit, licenseSelectFolderButton, nullptr));
    info->addWidget(separatorLine());
    info->addStretch();
    info->addStretch();

    QGroupBox* infoGroup = PageWidgets::infoGroup(licenseInfoTabs);
    licenseInfoTabs->addTab(infoTab, QStringLiteral("License information"));

    licenseGenerateButton = PageWidgets::generateButton(licenseGenerateBox, QStringLiteral("Generate License"));

    auto* groups = new QHBoxLayout;
    groups->addWidget(inputGroup);
    groups->addWidget(infoGroup);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 2, 2, 4);
    page->addLayout(groups);
    page->addWidget(licenseGenerateBox);
}

void LicenseGeneration::chooseInput(QLineEdit* edit)
{
    // Only .bin files are offered, and a cancelled dialog returns an empty path, which leaves the
    // field as it was.
    const QString path = context.chooseFile(QStringLiteral("Binary files (*.bin)"));
    if (!path.isEmpty())
        edit->setText(path);
}

void LicenseGeneration::OpenPubKeyFile()
{
    chooseInput(licensePubKeyEdit);
}

void LicenseGeneration::OpenLicenseFwKey()
{
    chooseInput(licenseFwKeyEdit);
}

void LicenseGeneration::OpenLicenseoncefile()
{
    chooseInput(licenseNonceEdit);
}

void LicenseGeneration::SetLicensePath()
{
    // The dialog suggests License_V0.bin; a cancel returns before the button state is touched.
    const QString path = context.chooseOutputFile(QStringLiteral("License_V0.bin"));
    if (path.isEmpty())
        return;
    licenseOutputEdit->setText(path);
    // The button is enabled only when the output, firmware key, public key and nonce fields are
    // all non-empty. This check runs only when a path is chosen here, so clearing an input later
    // does not disable the button in this method.
    licenseGenerateButton->setEnabled(!licenseOutputEdit->text().isEmpty() && !licenseFwKeyEdit->text().isEmpty()
                                      && !licensePubKeyEdit->text().isEmpty()
                                      && !licenseNonceEdit->text().isEmpty());
}

bool LicenseGeneration::generatecertif()
{
    QString tool = toolPath();
    // The combo text in lower case is the type argument of the tool.
    QString type = licenseTypeCombo->currentText().toLower();
    QString publicKey = licensePubKeyEdit->text();
    QString firmwareKey = licenseFwKeyEdit->text();
    QString nonce = licenseNonceEdit->text();
    QString version = QString::number(licenseVersionSpin->value());
    QString licenseFile = licenseOutputEdit->text();
    // A license that would replace an input, a folder in its place or a
    // folder of it that does not exist is told before the generator runs.
    if (PageOutputs(context, PrepLicenseGenerator::runFiles(publicKey, firmwareKey, nonce, licenseFile)).refused())
        return false;
    // The runner fills this buffer with the generator's own text. Only the failure branch logs it.
    QByteArray output;
    const bool generated = licenseRunner->generatelicense(type, publicKey, firmwareKey, version, nonce, tool,
                                                          licenseFile, output);
    // The generator's words are shown as they are: they go in as the
    // argument of the message, never as its format.
    const int end = output.indexOf('\0');
    // When the buffer has no NUL byte, all of it is kept; otherwise only the part before the first
    // NUL is kept, so "bad key\0xyz" is logged as "bad key".
    const QByteArray text = end < 0 ? output : output.left(end);
    // On success a fixed message is logged, and the tool's output is not shown.
    if (generated)
        DisplayMng::getInstance()->logMessage(Detail, L"License file generated successfully !!");
    else
        DisplayMng::getInstance()->logMessage(Error, L"%s", text.constData());
    // The caller gets the generator's own result; a refusal by PageOutputs has already returned
    // false before the tool runs.
    return generated;
}
