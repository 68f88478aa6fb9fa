/*
 * Turns the database layer's wait callbacks into a window that repaints but takes no ordinary
 * input. The constructor registers the object as observer; the first waitBegins starts the clock
 * and installs an application-wide event filter, waitGoesOn runs pending events and may put up the
 * banner, and the waitEnds that empties the list removes both filter and banner. Events run during
 * one wait may start another call, so the waiting connections form a stack. WaitPurpose keeps a
 * second stack on the same object, which gives the banner its place and text.
 */
#include "ui/window_wait.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace tessavo::ui {

namespace {

// One per thread, so a WaitPurpose built on a thread without a WindowWait finds null and does
// nothing.
thread_local WindowWait* t_current = nullptr;

// Paint, timer and close events are not listed and so still pass during a wait.
bool isInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

const QString WindowWait::kDefaultPurpose = QStringLiteral("正在等待数据库服务器的回应…");

WindowWait::WindowWait(QObject* parent) : QObject(parent)
{
    t_current = this;
    db::setClientWaitObserver(this);
}

WindowWait::~WindowWait()
{
    // A later instance may have taken over the registration, which must then stay.
    if (t_current == this) {
        t_current = nullptr;
        db::setClientWaitObserver(nullptr);
    }
    removeBanner();
}

WindowWait* WindowWait::current()
{
    return t_current;
}

QString WindowWait::purpose() const
{
    return m_purposes.empty() ? kDefaultPurpose : m_purposes.back().text;
}

void WindowWait::cancel()
{
    if (!m_waiting.empty())
        m_waiting.back()->cancelCall();
}

QWidget* WindowWait::banner() const
{
    return m_banner.data();
}

void WindowWait::waitBegins(db::Connection& connection)
{
    // Nested waits share the outermost one's clock and filter, so the banner delay counts from the
    // first wait.
    if (m_waiting.empty()) {
        m_clock.start();
        m_modalAtStart = QApplication::activeModalWidget();
        qApp->installEventFilter(this);
    }
    m_waiting.push_back(&connection);
}

void WindowWait::waitGoesOn(db::Connection&)
{
    // A wait that starts inside the events run here just waits.
    if (m_processing)
        return;
    m_processing = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Tried again on later slices while there is no banner, for instance when no window was found.
    // With the default 500 ms, a slice at 480 ms shows nothing and one at 530 ms does.
    if (!m_banner && !m_waiting.empty() &&
        m_clock.elapsed() >= static_cast<qint64>(m_bannerDelay.count()))
        showBanner();
    m_processing = false;
}

void WindowWait::waitEnds(db::Connection& connection)
{
    // Searching from the back removes the innermost entry of this connection. A reverse iterator's
    // base() lies one past its element, hence the std::next.
    const auto it = std::find(m_waiting.rbegin(), m_waiting.rend(), &connection);
    if (it != m_waiting.rend())
        m_waiting.erase(std::next(it).base());
    if (m_waiting.empty()) {
        qApp->removeEventFilter(this);
        removeBanner();
    }
}

void WindowWait::showBanner()
{
    QWidget* place = m_purposes.empty() ? nullptr : m_purposes.back().place.data();
    // The place may have been destroyed, which nulls its QPointer, or hidden since the purpose was
    // set.
    if (!place || !place->isVisible())
        place = QApplication::activeWindow();
    if (!place)
        return;
    QWidget* window = place->window();
    auto* banner = new QFrame(window);
    banner->setObjectName(QStringLiteral("wtWaitBanner"));
    banner->setFrameShape(QFrame::Box);
    banner->setAutoFillBackground(true);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 200));
    banner->setPalette(palette);
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* text = new QLabel(purpose(), banner);
    text->setObjectName(QStringLiteral("lbWaitPurpose"));
    layout->addWidget(text);
    auto* cancel = new QPushButton(QStringLiteral("取消"), banner);
    cancel->setObjectName(QStringLiteral("sbtCancelWait"));
    cancel->setToolTip(QStringLiteral("不再等待服务器的回应：这次操作以失败结束"));
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &WindowWait::cancel);
    banner->adjustSize();
    // Needs the size set by adjustSize. A 200x40 banner has its centre at (99, 19), so over a
    // place centred at (400, 300) it moves to (301, 281).
    const QPoint centre = place->mapTo(window, place->rect().center());
    banner->move(centre - banner->rect().center());
    banner->setCursor(Qt::BusyCursor);
    banner->show();
    banner->raise();
    m_banner = banner;
}

void WindowWait::removeBanner()
{
    // Never from the banner's own click: cancel() only sets a flag, and the wait ends
    // after the events have run.
    delete m_banner.data();
}

bool WindowWait::mayReceiveInput(QObject* receiver) const
{
    // Windows route their input to widgets, where it is judged.
    if (!receiver->isWidgetType())
        return true;
    const auto* widget = static_cast<const QWidget*>(receiver);
    if (m_banner && (widget == m_banner || m_banner->isAncestorOf(widget)))
        return true;
    // A dialog that the wait opened (the question when the window is closed).
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != m_modalAtStart && (widget == modal || modal->isAncestorOf(widget));
}

bool WindowWait::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true swallows the event before its receiver sees it.
    if (!m_waiting.empty() && isInput(event->type()) && !mayReceiveInput(watched))
        return true;
    return QObject::eventFilter(watched, event);
}

WaitPurpose::WaitPurpose(QWidget* place, const QString& text)
{
    if (WindowWait* wait = WindowWait::current()) {
        wait->m_purposes.push_back({place, text});
        m_pushed = true;
    }
}

WaitPurpose::~WaitPurpose()
{
    // m_pushed keeps an object that added nothing from popping another's entry. The last entry
    // goes, so purposes must end in reverse order of their creation, as local variables do.
    if (WindowWait* wait = WindowWait::current(); m_pushed && wait && !wait->m_purposes.empty())
        wait->m_purposes.pop_back();
}

}  // namespace tessavo::ui
