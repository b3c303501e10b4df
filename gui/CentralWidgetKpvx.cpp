// The container's side of the KPVx page: the tool tips and signal connections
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
#include "pages/kpvx/KpvxPage.h"

// Wires the KPVx page. Only the two generate buttons get tool tips here.
void CentralWidget::connectKpvxTab()
{
    kpvxPage->keyGenerate->setToolTip(QStringLiteral("Generate a random Key File"));
    kpvxPage->nonceGenerate->setToolTip(QStringLiteral("Generate a random Nonce File"));

    // Both slots receive the newly selected range of the internal list.
    connect(kpvxPage->internalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirmIxInfo);
    connect(kpvxPage->internalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmIxEnabled);
    // These are the same generator slots as on the KPV page, so both pages create key and nonce
    // files the same way.
    connect(kpvxPage->keyGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(kpvxPage->nonceGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    connect(kpvxPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvKey);
    connect(kpvxPage->nonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvNonce);
    connect(kpvxPage->obOpen, &QPushButton::clicked, this, &CentralWidget::OpenOb);
    connect(kpvxPage->keyAreaOpen, &QPushButton::clicked, this, &CentralWidget::OpenAreaK);
    // Adding is connected before the Generate re-check, and slots run in connection order.
    connect(kpvxPage->externalAdd, &QPushButton::clicked, this, &CentralWidget::AddVFirmEx);
    connect(kpvxPage->externalAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxPage->externalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::DisplayFirmExInfo);
    connect(kpvxPage->externalList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CentralWidget::RemoveFirmExEnabled);
    // Removal likewise runs before the Generate re-check.
    connect(kpvxPage->externalRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmEx);
    connect(kpvxPage->externalRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxPage->outputFolderButton, &QPushButton::clicked, this, &CentralWidget::KpvxFolder);
    connect(kpvxPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateKpvx);
    // All five fields re-check Generate on every text change, including a programmatic clear.
    for (QLineEdit* edit : {kpvxPage->obEdit, kpvxPage->keyAreaEdit, kpvxPage->keyEdit, kpvxPage->nonceEdit, kpvxPage->outputEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateKpvxEnabled);
    connect(kpvxPage->internalRemove, &QPushButton::clicked, this, &CentralWidget::RemoveFirmIx);
    connect(kpvxPage->internalRemove, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    // The internal list follows the same add-then-check order as the external one.
    connect(kpvxPage->internalAdd, &QPushButton::clicked, this, &CentralWidget::AddFirmIx);
    connect(kpvxPage->internalAdd, &QPushButton::clicked, this, &CentralWidget::GenerateKpvxEnabled);
    // The viewer's browse button opens an existing .kpvx package.
    connect(kpvxPage->viewer->browse, &QPushButton::clicked, this, &CentralWidget::OpenKpvxFile);
    // QOverload selects the int signal, and the lambda calls the page directly with no container
    // slot in between.
    connect(kpvxPage->mcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), kpvxPage->mcuCombo,
            [this](int index) { kpvxPage->changeKpvxElements(index); });
}

void CentralWidget::OpenKpvxFile()
{
    kpvxPage->OpenKpvxFile();
}

void CentralWidget::AddFirmIx()
{
    kpvxPage->AddFirmIx();
}

void CentralWidget::RemoveFirmIx()
{
    kpvxPage->RemoveFirmIx();
}

// Receives only the selected range; the deselected range is dropped.
void CentralWidget::DisplayFirmIxInfo(const QItemSelection& selection)
{
    kpvxPage->DisplayFirmIxInfo(selection);
}

void CentralWidget::RemoveFirmIxEnabled(const QItemSelection& selection)
{
    kpvxPage->RemoveFirmIxEnabled(selection);
}

void CentralWidget::AddVFirmEx()
{
    kpvxPage->AddVFirmEx();
}

void CentralWidget::RemoveFirmEx()
{
    kpvxPage->RemoveFirmEx();
}

void CentralWidget::DisplayFirmExInfo(const QItemSelection& selection)
{
    kpvxPage->DisplayFirmExInfo(selection);
}

void CentralWidget::RemoveFirmExEnabled(const QItemSelection& selection)
{
    kpvxPage->RemoveFirmExEnabled(selection);
}

void CentralWidget::OpenAreaK()
{
    kpvxPage->OpenAreaK();
}

void CentralWidget::KpvxFolder()
{
    kpvxPage->KpvxFolder();
}

void CentralWidget::GenerateKpvx()
{
    kpvxPage->GenerateKpvx();
}

// Takes no arguments, so the clicked flag and the new text of its senders are dropped.
void CentralWidget::GenerateKpvxEnabled()
{
    kpvxPage->GenerateKpvxEnabled();
}

// Takes the addresses by value and passes the same list to the page.
void CentralWidget::ParseSavedFirmwIx(QList<QVariant> addresses)
{
    kpvxPage->ParseSavedFirmwIx(addresses);
}

// The four lists are passed on unchanged and in the same order.
void CentralWidget::ParseSavedFirmwEx(QList<QVariant> addresses, QList<QVariant> numbers, QList<QVariant> modes, QList<QVariant> keyAddresses)
{
    kpvxPage->ParseSavedFirmwEx(addresses, numbers, modes, keyAddresses);
}
