/*
 * Draws a one-line label whose text gives way to the width it has: each paint compares the text
 * with the contents rectangle, so a change of text or size needs no further bookkeeping.
 */
#include "ui/eliding_label.h"

#include <QPainter>
#include <QStyle>

namespace tessavo::ui {

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {}

QSize ElidingLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    // The layout may squeeze the label to half of QLabel's own minimum: 200 pixels become 100.
    size.setWidth(size.width() / 2);
    return size;
}

bool ElidingLabel::isElided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void ElidingLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    update();
}

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    if (!isElided()) {
        // Drops the tool tip that an earlier, narrower paint may have set.
        setToolTip(QString());
        QLabel::paintEvent(event);
        return;
    }
    setToolTip(text());
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), m_elideMode, area.width());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace tessavo::ui
