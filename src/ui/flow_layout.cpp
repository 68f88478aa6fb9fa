/*
 * Wraps a row of layout items over as many lines as the width calls for. Both heightForWidth and
 * setGeometry go through arrange, the first to measure and the second to place, so the height
 * promised to the parent layout and the one used come from the same line breaks. Items that report
 * themselves empty (hidden widgets, say) take neither room nor spacing.
 */
#include "ui/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace tessavo::ui {

FlowLayout::FlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
}

FlowLayout::~FlowLayout() = default;

void FlowLayout::addItem(QLayoutItem* item)
{
    // The layout owns the item from here on; takeAt hands it back to the caller.
    m_items.emplace_back(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    const auto it = m_items.begin() + index;
    // Released before the erase, which would otherwise delete the item that the caller is about to
    // receive.
    QLayoutItem* item = it->release();
    m_items.erase(it);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    // A height of 0 will do: arrange reads the top, left and width of the area and works out the
    // height itself.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // As narrow as the widest item; heightForWidth tells the height at a width.
    QSize size;
    for (const auto& item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // Everything on one line.
    int width = 0;
    int height = 0;
    bool first = true;
    for (const auto& item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (first ? 0 : m_horizontalSpacing);
        height = std::max(height, hint.height());
        first = false;
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    std::vector<Placed> line;
    int y = area.top();
    auto finishLine = [&] {
        int height = 0;
        for (const Placed& p : line)
            height = std::max(height, p.size.height());
        if (apply) {
            int x = area.left();
            for (const Placed& p : line) {
                p.item->setGeometry(QRect(QPoint(x, y + (height - p.size.height()) / 2), p.size));
                x += p.size.width() + m_horizontalSpacing;
            }
        }
        y += height + m_verticalSpacing;
        line.clear();
    };

    int lineWidth = 0;
    for (const auto& item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // An item wider than the area is narrowed to it, but not below its own minimum: with a
        // hint of 200 and a minimum of 80, an area of 150 gives 150 and an area of 50 gives 80,
        // which sticks out.
        const QSize size(
            std::min(hint.width(), std::max(area.width(), item->minimumSize().width())),
            hint.height());
        const int needed =
            line.empty() ? size.width() : lineWidth + m_horizontalSpacing + size.width();
        // The first item of a line is taken however wide it is; otherwise an oversized item would
        // close an empty line first.
        if (!line.empty() && needed > area.width()) {
            finishLine();
            lineWidth = size.width();
        } else {
            lineWidth = needed;
        }
        line.push_back({item.get(), size});
    }
    if (!line.empty())
        finishLine();
    // Each finished line has added a spacing below itself, so the last one is taken off: lines of
    // 20 and 30 with a spacing of 4 bring y to 58 below the top, and 54 are used.
    const int used = y == area.top() ? 0 : y - m_verticalSpacing - area.top();
    const QMargins m = contentsMargins();
    return used + m.top() + m.bottom();
}

}  // namespace tessavo::ui
