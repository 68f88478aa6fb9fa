#pragma once

#include <QStyledItemDelegate>

namespace tessavo::ui::compare {

// Paints the selected position cells of the comparison's grid in their state's selected
// colour (CompareResultModel::SelectedBackgroundRole) instead of the view's highlight, and
// the text of every state cell in the colour that reads on its state's colour.
class CompareStateDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace tessavo::ui::compare
