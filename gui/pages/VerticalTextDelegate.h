// Cells whose text reads bottom to top, for the narrow bit columns of the
// permission tables.
#pragma once

#include <QStyledItemDelegate>

class VerticalTextDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit VerticalTextDelegate(QObject* parent = nullptr);
    ~VerticalTextDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
