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

// Writes the page to path, replacing a file already there. Answers false, writing
// nothing, when the old file cannot be deleted; throws when writing fails.
bool writeProblemCodePage(const QString& path);

}  // namespace tessavo::compare
