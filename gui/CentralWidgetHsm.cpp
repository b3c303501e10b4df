// The container's side of the HSM page: its tool tips and connections, and
// its slots, each a call into the page.
#include "CentralWidget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "pages/hsm/HsmPage.h"

// Called once by the constructor, only when the pages were built, so `hsmPage` is valid here; it
// sets the tool tips, then connects each button and watched field to the slots below.
void CentralWidget::connectHsmTab()
{
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {hsmPage->keyEdit, "Select an encryption key file.\nbin file with a size of 16 bytes"},
        {hsmPage->keyOpen, "Select an encryption key file.\nA bin file with a size of 16 bytes"},
        {hsmPage->identifierEdit, "HSM firmware identifier"},
        {hsmPage->nonceEdit, "Select a nonce file.\nA bin file with a size of 12/16 bytes"},
        {hsmPage->nonceOpen, "Select a nonce file.\nbin file with a size of 12/16 bytes"},
        {hsmPage->persoEdit,
         "Select a personalization data file.\nA bin file with a size of 108 bytes.\nAvailable only for HSMv2"},
        {hsmPage->persoOpen,
         "Select a personalization data file.\nbin file with a size of 108 bytes.\nAvailable only for HSMv2"},
        {hsmPage->maximumSpin, "Maximum number of images to program"},
        {hsmPage->programButton, "Program the HSM card with the selected information"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    connect(hsmPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenHSMKey);
    connect(hsmPage->nonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenHSMNonce);
    connect(hsmPage->persoOpen, &QPushButton::clicked, this, &CentralWidget::OpenHSMPersoData);
    connect(hsmPage->programButton, &QPushButton::clicked, this, &CentralWidget::ProgramHSM);
    // Typing in the identifier, key or nonce field re-runs the page's check of the "Program"
    // button, which the constructor left disabled; the personalization field and the maximum spin
    // box do not trigger it.
    for (QLineEdit* edit : {hsmPage->identifierEdit, hsmPage->keyEdit, hsmPage->nonceEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::ProgramHSMEnabled);
    connect(hsmPage->refreshButton, &QPushButton::clicked, this, &CentralWidget::readHSMInfo);
    connect(hsmPage->clearButton, &QPushButton::clicked, this, &CentralWidget::clearHSMinfo);
}

// Unlike the other HSM slots, this one checks `hsmPage`, so a container built without pages (mode
// 0) ignores the call.
void CentralWidget::setHsmMcuSelectComponent(bool mcu)
{
    if (hsmPage)
        hsmPage->setHsmMcuSelectComponent(mcu);
}

// This slot and the ones below call `hsmPage` without a null check, so they need a container built
// with pages.
void CentralWidget::OpenHSMKey()
{
    hsmPage->OpenHSMKey();
}

void CentralWidget::OpenHSMNonce()
{
    hsmPage->OpenHSMNonce();
}

void CentralWidget::OpenHSMPersoData()
{
    hsmPage->OpenHSMPersoData();
}

void CentralWidget::ProgramHSMEnabled()
{
    hsmPage->ProgramHSMEnabled();
}

void CentralWidget::readHSMInfo()
{
    hsmPage->readHSMInfo();
}

void CentralWidget::clearHSMinfo()
{
    hsmPage->clearHSMinfo();
}

void CentralWidget::ProgramHSM()
{
    hsmPage->ProgramHSM();
}
