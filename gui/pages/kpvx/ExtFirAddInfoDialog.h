// Asks the description of one external firmware file of a KPVx package:
// its start address in the external flash, region number and mode, and key
// address. Accepted only when the start address, the region number and the
// key address convert to 32-bit numbers; a refused dialog stays open.
#pragma once

#include <cstdint>

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class ExtFirAddInfoDialog : public QDialog {
    Q_OBJECT

public:
    // `startAddress` "-1" leaves the start field empty and editable; any
    // other text is shown read-only (an Intel HEX file's own start).
    ExtFirAddInfoDialog(const QString& fileName, const QString& startAddress, QWidget* parent = nullptr);
    ~ExtFirAddInfoDialog() override;

    // The accepted values.
    std::uint32_t startAddress = 0;
    std::uint32_t regionNumber = 0;
    std::uint32_t regionMode = 0;
    std::uint32_t keyAddress = 0;

    QLabel* titleLabel = nullptr;
    QLineEdit* startEdit = nullptr;
    QSpinBox* regionNumberSpin = nullptr;
    QSpinBox* regionModeSpin = nullptr;
    QLineEdit* keyEdit = nullptr;
    QLabel* startLabel = nullptr;
    QLabel* regionNumberLabel = nullptr;
    QLabel* regionModeLabel = nullptr;
    QLabel* keyLabel = nullptr;
    QDialogButtonBox* buttons = nullptr;

public slots:
    void OkEnabled();
    void CheckInputValue();
};
