#pragma once

#include <QApplication>

namespace tessavo {

// The application object: an error that escapes an event handler ends here and is
// shown in the standard error box, with the choice to go on or to end the program.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    static void showUnhandledError(const QString& message);
};

}  // namespace tessavo
