/*
 * Keeps the picture at its own size and fits it anew in each paint, so a resize needs no code
 * here.
 */
#include "ui/compare/photo_view.h"

#include <QPainter>

namespace tessavo::ui::compare {

PhotoView::PhotoView(QWidget* parent) : QWidget(parent) {}

void PhotoView::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    update();
}

void PhotoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The image area covers the panel under it (and the panel's "没有报告" caption).
    painter.fillRect(rect(), Qt::black);
    // With a null picture the widget stays plain black.
    if (m_picture.isNull() || width() <= 0 || height() <= 0)
        return;
    QSize target = m_picture.size();
    // A 400x200 picture in a 300x300 widget becomes 300x150, drawn from (0, 75).
    target.scale(size(), Qt::KeepAspectRatio);
    const QRect area(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2),
                     target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(area, m_picture);
}

}  // namespace tessavo::ui::compare
