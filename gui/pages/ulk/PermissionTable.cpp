/*
 * Builds and reads the debug-permission table. The constructor creates the tree, the 4 x 16 table
 * and one button per column, fills the label and title rows, and connects the clickable buttons to
 * toggleBit. preset writes three level digits into the buttons' texts and marks the set buttons
 * through PermissionMask. groupDigit, digits and value read those texts back, so the texts "0" and
 * "1" are the state that both directions share.
 */
#include "pages/ulk/PermissionTable.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>

#include "pages/PermissionMask.h"

namespace {

constexpr int kColumns = PermissionMask::kColumns;

// Columns whose buttons the engineer can toggle; the "To IROT" button
// (column 2) is read but cannot be clicked.
constexpr int kToggled[] = {1, 3, 9, 10, 11, 13, 14, 15};
// Every column from 0 to 15 is in exactly one of kToggled and kDisabled, and column 2 counts as
// disabled.
constexpr int kDisabled[] = {0, 2, 4, 5, 6, 7, 8, 12};

// The first of the three level columns of each group with a digit.
constexpr int kRegressionColumn = 1;
constexpr int kSecureColumn = 9;
constexpr int kNonSecureColumn = 13;

// The title, tooltip and four cell labels of one four-column group, in table order; labels[0], the
// group's leftmost column, is empty.
struct Group {
    const char* title;
    const char* toolTip;
    const char* labels[4];
};

const Group kGroups[] = {
    {"Regressions", "Select a regression level", {"", "Full", "To IROT", "To TZ"}},
    {"Non-Intrusive Debug", "Select a non-intrusive debug level", {"", "Reserved", "Reserved", "Reserved"}},
    {"Intrusive Secure", "Select an intrusive secure level", {"", "Level 3", "Level 2", "Level 1"}},
    {"Intrusive NS", "Select an intrusive non-secure level", {"", "Level 3", "Level 2", "Level 1"}},
};

// A read-only, centred cell; the table takes ownership once setItem receives it.
QTableWidgetItem* fixedItem(const QString& text)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    cell->setTextAlignment(Qt::AlignCenter);
    return cell;
}

} // namespace

PermissionTable::PermissionTable(QWidget* tableParent)
{
    tree = new QTreeWidget;
    // Deleting the tree deletes the whole table with this object.
    setParent(tree);
    table = new QTableWidget(4, kColumns, tableParent);

    PermissionMask::setUpTree(tree);
    PermissionMask::setUpTable(table, 0);

    // Row 3: the buttons.
    for (int column = 0; column < kColumns; ++column) {
        QPushButton* button = PermissionMask::bitButton();
        // buttons is indexed by table column, which preset and groupDigit rely on when they add 0
        // to 2 to a group's first column.
        buttons[static_cast<std::size_t>(column)] = button;
        table->setCellWidget(PermissionMask::Buttons, column, button);
    }
    for (int column : kDisabled)
        buttons[static_cast<std::size_t>(column)]->setEnabled(false);

    // Row 2: the bit labels, standing vertically; row 1: the group titles.
    QFont labelFont;
    labelFont.setFamily(QStringLiteral("MS Shell Dlg 2,8,-1,5,50,0,0,0,0,0"));
    QFont titleFont(QStringLiteral("Helvetica"), 10, 63);
    // Group g covers columns 4g to 4g + 3, so "Intrusive Secure" (g = 2) covers columns 8 to 11,
    // and its title spans all four in row 1.
    for (int group = 0; group < 4; ++group) {
        for (int i = 0; i < 4; ++i) {
            const QString text = QLatin1String(kGroups[group].labels[i]);
            QTableWidgetItem* cell = fixedItem(text);
            cell->setFont(labelFont);
            if (text == QLatin1String("Reserved"))
                cell->setToolTip(text);
            table->setItem(2, group * 4 + i, cell);
        }
        QTableWidgetItem* title = fixedItem(QLatin1String(kGroups[group].title));
        title->setToolTip(QLatin1String(kGroups[group].toolTip));
        title->setFont(titleFont);
        title->setForeground(QColor(39, 60, 107));
        table->setSpan(1, group * 4, 1, 4);
        table->setItem(1, group * 4, title);
    }
    // Row 0's height is the unit for every height set below.
    const int numberRow = table->rowHeight(0);
    // Two lines, so that "Non-Intrusive Debug" wraps instead of being cut
    // at the window's minimum width.
    table->setWordWrap(true);
    table->setRowHeight(1, numberRow * 3 / 2);

    item = new QTreeWidgetItem(tree);
    item->setText(0, QStringLiteral("AP \u2013 M33"));
    item->setToolTip(0, QStringLiteral("Application Processor \u2013 M33"));
    item->setTextAlignment(1, Qt::AlignRight);
    tree->setItemWidget(item, 1, table);
    tree->setColumnWidth(0, 80);
    // The table's minimum height is the larger of 5.7 unit rows and the real sum of its four rows
    // plus both frame edges.
    int rows = 2 * table->frameWidth();
    for (int row = 0; row < 4; ++row)
        rows += table->rowHeight(row);
    table->setMinimumHeight(std::max(static_cast<int>(numberRow * 5.7), rows));

    for (int column : kToggled)
        connect(buttons[static_cast<std::size_t>(column)], &QPushButton::clicked, this, &PermissionTable::toggleBit);
    // "To IROT" has its slot like the other level bits, although its button
    // cannot be clicked.
    connect(buttons[2], &QPushButton::clicked, this, &PermissionTable::toggleBit);

    tree->setMinimumHeight(static_cast<int>(numberRow * 7.3));
    tree->setMaximumHeight(static_cast<int>(numberRow * 7.35));
}

