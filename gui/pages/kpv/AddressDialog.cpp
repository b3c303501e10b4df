/*
 * Builds the start-address dialog for one file: OK stays disabled while the field is empty, and
 * pressing it accepts only when the text parses as a number. Otherwise an error box appears, the
 * field is cleared and the dialog stays open. askStartAddress runs the dialog modally for raw
 * records only and copies the accepted address into every segment of the record.
 */
#include "AddressDialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "FileRecords.h"
#include "pages/PageWidgets.h"

AddressDialog::AddressDialog(const QString& fileName, QWidget* parent) : QDialog(parent)
{
    promptLabel = new QLabel(QStringLiteral("Please specify the starting address for the file : ") + fileName);
    startLabel = new QLabel(QStringLiteral("Start address : "));
    addressEdit = new QLineEdit;
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
    // Starts disabled because the field starts empty; OkEnabled re-evaluates this on every text
    // change.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(promptLabel, 0, 0, 1, 2);
    layout->addWidget(startLabel, 1, 0);
    layout->addWidget(addressEdit, 1, 1);
    layout->addWidget(buttons, 0, 2, 2, 1);

    connect(addressEdit, &QLineEdit::textChanged, this, &AddressDialog::OkEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, &AddressDialog::CheckAddress);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

AddressDialog::~AddressDialog() = default;

void AddressDialog::OkEnabled()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!addressEdit->text().isEmpty());
}

void AddressDialog::CheckAddress()
{
    // The parsed value lands in `address` before accept(), so exec() callers can read it once
    // Accepted is returned.
    if (PageWidgets::parseNumber(addressEdit->text(), address)) {
        accept();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Invalid address"), QMessageBox::Ok);
    addressEdit->clear();
}

bool AddressDialog::askStartAddress(const QString& fileName, FileData& record, QWidget* parent)
{
    if (record.type != FileTypeRaw)
        return true;
    AddressDialog dialog(fileName, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // A raw binary has no address of its own, so every segment gets the same start, e.g.
    // 0x08000000 for each.
    for (SegmentData& segment : record.segments)
        segment.address = dialog.address;
    return true;
}
