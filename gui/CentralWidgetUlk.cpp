// The ULkey page's slots on the container, which hand the page's form to
// the library's ULK key-file writer.
#include "CentralWidget.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "DisplayMng.h"
#include "UlkKeyFileWriter.h"
#include "Ulkey.h"
#include "pages/ulk/UlkPage.h"

void CentralWidget::connectULkeyTab()
{
    connect(ulkeyPage->openButton, &QPushButton::clicked, this, &CentralWidget::OpenULkeyKey);
    connect(ulkeyPage->generateButton, &QPushButton::clicked, this, QOverload<>::of(&CentralWidget::generateULkey));
    connect(ulkeyPage->selectPathButton, &QPushButton::clicked, this, &CentralWidget::OpenDirectory);
}

void CentralWidget::OpenULkeyKey()
{
    ulkeyPage->openTemplate(launchMode != 0 ? QString::fromStdString(templatePath) : QString());
}

void CentralWidget::OpenDirectory()
{
    ulkeyPage->chooseOutputFolder();
}

void CentralWidget::generateULkey()
{
    generateULkey(nullptr);
}

bool CentralWidget::generateULkey(Ulkey* ulkey)
{
    Ulkey* key = templateUlkey ? templateUlkey.get() : ulkey;
    UlkKeyFileWriter writer(process, ulkOutputFolder);
    // Outputs that no write could take are told before the busy box, as
    // every page tells them, without it.
    if (key && writer.refusesOutputs(*key, ulkeyPage))
        return false;
    // Shown over the pages while the writer works; a container built
    // without pages (mode 0) shows none.
    std::unique_ptr<QMessageBox> busy;
    if (mainTabWidget) {
        busy = std::make_unique<QMessageBox>(this);
        busy->setWindowTitle(QStringLiteral("Operation in progress, please wait ..."));
        busy->setWindowModality(Qt::NonModal);
        busy->setFixedHeight(10);
        busy->setFixedWidth(350);
        busy->show();
    }
    if (!key) {
        DisplayMng::getInstance()->logMessage(Error, L"Upload a valid input XML File");
        return false;
    }
    return writer.write(*key, ulkeyPage);
}

bool CentralWidget::generatePassword(const QString& text, int width, int minWidth)
{
    Ulkey checker;
    return UlkKeyFileWriter::writePasswordFile(checker, ulkOutputFolder, text, width, minWidth);
}

void CentralWidget::directoryUpdate(QString& path, const QString& key)
{
    pageContext.directoryUpdate(path, key);
}
