#include "pages/ulk/PermissionTable.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <algorithm>

#include "pages/PageWidgets.h"
#include "pages/VerticalTextDelegate.h"

namespace {

constexpr int kColumns = 16;
constexpr int kCellWidth = 64;
constexpr int kCellHeight = 30;

// Columns whose buttons the engineer can toggle; the "To IROT" button
// (column 2) is read but cannot be clicked.
constexpr int kToggled[] = {1, 3, 9, 10, 11, 13, 14, 15};
constexpr int kDisabled[] = {0, 2, 4, 5, 6, 7, 8, 12};

// The first of the three level columns of each group with a digit.
constexpr int kRegressionColumn = 1;
constexpr int kSecureColumn = 9;
constexpr int kNonSecureColumn = 13;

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

    tree->setColumnCount(2);
    tree->setFrameShape(QFrame::WinPanel);
    tree->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Permissions Mask")});
    QFont headerFont(QStringLiteral("Times"), 10, 57);
    for (int column = 0; column < 2; ++column) {
        tree->headerItem()->setFont(column, headerFont);
        tree->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    }
    tree->headerItem()->setDisabled(true);
    tree->setHeaderHidden(false);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setUniformRowHeights(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->header()->resizeSection(0, 180);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setAlternatingRowColors(true);
    QPalette palette = tree->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::AlternateBase, Qt::lightGray);
    tree->setPalette(palette);
    tree->header()->setStretchLastSection(true);

    table->verticalHeader()->setMinimumWidth(120);
    table->setAlternatingRowColors(true);
    table->setMinimumHeight(120);
    table->setMaximumHeight(121);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < kColumns; ++column)
        table->setColumnWidth(column, kCellWidth);
    for (int row = 0; row < 4; ++row)
        table->setRowHeight(row, kCellHeight);

    // Row 0: the bit numbers, 15 on the left.
    QFont numberFont;
    numberFont.setPointSize(7);
    for (int bit = 0; bit < kColumns; ++bit) {
        QTableWidgetItem* cell = fixedItem(QString::number(bit));
        cell->setFont(numberFont);
        cell->setBackground(Qt::gray);
        table->setItem(0, kColumns - 1 - bit, cell);
    }

    // Row 3: the buttons.
    for (int column = 0; column < kColumns; ++column) {
        auto* button = new QPushButton(QStringLiteral("0"));
        button->setMinimumWidth(30);
        button->setMaximumWidth(190);
        buttons[static_cast<std::size_t>(column)] = button;
        table->setCellWidget(3, column, button);
    }
    for (int column : kDisabled)
        buttons[static_cast<std::size_t>(column)]->setEnabled(false);

    // Row 2: the bit labels, standing vertically; row 1: the group titles.
    QFont labelFont;
    labelFont.setFamily(QStringLiteral("MS Shell Dlg 2,8,-1,5,50,0,0,0,0,0"));
    QFont titleFont(QStringLiteral("Helvetica"), 10, 63);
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
    const int numberRow = table->rowHeight(0);
    // Two lines, so that "Non-Intrusive Debug" wraps instead of being cut
    // at the window's minimum width.
    table->setWordWrap(true);
    table->setRowHeight(1, numberRow * 3 / 2);
    table->setRowHeight(2, static_cast<int>(numberRow * 2.5));
    table->setItemDelegateForRow(2, new VerticalTextDelegate(table));

    item = new QTreeWidgetItem(tree);
    item->setText(0, QStringLiteral("AP \u2013 M33"));
    item->setToolTip(0, QStringLiteral("Application Processor \u2013 M33"));
    item->setTextAlignment(1, Qt::AlignRight);
    tree->setItemWidget(item, 1, table);
    tree->setColumnWidth(0, 80);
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

QString PermissionTable::setStyle()
{
    return QStringLiteral("background-color: ") + PageWidgets::kDarkBlue.name() + QLatin1Char(';');
}

QString PermissionTable::clearedStyle()
{
    return QStringLiteral("background-color: ") + PageWidgets::kLightAccent.name() + QLatin1Char(';');
}

void PermissionTable::toggleBit()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    if (button->text() != QLatin1String("0")) {
        button->setText(QStringLiteral("0"));
        button->setStyleSheet(clearedStyle());
    } else {
        button->setText(QStringLiteral("1"));
        button->setStyleSheet(setStyle());
    }
}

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
            button->setStyleSheet(setStyle());
}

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

QString PermissionTable::value() const
{
    QString regression, secure, nonSecure;
    digits(regression, secure, nonSecure);
    return QStringLiteral("0x0000") + regression + QLatin1Char('0') + secure + nonSecure;
}
