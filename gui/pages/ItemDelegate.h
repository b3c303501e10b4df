// Row heights of the option-byte editor's register tree: rows that would be
// 29 pixels or lower get room for the register table they hold.
#pragma once

#include <QItemDelegate>

class ItemDelegate : public QItemDelegate {
    Q_OBJECT

public:
    explicit ItemDelegate(QObject* parent = nullptr);
    ~ItemDelegate() override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int lowRowHeight_ = 330;
};
