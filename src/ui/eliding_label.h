#pragma once

#include <QLabel>

namespace tessavo::ui {

// A one-line label that gives way to its neighbours on a narrow window: it asks for the
// room of its whole text, accepts half of it, and draws what does not fit as "…" (in the
// middle unless told otherwise), with the whole text as its tool tip. text() is always the
// whole text.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // Whether the text is drawn shortened now.
    bool isElided() const;
    // Where the "…" goes: Qt::ElideMiddle (the default) or Qt::ElideRight for a text whose
    // beginning matters most.
    void setElideMode(Qt::TextElideMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_elideMode = Qt::ElideMiddle;
};

}  // namespace tessavo::ui
