#pragma once

#include <QPixmap>
#include <QWidget>

namespace tessavo::ui::compare {

// Shows a picture scaled to fit the widget with its proportions kept, centred; the
// scaling follows every resize.
class PhotoView : public QWidget {
    Q_OBJECT
public:
    explicit PhotoView(QWidget* parent = nullptr);

    void setPicture(const QPixmap& picture);
    const QPixmap& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
};

}  // namespace tessavo::ui::compare
