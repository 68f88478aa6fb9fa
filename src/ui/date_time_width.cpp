#include "ui/date_time_width.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>

namespace tessavo::ui {

namespace {

// The inner line edit keeps this much space on either side of its text (QLineEdit's own
// horizontal margin).
constexpr int kLineEditMargin = 2;
// Room for the text cursor after the last character.
constexpr int kCursorWidth = 2;

// The picker's format applied to a moment whose fields are two digits wide in any format
// (also "d", "M", "H", "h"), each digit then replaced by the widest digit of the font: no
// value of the format is wider ("2026-12-14 08:00" at most as wide as "8888-88-88 88:88").
QString widestText(const QDateTimeEdit& edit, const QFontMetrics& metrics)
{
    QString text = edit.locale().toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58, 58)),
                                          edit.displayFormat());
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
    const int needed = metrics.horizontalAdvance(widestText(edit, metrics) + u' ') + kCursorWidth +
                       2 * kLineEditMargin;
    const QStyle* style = edit.style();

    QStyleOptionSpinBox spin;
    spin.initFrom(&edit);
    spin.frame = edit.hasFrame();
    spin.buttonSymbols = edit.buttonSymbols();
    spin.subControls = QStyle::SC_SpinBoxEditField;
    // The picker's height as its size hint gives it (computed afresh: the hint's cache may
    // still hold the old font), on which some styles size their buttons.
    const auto* line = edit.findChild<QLineEdit*>();
    const int lineHeight = line ? line->sizeHint().height() : metrics.height();
    const int height =
        style->sizeFromContents(QStyle::CT_SpinBox, &spin, QSize(needed, lineHeight), &edit)
            .height();

    // The room the style leaves for the text in a picker `width` wide, as the picker places
    // its line edit: beside spin buttons, or as a combo box's field beside the drop-down
    // arrow of a calendar popup.
    const auto fieldWidth = [&](int width) {
        const QRect rect(0, 0, width, height);
        if (edit.calendarPopup()) {
            QStyleOptionComboBox combo;
            combo.initFrom(&edit);
            combo.rect = rect;
            combo.editable = true;
            combo.subControls = QStyle::SC_ComboBoxEditField;
            return style
                ->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField, &edit)
                .width();
        }
        spin.rect = rect;
        return style->subControlRect(QStyle::CC_SpinBox, &spin, QStyle::SC_SpinBoxEditField, &edit)
            .width();
    };
    // Frame and buttons take nearly the same room at any width: a few steps settle it.
    int width = needed;
    for (int step = 0; step < 8; ++step) {
        const int shortfall = needed - fieldWidth(width);
        if (shortfall <= 0)
            break;
        width += shortfall;
    }
    return width;
}

void keepDateTimeEditWide(QDateTimeEdit* edit)
{
    edit->ensurePolished();
    new WidthKeeper(edit);  // owned by the edit
}

}  // namespace tessavo::ui
