#pragma once

#include <QToolButton>
#include <QWidget>
#include <array>

namespace tessavo::ui::records {

// The button bar over the record grid: first, last, new, delete, save, cancel and
// refresh (previous, next and edit exist but are hidden). The buttons take no focus, so
// the grid keeps the keyboard.
class BrokenRecNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, Count };

    explicit BrokenRecNavigator(QWidget* parent = nullptr);

    QToolButton* button(Button b) const { return m_buttons[b]; }
    void setButtonEnabled(Button b, bool enabled) { m_buttons[b]->setEnabled(enabled); }

signals:
    void clicked(BrokenRecNavigator::Button button);

private:
    std::array<QToolButton*, Count> m_buttons{};
};

}  // namespace tessavo::ui::records
