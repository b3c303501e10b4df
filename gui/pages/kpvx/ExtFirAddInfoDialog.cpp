/*
 * Asks for the start address, region number, region mode and key address of one external firmware
 * file. The constructor lays out labelled fields in a grid, with OK disabled. OkEnabled re-checks
 * the start and key edits on every change. When OK is pressed, CheckInputValue converts the
 * entries into the public numeric members and accepts only when all three text conversions
 * succeed.
 */
#include "ExtFirAddInfoDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "pages/PageWidgets.h"

ExtFirAddInfoDialog::ExtFirAddInfoDialog(const QString& fileName, const QString& startAddress, QWidget* parent)
    : QDialog(parent)
{
    titleLabel = new QLabel(QStringLiteral("External firmware file: ") + fileName);
    startEdit = new QLineEdit;
    // Any text other than "-1" is a start that is already known, so it is shown but cannot be
    // edited.
    if (startAddress != QLatin1String("-1")) {
        startEdit->setText(startAddress);
        startEdit->setReadOnly(true);
    }
    regionNumberSpin = new QSpinBox;
    regionNumberSpin->setRange(0, 7);
    regionModeSpin = new QSpinBox;
    regionModeSpin->setRange(0, 3);
    keyEdit = new QLineEdit;
    // The trailing blanks line the fields up under the title.
    startLabel = new QLabel(QStringLiteral("Start address:   "));
    regionNumberLabel = new QLabel(QStringLiteral("Region number:"));
    regionModeLabel = new QLabel(QStringLiteral("Region mode:    "));
    keyLabel = new QLabel(QStringLiteral("Key address:      "));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    // OK stays off until the key edit gets text; setText above runs before the signals are
    // connected.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto* fields = new QGridLayout;
    fields->addWidget(startLabel, 0, 0);
    fields->addWidget(startEdit, 0, 1);
    fields->addWidget(regionNumberLabel, 1, 0);
    fields->addWidget(regionNumberSpin, 1, 1);
    fields->addWidget(regionModeLabel, 2, 0);
    fields->addWidget(regionModeSpin, 2, 1);
    fields->addWidget(keyLabel, 3, 0);
    fields->addWidget(keyEdit, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(titleLabel);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    connect(startEdit, &QLineEdit::textChanged, this, &ExtFirAddInfoDialog::OkEnabled);
    connect(keyEdit, &QLineEdit::textChanged, this, &ExtFirAddInfoDialog::OkEnabled);
    // OK goes to CheckInputValue instead of accept, so bad input keeps the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &ExtFirAddInfoDialog::CheckInputValue);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ExtFirAddInfoDialog::~ExtFirAddInfoDialog() = default;

void ExtFirAddInfoDialog::OkEnabled()
{
    buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(!startEdit->text().isEmpty() && !regionNumberSpin->text().isEmpty() &&
                     !keyEdit->text().isEmpty());
}

void ExtFirAddInfoDialog::CheckInputValue()
{
    const bool startOk = PageWidgets::parseNumber(startEdit->text(), startAddress);
    // The region number is read from the spin box's text through the same parser as the two edits.
    const bool numberOk = PageWidgets::parseNumber(regionNumberSpin->text(), regionNumber);
    // The spin box keeps the mode within 0 to 3.
    regionMode = static_cast<std::uint32_t>(regionModeSpin->value());
    const bool keyOk = PageWidgets::parseNumber(keyEdit->text(), keyAddress);
    const auto error = [this](const char* text) {
        QMessageBox::critical(this, QStringLiteral("Error"), QLatin1String(text), QMessageBox::Ok);
    };
    // Each failed value shows its own message, one after another. Clearing an edit emits
    // textChanged, which disables OK again through OkEnabled.
    if (!startOk) {
        error("Invalid start address");
        startEdit->clear();
    }
    if (!numberOk)
        error("Invalid region number");
    if (!keyOk) {
        error("Invalid key address");
        keyEdit->clear();
    }
    // Only when all three conversions succeed does the dialog close as accepted.
    if (startOk && numberOk && keyOk)
        accept();
}
