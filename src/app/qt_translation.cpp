/*
 * Loads Qt's Chinese catalogue from the embedded resource and installs it on the application.
 */
#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QTranslator>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void initQtTranslationResource()
{
    Q_INIT_RESOURCE(qt_translations);
}

namespace tessavo {

bool installQtChineseTranslation(QObject& application)
{
    initQtTranslationResource();
    auto* translator = new QTranslator(&application);  // owned by the application
    if (!translator->load(QStringLiteral(":/i18n/qtbase_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace tessavo
