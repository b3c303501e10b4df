// The container's side of the KPV page: the tool tips and signal connections
// it makes on the page's widgets, and its slots, each a call into the page.
#include "CentralWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>

#include "pages/PackageViewer.h"
#include "pages/kpv/KpvPage.h"

// Sets the KPV page's tool tips and wires its widgets to this container's slots. Each connect adds
// a further connection, so calling this twice would run every slot twice per signal.
void CentralWidget::connectKpvTab()
{
    // Each pair is a widget and its tool-tip text. The texts are plain literals, turned into
    // QString by UTF-8 decoding in the loop below.
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {kpvPage->firmwareAdd, "Add a firmware file.\nSupported formats are : bin hex srec elf axf o so out"},
        {kpvPage->firmwareRemove, "Remove the selected firmware file"},
        {kpvPage->ulkAdd, "Add a ULKey file.\nSupported formats are : bin"},
        {kpvPage->ulkRemove, "Remove the selected ULKey file"},
        {kpvPage->keyEdit, "Select an encryption key file.\nbin file with a size of 16 bytes"},
        {kpvPage->keyOpen, "Select an encryption key file.\nA bin file with a size of 16 bytes"},
        {kpvPage->keyGenerate, "Generate a random Key File"},
        {kpvPage->nonceEdit, "Select a nonce file.\nA bin file with a size of 12 bytes"},
        {kpvPage->nonceOpen, "Select a nonce file.\nbin file with a size of 12 bytes"},
        {kpvPage->nonceGenerate, "Generate a random Nonce File"},
        {kpvPage->obEdit, "Select an Option bytes configuration file.\ncsv file"},
        {kpvPage->obOpen, "Select an Option bytes configuration file.\ncsv file"},
        {kpvPage->zvlAdd, "Add an ZVL file"},
        {kpvPage->zvlRemove, "Remove the selected ZVL file"},
        {kpvPage->versionSpin, "Image version between 0 and 255"},
        {kpvPage->ramEdit, "maximum RAM size available for a multi-image KPV"},
        {kpvPage->tokenEdit, "Address of the continuation token for a multi-image KPV"},
        {kpvPage->outputEdit, "Output KPV file"},
        {kpvPage->outputFolderButton, "Select the folder of the output KPV file"},
        {kpvPage->generateButton,
         "Generate a KPV file.\nThis button becomes enabled if all mandatory input fields are filled"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    // Two slots on one clicked signal run in connection order. The firmware list is therefore
    // updated before GenerateKpvEnabled re-checks whether Generate may be enabled.
    connect(kpvPage->firmwareAdd, &QPushButton::clicked, this, &CentralWidget::AddFirmwares);
    connect(kpvPage->firmwareAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvEnabled);
    // selectionChanged carries both the selected and the deselected ranges. These one-argument
    // slots receive only the newly selected range.
    connect(kpvPage->firmwareList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirInfo);
    // The same selection change also decides whether the remove button is usable, so the info
    // display and the button state follow the list together.
    connect(kpvPage->firmwareList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmwareEnabled);
    // Removal is connected first so that the Generate check which follows sees the shortened list.
    connect(kpvPage->firmwareRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmware);
    connect(kpvPage->firmwareRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvEnabled);
    // ULKey adding and removing are wired without a Generate re-check after them.
    connect(kpvPage->ulkAdd, &QPushButton::clicked, this, &CentralWidget::AddYGMULKeys);
    connect(kpvPage->ulkList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayULKeyfileInfo);
    connect(kpvPage->ulkList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveYGMULKeysEnabled);
    connect(kpvPage->ulkRemove, &QPushButton::clicked, this, &CentralWidget::RemoveYGMULKeys);
    connect(kpvPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvKey);
    connect(kpvPage->nonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvNonce);
    connect(kpvPage->obOpen, &QPushButton::clicked, this, &CentralWidget::OpenOb);
    // ZVL modules follow the firmware pattern of add, show info, enable remove and remove, but
    // with no Generate re-check.
    connect(kpvPage->zvlAdd, &QPushButton::clicked, this, &CentralWidget::AddZvls);
    connect(kpvPage->zvlList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayZvlInfo);
    connect(kpvPage->zvlList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveZvlEnabled);
    connect(kpvPage->zvlRemove, &QPushButton::clicked, this, &CentralWidget::RemoveZvl);
    connect(kpvPage->outputFolderButton, &QPushButton::clicked, this, &CentralWidget::KpvFolder);
    connect(kpvPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateKpv);
    // Editing the key, nonce or output path re-checks the Generate button on every change.
    // textChanged also fires for a programmatic setText or clear.
    for (QLineEdit* edit : {kpvPage->keyEdit, kpvPage->nonceEdit, kpvPage->outputEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateKpvEnabled);
    // The package viewer's browse button opens an existing package for display.
    connect(kpvPage->viewer->browse, &QPushButton::clicked, this, &CentralWidget::OpenKpvFile);
    // Key and nonce generation are container slots, and the KPVx page connects to them too.
    connect(kpvPage->keyGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(kpvPage->nonceGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    connect(kpvPage->skpvOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvSkpv);
    // QOverload selects the int form of currentIndexChanged. Passing the combo as context ends the
    // connection when the combo is destroyed.
    connect(kpvPage->mcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), kpvPage->mcuCombo,
            [this](int index) { changeKpvElements(index); });
}

// Reached through the combo connection above. The index is passed on unchanged.
void CentralWidget::changeKpvElements(int index)
{
    kpvPage->changeKpvElements(index);
}

void CentralWidget::AddFirmwares()
{
    kpvPage->AddFirmwares();
}

void CentralWidget::RemoveFirmware()
{
    kpvPage->RemoveFirmware();
}

// Takes the saved addresses by value and hands the same list to the page.
void CentralWidget::ParseSavedFirmwares(QList<QVariant> addresses)
{
    kpvPage->ParseSavedFirmwares(addresses);
}

void CentralWidget::AddZvls()
{
    kpvPage->AddZvls();
}

void CentralWidget::ParseZvls()
{
    kpvPage->ParseZvls();
}

void CentralWidget::RemoveZvl()
{
    kpvPage->RemoveZvl();
}

void CentralWidget::AddYGMULKeys()
{
    kpvPage->AddYGMULKeys();
}

void CentralWidget::RemoveYGMULKeys()
{
    kpvPage->RemoveYGMULKeys();
}

// Receives only the selected range from selectionChanged. The deselected range is not passed on.
void CentralWidget::DisplayFirInfo(const QItemSelection& selection)
{
    kpvPage->DisplayFirInfo(selection);
}

void CentralWidget::DisplayZvlInfo(const QItemSelection& selection)
{
    kpvPage->DisplayZvlInfo(selection);
}

void CentralWidget::DisplayULKeyfileInfo(const QItemSelection& selection)
{
    kpvPage->DisplayULKeyfileInfo(selection);
}

// Called with the same selected range as DisplayFirInfo on every selection change of the firmware
// list.
void CentralWidget::RemoveFirmwareEnabled(const QItemSelection& selection)
{
    kpvPage->RemoveFirmwareEnabled(selection);
}

void CentralWidget::RemoveZvlEnabled(const QItemSelection& selection)
{
    kpvPage->RemoveZvlEnabled(selection);
}

void CentralWidget::RemoveYGMULKeysEnabled(const QItemSelection& selection)
{
    kpvPage->RemoveYGMULKeysEnabled(selection);
}

void CentralWidget::OpenKpvKey()
{
    kpvPage->OpenKpvKey();
}

void CentralWidget::OpenKpvNonce()
{
    kpvPage->OpenKpvNonce();
}

void CentralWidget::OpenOb()
{
    kpvPage->OpenOb();
}

void CentralWidget::OpenKpvSkpv()
{
    kpvPage->OpenKpvSkpv();
}

void CentralWidget::KpvFolder()
{
    kpvPage->KpvFolder();
}

// Reached from button clicks and text edits alike. The clicked flag and the new text are dropped
// because the slot takes no arguments.
void CentralWidget::GenerateKpvEnabled()
{
    kpvPage->GenerateKpvEnabled();
}

void CentralWidget::GenerateKpv()
{
    kpvPage->GenerateKpv();
}

void CentralWidget::OpenKpvFile()
{
    kpvPage->OpenKpvFile();
}
