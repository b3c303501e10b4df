/*
 * Builds a fixed-size settings dialog with three groups (padding byte, settings file, log file)
 * and a centred OK/Cancel row. The log checkbox turns the path field and folder button on and off
 * through LogEnabled. The folder button fills the path with "file.log" in the chosen folder. OK
 * hands the log path and flag to the DisplayMng singleton, then accepts. The padding and settings
 * choices are not read here; they stay in the public widgets for the caller.
 */
#include "SettingsDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DisplayMng.h"
#include "pages/PageWidgets.h"

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    // The folder dialog first opens in the executable's folder; afterwards folderPath holds
    // whatever the last dialog returned.
    folderPath = QCoreApplication::applicationDirPath();

    zeroButton = new QRadioButton(QStringLiteral("0x00"));
    ffButton = new QRadioButton(QStringLiteral("0xFF"));
    paddingGroup = new QGroupBox(QStringLiteral("Padding byte"));
    paddingGroup->setObjectName(QStringLiteral("paddingGr"));
    paddingGroup->setToolTip(
        QStringLiteral("The padding byte is used to fill gaps between close segments in a firmware file"));
    auto* padding = new QVBoxLayout(paddingGroup);
    padding->addWidget(zeroButton);
    padding->addWidget(ffButton);

    settingsCheck = new QCheckBox(QStringLiteral("Generate settings file"));
    settingsGroup = new QGroupBox(QStringLiteral("Settings file"));
    settingsGroup->setObjectName(QStringLiteral("settingsGr"));
    settingsGroup->setToolTip(QStringLiteral(
        "If this option is enabled a .ini file is generated in the executable folder to save the application state"));
    auto* settings = new QVBoxLayout(settingsGroup);
    settings->addWidget(settingsCheck);

    logCheck = new QCheckBox(QStringLiteral("Generate log file"));
    logPathEdit = new QLineEdit;
    folderButton = PageWidgets::folderButton(QStringLiteral("Select folder"));
    logGroup = new QGroupBox(QStringLiteral("Log file"));
    logGroup->setObjectName(QStringLiteral("logGr"));
    logGroup->setToolTip(QStringLiteral("If this option is enabled a log file is generated in the chosen path"));
    auto* log = new QVBoxLayout(logGroup);
    log->addWidget(logCheck);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(logPathEdit);
    pathRow->addWidget(folderButton);
    log->addLayout(pathRow);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(buttonBox);
    buttonRow->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paddingGroup);
    layout->addWidget(settingsGroup);
    layout->addWidget(logGroup);
    layout->addLayout(buttonRow);

    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(300, 320);
    // A new QCheckBox starts unchecked, so this call starts the path row disabled.
    LogEnabled();

    connect(folderButton, &QPushButton::clicked, this, &SettingsDialog::LogFolder);
    // stateChanged carries an int that LogEnabled does not take; Qt lets a slot take fewer
    // arguments than the signal.
    connect(logCheck, &QCheckBox::stateChanged, this, &SettingsDialog::LogEnabled);
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &SettingsDialog::SaveSettings);
    // Cancel closes the dialog without touching the message manager.
    connect(buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::close);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::LogEnabled()
{
    const bool enabled = logCheck->isChecked();
    logPathEdit->setEnabled(enabled);
    folderButton->setEnabled(enabled);
}

void SettingsDialog::LogFolder()
{
    folderPath = QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder"), folderPath,
                                                   QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string; the path field then keeps its earlier
    // text.
    if (folderPath.isEmpty())
        return;
    // For example, choosing "/home/u/logs" puts "/home/u/logs/file.log" in the field, which the
    // user can still edit.
    logPathEdit->setText(folderPath + QStringLiteral("/file.log"));
}

void SettingsDialog::SaveSettings()
{
    DisplayMng* manager = DisplayMng::getInstance();
    if (logCheck->isChecked()) {
        // The field's text is passed as it stands, whether it came from the folder dialog or was
        // typed.
        manager->initLogFile(logPathEdit->text());
        // Nothing returned by initLogFile is checked here before the flag is set.
        manager->logOpen = true;
    } else {
        manager->logOpen = false;
    }
    // Closes the dialog as Accepted, so a caller of exec() can then read the padding and settings
    // widgets.
    accept();
}
