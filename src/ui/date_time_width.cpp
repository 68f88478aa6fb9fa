#include "ui/date_time_width.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <algorithm>

namespace tessavo::ui {

namespace {

// The inner line edit keeps this much space on either side of its text (QLineEdit's own
// horizontal margin).
constexpr int kLineEditMargin = 2;
// Room for the text cursor after the last character.
constexpr int kCursorWidth = 2;

// The picker's format applied to a moment with every field two digits wide, each digit then
// replaced by the widest digit of the font: no value of the format is wider.
QString widestText(const QDateTimeEdit& edit, const QFontMetrics& metrics)
{
    QString text =
        edit.locale().toString(QDateTime(QDate(2026, 12, 14), QTime(8, 0)), edit.displayFormat());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    for (QChar& c : text)
        if (c.isDigit())
            c = widest;
    return text;
}

// Follows the picker's font and style.
class WidthKeeper : public QObject {
public:
    explicit WidthKeeper(QDateTimeEdit* edit) : QObject(edit), m_edit(edit)
    {
        edit->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_edit &&
            (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
             event->type() == QEvent::LocaleChange))
            apply();
        return false;
    }

private:
    void apply() { m_edit->setMinimumWidth(dateTimeEditMinimumWidth(*m_edit)); }

    QDateTimeEdit* m_edit;
};

}  // namespace

int dateTimeEditMinimumWidth(const QDateTimeEdit& edit)
{
    const QFontMetrics metrics(edit.font());
    const QString text = widestText(edit, metrics) + u' ';
    const QSize contents(metrics.horizontalAdvance(text) + kCursorWidth + 2 * kLineEditMargin,
                         metrics.height());
    const QStyle* style = edit.style();

    QStyleOptionSpinBox spin;
    spin.initFrom(&edit);
    spin.frame = edit.hasFrame();
    spin.buttonSymbols = edit.buttonSymbols();
    spin.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                       QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    int width = style->sizeFromContents(QStyle::CT_SpinBox, &spin, contents, &edit).width();
    if (edit.calendarPopup()) {
        // Drawn as an editable combo box: the text field beside a drop-down arrow.
        QStyleOptionComboBox combo;
        combo.initFrom(&edit);
        combo.editable = true;
        combo.frame = edit.hasFrame();
        width = std::max(
            width, style->sizeFromContents(QStyle::CT_ComboBox, &combo, contents, &edit).width());
    }
    return width;
}

void keepDateTimeEditWide(QDateTimeEdit* edit)
{
    edit->ensurePolished();
    new WidthKeeper(edit);  // owned by the edit
}

}  // namespace tessavo::ui