PermissionTable::~PermissionTable() = default;

void PermissionTable::toggleBit()
{
    // Only a QPushButton sender counts; a direct call has no sender and leaves both the buttons
    // and changed as they are.
    if (auto* button = qobject_cast<QPushButton*>(sender())) {
        PermissionMask::toggleBit(button);
        changed = true;
    }
}

// For example, "3071" sets columns 1 to 3 to 0,1,1 (level 3), 9 to 11 to 1,1,1 (7) and 13 to 15 to
// 0,0,1 (1); the third digit is never read. A group whose digit is missing or outside 0 to 7 keeps
// its buttons' texts. Every button then showing "1" is marked set through PermissionMask.
void PermissionTable::preset(const QString& digits)
{
    const struct {
        int fromEnd;
        int column;
    } groups[] = {{4, kRegressionColumn}, {2, kSecureColumn}, {1, kNonSecureColumn}};
    for (const auto& group : groups) {
        if (digits.size() < group.fromEnd)
            continue;
        const QChar digit = digits.at(digits.size() - group.fromEnd);
        if (digit < QLatin1Char('0') || digit > QLatin1Char('7'))
            continue;
        const int level = digit.digitValue();
        for (int i = 0; i < 3; ++i)
            buttons[static_cast<std::size_t>(group.column + i)]->setText((level >> (2 - i)) & 1 ? QStringLiteral("1")
                                                                                             : QStringLiteral("0"));
    }
    for (QPushButton* button : buttons)
        if (button->text() == QLatin1String("1"))
            PermissionMask::setBit(button);
}

// Reads the three buttons from firstColumn as a binary number, leftmost digit most significant:
// "1","0","1" gives 1, then 2, then 5, so the result is "5".
QString PermissionTable::groupDigit(int firstColumn) const
{
    int level = 0;
    for (int i = 0; i < 3; ++i)
        level = level * 2 + (buttons[static_cast<std::size_t>(firstColumn + i)]->text() == QLatin1String("1") ? 1 : 0);
    return QString::number(level);
}

void PermissionTable::digits(QString& regression, QString& secure, QString& nonSecure) const
{
    regression = groupDigit(kRegressionColumn);
    secure = groupDigit(kSecureColumn);
    nonSecure = groupDigit(kNonSecureColumn);
}

// With digits 3, 7 and 1 this gives "0x00003071", which preset("3071") turns back into the same
// buttons.
QString PermissionTable::value() const
{
    QString regression, secure, nonSecure;
    digits(regression, secure, nonSecure);
    return QStringLiteral("0x0000") + regression + QLatin1Char('0') + secure + nonSecure;
}
