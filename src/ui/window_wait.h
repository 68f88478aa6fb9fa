#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <vector>

#include "db/connection.h"

class QFrame;
class QWidget;

namespace tessavo::ui {

// Keeps the window's thread answering while one of its database calls waits on the
// network (a stalled server, a dropped link): between the slices of the wait it runs the
// window's events, so that the window paints, moves and can be closed. Meanwhile no input
// reaches the program, except the banner's 取消 and dialogs opened during the wait (the
// question when the window is closed). After half a second a banner over the place where
// the user acted says what is waited for (WaitPurpose) with 取消, which ends the call: it
// fails with the cancel message, as if the server had dropped the session.
//
// One lives on the window's thread for the program's life (the frame makes it).
class WindowWait : public QObject, public db::ClientWaitObserver {
    Q_OBJECT
public:
    static const QString kDefaultPurpose;

    explicit WindowWait(QObject* parent = nullptr);
    ~WindowWait() override;

    // The one of the calling thread, null when there is none.
    static WindowWait* current();

    bool isWaiting() const { return !m_waiting.empty(); }
    // What the wait is for: the innermost purpose, or kDefaultPurpose.
    QString purpose() const;
    // Ends the call that waits now.
    void cancel();
    // The banner while it is shown, else null.
    QWidget* banner() const;
    void setBannerDelay(std::chrono::milliseconds delay) { m_bannerDelay = delay; }

    void waitBegins(db::Connection& connection) override;
    void waitGoesOn(db::Connection& connection) override;
    void waitEnds(db::Connection& connection) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WaitPurpose;
    struct Purpose {
        QPointer<QWidget> place;
        QString text;
    };
    void showBanner();
    void removeBanner();
    bool mayReceiveInput(QObject* receiver) const;

    std::vector<db::Connection*> m_waiting;  // the connections in a wait, innermost last
    std::vector<Purpose> m_purposes;         // innermost last
    QElapsedTimer m_clock;
    std::chrono::milliseconds m_bannerDelay{500};
    QPointer<QFrame> m_banner;
    // The dialog that was modal when the wait began: it waits too.
    QPointer<QWidget> m_modalAtStart;
    bool m_processing = false;
};

// What the window's database calls are for while it lives, and where the user acted:
// the banner of a long wait stands over that place and says text ("正在保存…").
class WaitPurpose {
public:
    WaitPurpose(QWidget* place, const QString& text);
    ~WaitPurpose();
    WaitPurpose(const WaitPurpose&) = delete;
    WaitPurpose& operator=(const WaitPurpose&) = delete;

private:
    bool m_pushed = false;
};

}  // namespace tessavo::ui
