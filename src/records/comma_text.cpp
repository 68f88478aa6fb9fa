/*
 * Converts lists to text and back in two forms: comma text with quoting, and the lines of a text
 * box. In each pair the writer marks the empty items that the reader would otherwise lose.
 */
#include "records/comma_text.h"

namespace tessavo::records {

namespace {

constexpr QChar kQuote = u'"';
constexpr QChar kComma = u',';

// Spaces and control characters separate items and are skipped around them.
bool isBlank(QChar c)
{
    return c.unicode() <= u' ';
}

bool needsQuotes(const QString& item)
{
    for (const QChar c : item) {
        if (isBlank(c) || c == kComma || c == kQuote)
            return true;
    }
    return false;
}

}  // namespace

QString toCommaText(const QStringList& items)
{
    // Without the quotes, a list of one empty item would read back as an empty list.
    if (items.size() == 1 && items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += kComma;
        const QString& item = items[i];
        if (needsQuotes(item)) {
            out += kQuote;
            for (const QChar c : item) {
                if (c == kQuote)
                    out += kQuote;
                out += c;
            }
            out += kQuote;
        } else {
            out += item;
        }
    }
    return out;
}

QStringList fromCommaText(const QString& text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    bool first = true;
    while (p < n) {
        // A comma is skipped when the next item starts, so "a," runs once more and adds an empty
        // item. On the first pass it stays, so ",a" gives an empty item and "a".
        if (!first && text[p] == kComma)
            ++p;
        while (p < n && isBlank(text[p]))
            ++p;
        QString item;
        if (p < n && text[p] == kQuote) {
            ++p;
            while (p < n) {
                if (text[p] == kQuote) {
                    // Two quotes in a row stand for one inside the item; a single one closes it.
                    if (p + 1 < n && text[p + 1] == kQuote) {
                        item += kQuote;
                        p += 2;
                        continue;
                    }
                    ++p;  // the closing quote
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && !isBlank(text[p]) && text[p] != kComma)
                ++p;
            item = text.mid(start, p - start);
        }
        items.append(item);
        while (p < n && isBlank(text[p]))
            ++p;
        first = false;
    }
    return items;
}

QStringList linesFromText(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    // "a\n" splits into "a" and an empty piece, which is no line.
    if (text.endsWith(u'\n'))
        lines.removeLast();
    return lines;
}

QString textFromLines(const QStringList& lines)
{
    QString text = lines.join(u'\n');
    // "a" and an empty line join to "a\n", which reads back as one line; the added break keeps the
    // second.
    if (!lines.isEmpty() && lines.back().isEmpty())
        text += u'\n';
    return text;
}

}  // namespace tessavo::records
