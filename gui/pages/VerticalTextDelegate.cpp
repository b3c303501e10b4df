#include "pages/VerticalTextDelegate.h"

#include <QPainter>

VerticalTextDelegate::VerticalTextDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
VerticalTextDelegate::~VerticalTextDelegate() = default;

void VerticalTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem rotated = option;
    const QRectF cell(option.rect);
    const QPointF centre(cell.x() + cell.width() / 2, cell.y() + cell.height() / 2);
    painter->save();
    painter->translate(centre);
    painter->rotate(-90);
    painter->translate(-centre);
    // The base class paints into the rectangle that the rotation maps the
    // cell onto, so the text runs along the cell's height.
    rotated.rect = painter->worldTransform().mapRect(option.rect);
    QStyledItemDelegate::paint(painter, rotated, index);
    painter->restore();
}

QSize VerticalTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index).transposed();
}
