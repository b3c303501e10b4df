// The container's side of the signing page: the connections of its
// widgets, and its slots, each a call into the page.
#include "CentralWidget.h"

#include <QLineEdit>
#include <QPushButton>

#include "pages/sign/SignPage.h"

void CentralWidget::connectSignTab()
{
    connect(signPage->inputOpen, &QPushButton::clicked, this, &CentralWidget::OpenSignDir);
    connect(signPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenSignKey);
    connect(signPage->outputFolderButton, &QPushButton::clicked, this, &CentralWidget::SignFolder);
    connect(signPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateSign);
    for (QLineEdit* field : {signPage->inputEdit, signPage->keyEdit, signPage->outputEdit})
        connect(field, &QLineEdit::textChanged, this, &CentralWidget::GenerateSignEnabled);
    // A typed path becomes the image to sign.
    connect(signPage->inputEdit, &QLineEdit::editingFinished, signPage, &SignPage::TakeTypedImagePath);
}

void CentralWidget::OpenSignDir()
{
    signPage->OpenSignDir();
}

void CentralWidget::OpenSignKey()
{
    signPage->OpenSignKey();
}

void CentralWidget::SignFolder()
{
    signPage->SignFolder();
}

void CentralWidget::GenerateSignEnabled()
{
    signPage->GenerateSignEnabled();
}

void CentralWidget::GenerateSign()
{
    signPage->GenerateSign();
}

void CentralWidget::DisplaySignInfo(QString path)
{
    signPage->DisplaySignInfo(path);
}
