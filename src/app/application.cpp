/*
 * Applies the interface font and Qt's Chinese translation at construction, and turns exceptions
 * that escape event delivery into an error box.
 */
#include "app/application.h"
#include "core/error.h"

#include <exception>

#include "app/interface_font.h"
#include "app/qt_translation.h"
#include "ui/prompter.h"

namespace tessavo {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    applyInterfaceFont();
    installQtChineseTranslation(*this);
}

void Application::showUnhandledError(const QString& message)
{
    ui::showUnhandledError(message);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showUnhandledError(errorMessage(e));
    } catch (...) {
        showUnhandledError(QStringLiteral("未知错误"));
    }
    // Reached only after an exception; the event is reported as not handled and the event loop
    // goes on.
    return false;
}

}  // namespace tessavo
