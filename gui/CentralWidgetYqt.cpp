// The YQT page's tool tips, signal connections and slots on the container.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "CentralWidget.h"
#include "pages/yqt/YqtPage.h"

// Gives the page's fields and buttons their tool tips, then wires buttons, text changes and the
// device list to slots.
void CentralWidget::connectYqtTab()
{
    // An edit and its Open button share one tip, so hovering either shows the same size rule.
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {yqtPage->generateButton,
         "Generate a YQT file.\nThis button becomes enabled if all mandatory input fields are filled"},
        {yqtPage->outputEdit, "Output YQT file\nWrite the name with .yqt extension \n\"out\" is the default name"},
        {yqtPage->outputFolderButton, "Select the folder of the output YQT file"},
        {yqtPage->unlockEdit, "RMA Password unlock, hex value < 0x7FFF"},
        {yqtPage->relockEdit, "RMA Password relock, hex value < 0x7FFF"},
        {yqtPage->keyEdit, "Select an encryption key file.\nbinary file with a size of 16 bytes"},
        {yqtPage->keyOpen, "Select an encryption key file.\nbinary file with a size of 16 bytes"},
        {yqtPage->nonceEdit, "Select a nonce file.\nbinary file with a size of 16 bytes"},
        {yqtPage->nonceOpen, "Select a nonce file.\nbinary file with a size of 16 bytes"},
        {yqtPage->oemEdit, "Select an OEM public key.\nPEM file with a size of 178 bytes"},
        {yqtPage->oemOpen, "Select an OEM public key.\nPEM file with a size of 178 bytes"},
        {yqtPage->secretsEdit, "Select a secrets blob file.\nbinary file with a size of 148 bytes"},
        {yqtPage->secretsOpen, "Select a secrets blob file.\nbinary file with a size of 148 bytes"},
        {yqtPage->keyGenerate, "Choose directory to save the generated key file\nbinary file with a size of 16 bytes"},
        {yqtPage->nonceGenerate,
         "Choose directory to save the generated nonce file\nbinary file with a size of 16 bytes"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    // The key and nonce "Open" are the KPV page's: they fill the key or
    // nonce fields of every page that shares them.
    connect(yqtPage->secretsOpen, &QPushButton::clicked, this, &CentralWidget::OpenBobDir);
    connect(yqtPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvKey);
    connect(yqtPage->oemOpen, &QPushButton::clicked, this, &CentralWidget::OpenYqtPukKey);
    connect(yqtPage->nonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenKpvNonce);
    connect(yqtPage->outputFolderButton, &QPushButton::clicked, this, &CentralWidget::YqtFolder);
    connect(yqtPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateYqt);
    // The secrets button is connected twice; Qt calls the slots in connection order, so OpenBobDir
    // runs before GenerateYqtEnabled rechecks the form.
    connect(yqtPage->secretsOpen, &QPushButton::clicked, this, &CentralWidget::GenerateYqtEnabled);
    // Four edits recheck the button on each text change; the secrets field is not among them and
    // is rechecked through the secrets button instead.
    for (QLineEdit* edit : {yqtPage->keyEdit, yqtPage->oemEdit, yqtPage->nonceEdit, yqtPage->outputEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateYqtEnabled);
    // The two generate buttons lead to directory choosers on the page.
    connect(yqtPage->nonceGenerate, &QPushButton::clicked, this, &CentralWidget::chooseYqtNonceDirectory);
    connect(yqtPage->keyGenerate, &QPushButton::clicked, this, &CentralWidget::chooseYqtKeyDirectory);
    // QOverload<int> picks the int form of currentIndexChanged. Using the combo box as context
    // ties the connection to its life: it ends when the box is destroyed.
    connect(yqtPage->deviceCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), yqtPage->deviceCombo,
            [this](int index) { changeYqtElements(index); });
}

// Each method from here down forwards to the YQT page, so yqtPage must exist before any of them is
// called.
void CentralWidget::changeYqtElements(int index) { yqtPage->changeYqtElements(index); }
void CentralWidget::OpenYqtPukKey() { yqtPage->OpenYqtPukKey(); }
void CentralWidget::OpenBobDir() { yqtPage->OpenBobDir(); }
void CentralWidget::DisplayBlobInfo(QString path) { yqtPage->DisplayBlobInfo(path); }
void CentralWidget::YqtFolder() { yqtPage->YqtFolder(); }
void CentralWidget::GenerateYqtEnabled() { yqtPage->GenerateYqtEnabled(); }
void CentralWidget::chooseYqtKeyDirectory() { yqtPage->chooseYqtKeyDirectory(); }
void CentralWidget::chooseYqtNonceDirectory() { yqtPage->chooseYqtNonceDirectory(); }
void CentralWidget::generateKeyYQT() { yqtPage->generateKeyYQT(); }
void CentralWidget::generateNonceYQT() { yqtPage->generateNonceYQT(); }
void CentralWidget::GenerateYqt() { yqtPage->GenerateYqt(); }
