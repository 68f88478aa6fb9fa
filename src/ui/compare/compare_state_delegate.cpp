#include "ui/compare/compare_state_delegate.h"

#include <QPainter>
#include <cmath>

#include "ui/compare/compare_result_model.h"

namespace tessavo::ui::compare {

namespace {

// Black or white, whichever stands out more on background: the relative luminance that
// the usual contrast ratio weighs (black wins above 0.179). The states' colours, selected
// or not, are all light enough for black.
QColor textColourOn(const QColor& background)
{
    const auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(background.redF()) +
                             0.7152 * linear(background.greenF()) +
                             0.0722 * linear(background.blueF());
    return luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

}  // namespace

void CompareStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QVariant background =
        index.data(selected ? CompareResultModel::SelectedBackgroundRole : Qt::BackgroundRole);
    if (!background.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QColor colour = background.value<QColor>();
    if (selected) {
        // The state stays readable while selected: its own selected colour, exactly, with
        // neither the highlight nor the style's focus frame (which tints the cell it frames)
        // over it. The selected colour marks the current cell well enough.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        opt.backgroundBrush = colour;
    }
    // The text in the colour that reads on the state's colour, not the palette's (the
    // highlight's white text was nearly invisible on the light selected colours).
    const QColor text = textColourOn(colour);
    opt.palette.setColor(QPalette::Text, text);
    opt.palette.setColor(QPalette::HighlightedText, text);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    else
        QStyledItemDelegate::paint(painter, opt, index);
}

}  // namespace tessavo::ui::compare
