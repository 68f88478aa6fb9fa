#pragma once

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace tessavo::ui {

// The wait cursor over the whole program while it lives, restored however the work ends;
// optionally a widget (say the window) disabled for as long.
class BusyCursor {
public:
    explicit BusyCursor(QWidget* disabled = nullptr) : m_disabled(disabled)
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        if (m_disabled)
            m_disabled->setEnabled(false);
    }
    ~BusyCursor()
    {
        if (m_disabled)
            m_disabled->setEnabled(true);
        QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    QPointer<QWidget> m_disabled;
};

}  // namespace tessavo::ui
