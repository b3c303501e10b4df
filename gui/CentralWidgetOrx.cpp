// The container's side of the ORX page: building it on demand, and its
// slots, each a call into the page. No page set shows the page and the
// container connects none of these slots itself.
#include "CentralWidget.h"

#include "pages/orx/OrxPage.h"

void CentralWidget::InitOrxTab()
{
    if (!orxPage)
        orxPage = new OrxPage(pageContext, this);
}

void CentralWidget::OpenOrxFirmware()
{
    orxPage->OpenOrxFirmware();
}

void CentralWidget::ParseOrxFirmware()
{
    orxPage->ParseOrxFirmware();
}

void CentralWidget::OpenOrxKey()
{
    orxPage->OpenOrxKey();
}

void CentralWidget::OpenOrxNonce()
{
    orxPage->OpenOrxNonce();
}

void CentralWidget::OrxFolder()
{
    orxPage->OrxFolder();
}

void CentralWidget::EncryptedFirmFolder()
{
    orxPage->EncryptedFirmFolder();
}

void CentralWidget::GenerateOrxEnabled()
{
    orxPage->GenerateOrxEnabled();
}

void CentralWidget::GenerateOrx()
{
    orxPage->GenerateOrx();
}
