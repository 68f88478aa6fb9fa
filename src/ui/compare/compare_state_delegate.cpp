#include "ui/compare/compare_state_delegate.h"

#include <QPainter>

#include "ui/compare/compare_result_model.h"

namespace tessavo::compare {

void CompareStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const QVariant selectedBg = index.data(CompareResultModel::SelectedBackgroundRole);
    if (!(option.state & QStyle::State_Selected) || !selectedBg.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The state stays readable while selected: its own selected colour, exactly, with
    // neither the highlight nor the style's focus frame (which tints the cell it frames)
    // over it. The selected colour marks the current cell well enough.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    opt.backgroundBrush = selectedBg.value<QColor>();
    opt.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    else
        QStyledItemDelegate::paint(painter, opt, index);
}

}  // namespace tessavo::compare
