// The ZVL page's tool tips, signal connections and slots on the container.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "CentralWidget.h"
#include "pages/zvl/ZvlPage.h"

// Sets the ZVL page's tool tips and connects its edits and buttons; six edits also recheck whether
// Generate may be enabled.
void CentralWidget::connectZvlTab()
{
    // Key and nonce tips give different sizes: 16 bytes for the key, 12 for the nonce.
    const std::initializer_list<std::pair<QWidget*, const char*>> tips = {
        {zvlPage->keyEdit, "Select an encryption key file.\nbin file with a size of 16 bytes"},
        {zvlPage->keyOpen, "Select an encryption key file.\nA bin file with a size of 16 bytes"},
        {zvlPage->nonceEdit, "Select a nonce file.\nA bin file with a size of 12 bytes"},
        {zvlPage->nonceOpen, "Select a nonce file.\nbin file with a size of 12 bytes"},
        {zvlPage->elfEdit, "Select an ELF file.\nSupported ELF extensions are .elf .axf .o .so and .out"},
        {zvlPage->elfOpen, "Select an ELF file.\nSupported ELF extensions are .elf .axf .o .so and .out"},
        {zvlPage->svEdit, "Select a security version file.\nbin file with a size of 16 bytes"},
        {zvlPage->svOpen, "Select a security version file.\nbin file with a size of 16 bytes"},
        {zvlPage->outputEdit, "Output ZVL file"},
        {zvlPage->outputFolderButton, "Select the folder of the output ZVL file"},
        {zvlPage->clearEdit, "Output clear ELF file"},
        {zvlPage->clearFolderButton, "Select the folder of the output clear ELF file"},
        {zvlPage->generateButton,
         "Generate a ZVL file.\nThis button becomes enabled if all mandatory input fields are filled"}};
    for (const auto& tip : tips)
        tip.first->setToolTip(QString::fromUtf8(tip.second));

    // editingFinished fires on Return or when the field loses focus, so a typed ELF path is parsed
    // without the Open button.
    connect(zvlPage->elfEdit, &QLineEdit::editingFinished, this, &CentralWidget::ParseElf);
    connect(zvlPage->elfOpen, &QPushButton::clicked, this, &CentralWidget::OpenElf);
    connect(zvlPage->keyOpen, &QPushButton::clicked, this, &CentralWidget::OpenZvlKey);
    connect(zvlPage->nonceOpen, &QPushButton::clicked, this, &CentralWidget::OpenZvlNonce);
    connect(zvlPage->svOpen, &QPushButton::clicked, this, &CentralWidget::OpenZvlSv);
    // Key and nonce generation go to the same slots as the License page's generate buttons.
    connect(zvlPage->keyGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateEncryptionKey);
    connect(zvlPage->nonceGenerate, &QPushButton::clicked, this, &CentralWidget::GenerateNonceKey);
    connect(zvlPage->outputFolderButton, &QPushButton::clicked, this, &CentralWidget::ZvlFolder);
    connect(zvlPage->clearFolderButton, &QPushButton::clicked, this, &CentralWidget::ClearElfFolder);
    connect(zvlPage->generateButton, &QPushButton::clicked, this, &CentralWidget::GenerateZvl);
    // All six edits, including the clear ELF output, recheck the Generate button on every text
    // change.
    for (QLineEdit* edit : {zvlPage->elfEdit, zvlPage->keyEdit, zvlPage->nonceEdit, zvlPage->svEdit,
                            zvlPage->outputEdit, zvlPage->clearEdit})
        connect(edit, &QLineEdit::textChanged, this, &CentralWidget::GenerateZvlEnabled);
}

// These slots forward to the ZVL page; zvlPage must exist before any of them fires.
void CentralWidget::ParseElf() { zvlPage->ParseElf(); }
void CentralWidget::OpenElf() { zvlPage->OpenElf(); }
void CentralWidget::OpenZvlKey() { zvlPage->OpenZvlKey(); }
void CentralWidget::OpenZvlNonce() { zvlPage->OpenZvlNonce(); }
void CentralWidget::OpenZvlSv() { zvlPage->OpenZvlSv(); }
void CentralWidget::ZvlFolder() { zvlPage->ZvlFolder(); }
void CentralWidget::ClearElfFolder() { zvlPage->ClearElfFolder(); }
void CentralWidget::GenerateZvl() { zvlPage->GenerateZvl(); }
void CentralWidget::GenerateZvlEnabled() { zvlPage->GenerateZvlEnabled(); }
