#pragma once

#include <QString>
#include <QStringList>

namespace tessavo::records {

// The list-to-text convention of the stored break-code list and column order: items
// joined by ","; an item holding a space, a control character, a "," or a double quote
// is enclosed in double quotes, inner double quotes doubled. A list of one empty item
// is written as two double quotes, an empty list as empty text.
QString toCommaText(const QStringList& items);
// The inverse of toCommaText; also reads hand-made text (spaces around items are
// skipped, an unquoted space splits an item, a trailing "," adds an empty item).
QStringList fromCommaText(const QString& text);

// The lines of a multi-line text box: empty text has no line, a final line break
// does not start another line.
QStringList linesFromText(const QString& text);
// Text whose lines are exactly the given lines (inverse of linesFromText).
QString textFromLines(const QStringList& lines);

}  // namespace tessavo::records
