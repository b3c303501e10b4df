/*
 * Builds the permission-mask tree and its per-region tables, and sets the state of the bit
 * buttons. A bit's state lives in its button's text, "0" or "1", and the background colour is set
 * alongside it through the button's style sheet; toggleBit reads only the text to decide the next
 * state. setUpTable fills only the bit-number row and gives the label row its upright-text
 * delegate, while the caller places titles, labels and buttons.
 */
#include "PermissionMask.h"

#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "pages/VerticalTextDelegate.h"

namespace PermissionMask {

namespace {

void setBackground(QPushButton* button, const QColor& colour)
{
    // The whole style sheet is replaced, so only the background colour is kept and any earlier
    // style on the button is lost.
    button->setStyleSheet(QStringLiteral("background-color: ") + colour.name() + QStringLiteral(";"));
}

} // namespace

void setUpTree(QTreeWidget* tree)
{
    tree->setColumnCount(2);
    tree->setFrameShape(QFrame::WinPanel);
    tree->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Permissions Mask")});
    QTreeWidgetItem* header = tree->headerItem();
    for (int column = 0; column < 2; ++column) {
        header->setFont(column, QFont(QStringLiteral("Times"), 10, 57));
        header->setTextAlignment(column, Qt::AlignCenter);
    }
    header->setFlags(header->flags() & ~Qt::ItemIsEnabled);
    tree->setHeaderHidden(false);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree->setUniformRowHeights(true);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The first column starts at 180 pixels. ResizeToContents then sizes the sections to their
    // contents, and the last one stretches to the tree's width.
    tree->header()->resizeSection(0, 180);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setAlternatingRowColors(true);
    QPalette palette = tree->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::AlternateBase, Qt::lightGray);
    tree->setPalette(palette);
    tree->header()->setStretchLastSection(true);
}

void setUpTable(QTableWidget* table, int firstBit)
{
    table->setRowCount(4);
    table->setColumnCount(kColumns);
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
        table->setColumnWidth(column, 64);
    for (int row = 0; row < 4; ++row)
        table->setRowHeight(row, 30);

    QFont small = table->font();
    small.setPointSize(7);
    for (int column = 0; column < kColumns; ++column) {
        // Column c shows bit firstBit + 15 - c. With firstBit 16, column 0 reads 31 and column 15
        // reads 16, most significant bit first.
        auto* item = new QTableWidgetItem(QString::number(firstBit + kColumns - 1 - column));
        item->setFont(small);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignCenter);
        item->setBackground(Qt::gray);
        table->setItem(BitNumbers, column, item);
    }
    // With 30-pixel rows, the label row gets 75 pixels for its upright text.
    table->setRowHeight(Labels, static_cast<int>(table->rowHeight(BitNumbers) * 2.5));
    table->setItemDelegateForRow(Labels, new VerticalTextDelegate(table));
}

QPushButton* bitButton()
{
    auto* button = new QPushButton(QStringLiteral("0"));
    button->setMinimumWidth(30);
    button->setMaximumWidth(190);
    return button;
}

void setBit(QPushButton* button)
{
    button->setText(QStringLiteral("1"));
    setBackground(button, kSetBit);
}

void toggleBit(QPushButton* button)
{
    // Any text other than "0" counts as set, so a "1" button is cleared on click and every "0"
    // button is set.
    if (button->text() != QLatin1String("0")) {
        button->setText(QStringLiteral("0"));
        setBackground(button, kClearedBit);
    } else {
        setBit(button);
    }
}

} // namespace PermissionMask
