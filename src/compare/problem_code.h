#pragma once

#include <QByteArray>
#include <QString>

namespace tessavo::compare {

// The robot's problem-code reference page that the program carries: an HTML page in
// GB2312, written out under a fixed name and opened in the user's browser.

// "巡线车问题代码定义.html"
QString problemCodeFileName();

// The page's bytes, exactly as carried; throws when they are missing.
QByteArray problemCodePage();

// Writes the page into the user's own folder inside tempFolder (see
// core/private_temp.h), replacing the copy written before. Answers the page's path,
// or an empty text, writing nothing, when the old copy cannot be deleted; throws when
// writing fails.
QString writeProblemCodePage(const QString& tempFolder);

}  // namespace tessavo::compare
