#include "distrib/replacer_resource.h"

#include <QFile>

// The resource lives in a static library; naming it here keeps the linker from dropping it.
static void initReplacerResource()
{
    Q_INIT_RESOURCE(replacer);
}

namespace tessavo {

QByteArray embeddedReplacer()
{
    initReplacerResource();
    QFile file(QStringLiteral(":/replacer/copy_and_run"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

}  // namespace tessavo
