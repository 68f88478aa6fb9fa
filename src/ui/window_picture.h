#pragma once

#include <QImage>

class QWidget;

namespace tessavo::ui {

// A top-level window as a picture, with its caption drawn above it as a title bar shows
// it (for pictures taken without a window manager).
QImage windowPicture(QWidget& window);

// The main picture with another window's picture laid over it at offset, edged and
// shadowed as a window in front; the canvas grows where the other reaches beyond.
QImage overlayPicture(const QImage& below, const QImage& above, QPoint offset);

}  // namespace tessavo::ui
