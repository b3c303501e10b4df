// The container's side of the option-byte page: its connections and its
// slots, each a call into the page.
#include "CentralWidget.h"

#include <QComboBox>
#include <QPushButton>

#include "pages/kpvob/KpvObPage.h"

void CentralWidget::connectKpvObTab()
{
    connect(kpvObPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateKpvOb);
    connect(kpvObPage->uploadButton, &QPushButton::clicked, this, &CentralWidget::uploadKPVOB);
    connect(kpvObPage->browseButton, &QPushButton::clicked, this, &CentralWidget::kpvObFolder);
    connect(kpvObPage->mcuCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), kpvObPage->mcuCombo,
            [this](int index) { kpvObPage->changeMcu(index); });
}

void CentralWidget::GenerateKpvOb()
{
    kpvObPage->GenerateKpvOb();
}

void CentralWidget::uploadKPVOB()
{
    kpvObPage->uploadKPVOB();
}

void CentralWidget::kpvObFolder()
{
    kpvObPage->kpvObFolder();
}
