// Asks the start address of one raw binary or relocatable ZVL module.
// Accepted only with a number that converts to 32 bits.
#pragma once

#include <cstdint>

#include <QDialog>

struct FileData;

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class AddressDialog : public QDialog {
    Q_OBJECT

public:
    AddressDialog(const QString& fileName, QWidget* parent = nullptr);
    ~AddressDialog() override;

    // Asks a raw binary's start address and gives it to every segment;
    // records of other kinds pass unasked. False when cancelled.
    static bool askStartAddress(const QString& fileName, FileData& record, QWidget* parent);

    // The accepted value.
    std::uint32_t address = 0;

    QLabel* promptLabel = nullptr;
    QLabel* startLabel = nullptr;
    QLineEdit* addressEdit = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    void OkEnabled();
    void CheckAddress();
};
