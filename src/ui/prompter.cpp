/*
 * Asks and tells the user things through Qt's modal boxes, and holds the one Prompter object that
 * the program reaches through prompter(). A replacement set by setPrompter takes over all later
 * calls, while the previous object goes to the caller, who can put it back. The modal functions
 * first put a NormalCursorForDialog on the stack, so that a busy cursor gives way while the box is
 * open and returns afterwards.
 */
#include "ui/prompter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "core/error.h"

namespace tessavo::ui {

void Prompter::error(QWidget* parent, const QString& text)
{
    NormalCursorForDialog normal;
    QMessageBox::critical(parent, QStringLiteral("错误"), text);
}

void Prompter::failure(QWidget* parent, const QString& message)
{
    // Goes through the virtual error(), so a replacement that overrides error() receives the
    // failures too.
    error(parent, withFullStop(message));
}

void Prompter::failure(QWidget* parent, const std::exception& e)
{
    failure(parent, errorMessage(e));
}

void Prompter::information(QWidget* parent, const QString& text)
{
    NormalCursorForDialog normal;
    QMessageBox::information(parent, QStringLiteral("提示"), text);
}

bool Prompter::confirm(QWidget* parent, const QString& text)
{
    NormalCursorForDialog normal;
    // No is the default button, so a hasty Enter does not confirm.
    return QMessageBox::question(parent, QStringLiteral("确认"), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool Prompter::closeWhileWaiting(QWidget* parent, const QString& text)
{
    NormalCursorForDialog normal;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("正在等待服务器"), text,
                    QMessageBox::NoButton, parent);
    QPushButton* wait = box.addButton(QStringLiteral("继续等待"), QMessageBox::RejectRole);
    QPushButton* close = box.addButton(QStringLiteral("关闭程序"), QMessageBox::DestructiveRole);
    box.setDefaultButton(wait);
    // Esc and the box's close button count as waiting on, so the program is closed by nothing but
    // an explicit click or key on the other button.
    box.setEscapeButton(wait);
    box.exec();
    return box.clickedButton() == close;
}

QString Prompter::saveFileName(QWidget* parent, const QString& title, const QString& proposedName,
                               const QString& filter, const QString& defaultSuffix)
{
    NormalCursorForDialog normal;
    QFileDialog dialog(parent, title, proposedName, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added by the dialog to a name typed without a suffix.
    dialog.setDefaultSuffix(defaultSuffix);
    // Replacing an existing file is what the user asked for; no second question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

bool Prompter::unhandledError(QWidget* parent, const QString& text)
{
    NormalCursorForDialog normal;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), text, QMessageBox::NoButton,
                    parent);
    QPushButton* goOn = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("结束程序"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    // Neither button has a role that Qt takes for Esc, so the user has to choose one of the two.
    box.exec();
    return box.clickedButton() == goOn;
}

void Prompter::openDocument(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

static std::unique_ptr<Prompter>& slot()
{
    // Made at the first call, so prompter() works however early it is used.
    static std::unique_ptr<Prompter> current = std::make_unique<Prompter>();
    return current;
}

Prompter& prompter()
{
    return *slot();
}

std::unique_ptr<Prompter> setPrompter(std::unique_ptr<Prompter> replacement)
{
    // The old object is moved out before the new one goes in, as the assignment would delete it.
    // The replacement must not be null: prompter() dereferences it without a check.
    std::unique_ptr<Prompter> previous = std::move(slot());
    slot() = std::move(replacement);
    return previous;
}

void showUnhandledError(const QString& message)
{
    // Whatever the failed handler left on the cursor stack is taken down.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    // exit() merely asks the event loop to end with code 1; control still returns to the caller,
    // which must cope with that.
    if (!prompter().unhandledError(QApplication::activeWindow(), withFullStop(message)))
        QCoreApplication::exit(1);
}

QString withFullStop(const QString& message)
{
    // 0x3002 is the full stop of Chinese text. An empty message ends with neither and becomes ".".
    if (message.endsWith(QLatin1Char('.')) || message.endsWith(QChar(0x3002)))
        return message;
    return message + QLatin1Char('.');
}

}  // namespace tessavo::ui

namespace tessavo::ui {

NormalCursorForDialog::NormalCursorForDialog()
{
    // Override cursors form a stack: the arrow goes on top of the busy cursor and the destructor
    // takes it off again. Without a busy cursor nothing is pushed, and m_pushed keeps the
    // destructor from removing a cursor that is not its own.
    if (QGuiApplication::overrideCursor()) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
        m_pushed = true;
    }
}

NormalCursorForDialog::~NormalCursorForDialog()
{
    if (m_pushed)
        QGuiApplication::restoreOverrideCursor();
}

}  // namespace tessavo::ui
