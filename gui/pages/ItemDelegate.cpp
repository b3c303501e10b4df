/*
 * A row with a nonzero width whose natural height is at most 29 pixels gets lowRowHeight_ (330)
 * instead.
 */
#include "pages/ItemDelegate.h"

ItemDelegate::ItemDelegate(QObject* parent) : QItemDelegate(parent) {}
ItemDelegate::~ItemDelegate() = default;

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize size = QItemDelegate::sizeHint(option, index);
    if (size.width() != 0 && size.height() <= 29)
        return QSize(size.width(), lowRowHeight_);
    return size;
}
