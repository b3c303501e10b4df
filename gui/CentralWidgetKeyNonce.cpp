// The "Generate" buttons beside the key and nonce fields of the pages: a
// fresh key or nonce file of the page's own name in a chosen folder.
#include "CentralWidget.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>

void CentralWidget::addKeyNonceTarget(const KeyNonceTarget& target)
{
    keyNonceTargets.append(target);
}

void CentralWidget::GenerateEncryptionKey()
{
    generateKeyNonceFile(true);
}

void CentralWidget::GenerateNonceKey()
{
    generateKeyNonceFile(false);
}

void CentralWidget::generateKeyNonceFile(bool key)
{
    QWidget* page = mainTabWidget->currentWidget();
    outputFolder = QFileDialog::getExistingDirectory(page, QStringLiteral("Select folder"), outputFolder,
                                                     QFileDialog::ShowDirsOnly);
    if (outputFolder.isEmpty())
        return;
    const KeyNonceTarget* target = nullptr;
    for (const KeyNonceTarget& candidate : keyNonceTargets) {
        if (candidate.page == page) {
            target = &candidate;
            break;
        }
    }
    if (!target)
        return;
    // The folder memory becomes the new file's path, so the next dialog
    // starts there.
    outputFolder += QLatin1Char('/') + (key ? target->keyFileName : target->nonceFileName);
    QLineEdit* field = key ? target->keyField : target->nonceField;
    field->setText(outputFolder);
    QString path = field->text();
    // Key files hold 15 characters and a newline, nonce files 11 and one.
    if (preparation.AesKeyNonceGeneration(path, key ? 15 : 11)) {
        QMessageBox::information(this, QStringLiteral("Success"),
                                 key ? QStringLiteral("Encryption Key file successfully created")
                                     : QStringLiteral("Nonce file successfully created"),
                                 QMessageBox::Ok);
    } else {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              key ? QStringLiteral("Encryption Key Generation Failed !!")
                                  : QStringLiteral("Nonce File Generation Failed !!"),
                              QMessageBox::Ok);
    }
}
