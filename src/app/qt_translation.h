#pragma once

#include <QObject>

namespace tessavo {

// Puts Qt's own texts (the buttons of message boxes, file dialogs, the context menus of
// text fields) into Chinese for the whole run: the interface has no English words.
// The translator is a child of the application. False when the embedded catalogue
// cannot be read.
bool installQtChineseTranslation(QObject& application);

}  // namespace tessavo
