// The container's side of the License page: the tool tips and signal
// connections it makes on the page's widgets, and its slots, each a call
// into the page.
#include "CentralWidget.h"

#include <QPushButton>

#include "pages/license/LicenseGeneration.h"

// Gives six of the page's buttons a tool tip and connects all seven to slots; the generate button
// gets a connection but no tip.
void CentralWidget::connectLicenseTab()
{
    // The page must already exist: every line below dereferences it without a check.
    LicenseGeneration* page = licenseGeneration;
    // Each pair is a widget and its tip text in UTF-8; the loop below applies them in turn.
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {page->licensePubKeyOpenButton, "Add a Public Key file.\nSupported formats are : bin"},
        {page->licenseFwKeyOpenButton, "Add a firmware key file.\nSupported formats are : bin"},
        {page->licenseNonceOpenButton, "Add a Nonce file.\nSupported formats are : bin"},
        {page->licenseSelectFolderButton, "Add the path of the license generation file.\nSupported formats are : bin"},
        {page->licenseFwKeyGenerateButton, "Generate a random Key File"},
        {page->licenseNonceGenerateButton, "Generate a random Nonce File"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    connect(page->licensePubKeyOpenButton, &QPushButton::clicked, this, &CentralWidget::OpenPubKeyFile);
    connect(page->licenseFwKeyOpenButton, &QPushButton::clicked, this, &CentralWidget::OpenLicenseFwKey);
    connect(page->licenseNonceOpenButton, &QPushButton::clicked, this, &CentralWidget::OpenLicenseoncefile);
    connect(page->licenseSelectFolderButton, &QPushButton::clicked, this, &CentralWidget::SetLicensePath);
    // The key and nonce generators share the slots GenerateEncryptionKey and GenerateNonceKey with
    // the ZVL page's generate buttons.
    connect(page->licenseFwKeyGenerateButton, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(page->licenseNonceGenerateButton, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    // The clicked signal drops the bool that generatecertif returns.
    connect(page->licenseGenerateButton, &QPushButton::clicked, this, &CentralWidget::generatecertif);
}

void CentralWidget::OpenPubKeyFile()
{
    licenseGeneration->OpenPubKeyFile();
}

void CentralWidget::OpenLicenseFwKey()
{
    licenseGeneration->OpenLicenseFwKey();
}

void CentralWidget::OpenLicenseoncefile()
{
    licenseGeneration->OpenLicenseoncefile();
}

void CentralWidget::SetLicensePath()
{
    licenseGeneration->SetLicensePath();
}

// Hands back the page's bool, so a direct caller, unlike the button, can read it.
bool CentralWidget::generatecertif()
{
    return licenseGeneration->generatecertif();
}
