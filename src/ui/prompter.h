#pragma once

#include <QString>
#include <exception>
#include <memory>

class QWidget;

namespace tessavo::ui {

// Every message box, file dialog and "open with the desktop" request of the program
// goes through here, so that tests can answer them in advance.
class Prompter {
public:
    virtual ~Prompter() = default;
    // Error icon, one OK button; the text as it is.
    virtual void error(QWidget* parent, const QString& text);
    // The error box for what went wrong (an exception's or a task's message): error() with
    // the message ended by a full stop (withFullStop).
    void failure(QWidget* parent, const QString& message);
    void failure(QWidget* parent, const std::exception& e);
    virtual void information(QWidget* parent, const QString& text);
    // Yes/No question; true for yes.
    virtual bool confirm(QWidget* parent, const QString& text);
    // The window is closed while the program waits for a server: 继续等待 (false) or
    // 关闭程序 (true).
    virtual bool closeWhileWaiting(QWidget* parent, const QString& text);
    // Save dialog; empty when the user cancels.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& proposedName,
                                 const QString& filter, const QString& defaultSuffix);
    // The uncaught-error box: true to go on, false to end the program.
    virtual bool unhandledError(QWidget* parent, const QString& text);
    // Opens a file with the application that the desktop associates with it.
    virtual void openDocument(const QString& path);
};

Prompter& prompter();
// Replaces the prompter (tests); returns the previous one.
std::unique_ptr<Prompter> setPrompter(std::unique_ptr<Prompter> replacement);

// The program's general handling of an error that nothing more particular handles: the
// uncaught-error box (继续 or 结束程序), after taking down whatever busy cursor is left;
// 结束程序 ends the program's event loop.
void showUnhandledError(const QString& message);

// The message of an error as the error box shows it (Prompter::failure): with a full stop
// added if it ends with none ("." or "。").
QString withFullStop(const QString& message);

// Shows the normal arrow over a modal dialog for its lifetime when a busy cursor is up
// (the operation that set it may have led to the dialog); does nothing otherwise.
class NormalCursorForDialog {
public:
    NormalCursorForDialog();
    ~NormalCursorForDialog();
    NormalCursorForDialog(const NormalCursorForDialog&) = delete;
    NormalCursorForDialog& operator=(const NormalCursorForDialog&) = delete;

private:
    bool m_pushed = false;
};

}  // namespace tessavo::ui
