/*
 * Composes pictures in memory with QPainter: one function renders a widget beneath a painted
 * caption strip, the other lays one finished picture over another on a canvas sized to hold both.
 */
#include "ui/window_picture.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace tessavo::ui {

QImage windowPicture(QWidget& window)
{
    const QPixmap content = window.grab();
    const int titleHeight = 30;
    QImage image(content.width(), content.height() + titleHeight, QImage::Format_RGB32);
    image.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, image.width(), titleHeight), Qt::AlignCenter,
                     window.windowTitle());
    painter.setPen(QColor(0xB0, 0xB0, 0xB0));
    painter.drawLine(0, titleHeight - 1, image.width(), titleHeight - 1);
    painter.drawPixmap(0, titleHeight, content);
    return image;
}

QImage overlayPicture(const QImage& below, const QImage& above, QPoint offset)
{
    constexpr int kShadow = 6;
    const QRect aboveRect(offset, above.size());
    // The canvas takes in the shadow too: 100x100 below and 50x50 above at (80, 80) give 136x136.
    const QRect canvas =
        QRect(QPoint(0, 0), below.size()).united(aboveRect.adjusted(0, 0, kShadow, kShadow));
    QImage image(canvas.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawImage(0, 0, below);
    painter.fillRect(aboveRect.translated(kShadow, kShadow), QColor(0, 0, 0, 90));
    painter.drawImage(offset, above);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    // A one-pixel pen draws drawRect's right and bottom edges one pixel outside the rectangle, so
    // it is shrunk by one to keep the edge on the picture.
    painter.drawRect(aboveRect.adjusted(0, 0, -1, -1));
    return image;
}

}  // namespace tessavo::ui
