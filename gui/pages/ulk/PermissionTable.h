// The debug-permission table of a ULK template's Permission row: a tree with
// one item, "AP – M33", whose second column holds a 4 x 16 table, one column
// per bit of the 16-bit mask (bit 15 on the left) with a toggle button per
// bit. Three groups ("Regressions", "Intrusive Secure", "Intrusive NS")
// give a level digit 0 to 7 from their three right-hand buttons; the
// "Non-Intrusive Debug" group is reserved and always 0.
#pragma once

#include <QObject>
#include <QString>

#include <array>

class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

class PermissionTable : public QObject {
    Q_OBJECT

public:
    // Builds the tree; `tableParent` owns the table until the tree shows it.
    // The caller puts `tree` into its layout.
    explicit PermissionTable(QWidget* tableParent);
    ~PermissionTable() override;

    // Sets the three groups from the last four hexadecimal digits of the
    // value text (without "0x"): its fourth-last digit is the regression
    // level, its second-last the intrusive-secure and its last the intrusive
    // non-secure level. A digit other than 0 to 7 leaves its group at 0.
    void preset(const QString& digits);
    // The three level digits, "0" to "7", as the buttons show them.
    void digits(QString& regression, QString& secure, QString& nonSecure) const;
    // The mask value the key-file writer writes: "0x0000", the regression
    // digit, "0", the intrusive-secure and the intrusive non-secure digit.
    QString value() const;

    QTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    QTreeWidgetItem* item = nullptr;
    // The button of column c stands for mask bit 15 - c.
    std::array<QPushButton*, 16> buttons{};
    // Set once the user has toggled a button.
    bool changed = false;

public slots:
    // Toggles the button that sent the click.
    void toggleBit();

private:
    QString groupDigit(int firstColumn) const;
};
