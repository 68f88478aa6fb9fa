#include "ui/date_time_picker.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "records/broken_record.h"

namespace tessavo::ui {

namespace {

// A key that types a character into the text (shifted or from the keypad included).
bool typesCharacter(const QKeyEvent* event)
{
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Shift and the like arrive as keys of their own (":" is Shift+";" on many keyboards).
bool isModifierKey(int key)
{
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

const QColor kRefusedFrame(220, 0, 0);

}  // namespace

DateTimePicker::DateTimePicker(QWidget* parent) : QDateTimeEdit(parent)
{
    // A new value, typed or picked, ends the plain text and answers the refusal (Enter
    // signals the value again even when it stays).
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        if (m_typing)
            leaveTyping();
        if (value != m_valueBefore)
            clearRefusal();
    });
    lineEdit()->installEventFilter(this);
}

QValidator::State DateTimePicker::validate(QString& input, int& pos) const
{
    // Plain text is read when the edit ends, not while it is typed.
    if (m_typing)
        return QValidator::Intermediate;
    return QDateTimeEdit::validate(input, pos);
}

void DateTimePicker::fixup(QString& input) const
{
    if (!m_typing)
        QDateTimeEdit::fixup(input);
}

void DateTimePicker::startTyping(const QString& text, int cursor)
{
    clearRefusal();
    // Digits of the run may have changed fields already: a refusal goes back before them.
    m_valueBefore = m_runStart >= 0 ? m_runValue : dateTime();
    forgetRun();
    m_typing = true;
    // The picker's own handling of its text (its fields, where the cursor may stand) stays
    // out of plain text: it would put the value's text back.
    QLineEdit* edit = lineEdit();
    edit->blockSignals(true);
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void DateTimePicker::startTypingHere()
{
    QLineEdit* edit = lineEdit();
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const auto length = static_cast<int>(edit->selectedText().size());
    startTyping(edit->text(), start);
    edit->setSelection(start, length);
}

void DateTimePicker::leaveTyping()
{
    m_typing = false;
    lineEdit()->blockSignals(false);
}

void DateTimePicker::restore(const QDateTime& value)
{
    if (m_typing)
        leaveTyping();
    forgetRun();
    // Also when the value is the same: its own text comes back.
    setDateTime(value);
}

void DateTimePicker::applyTypedText()
{
    if (!m_typing)
        m_valueBefore = dateTime();
    forgetRun();
    const QString text = lineEdit()->text();
    const QDateTime current = dateTime();
    if (text == textFromDateTime(current)) {
        if (m_typing)
            leaveTyping();
        return;
    }
    std::optional<WallSeconds> typed;
    try {
        // A short form ("0830", "08:30") is a time on the picker's date.
        typed = records::parseRecTime(text.trimmed(), current.date(), locale());
    } catch (const records::EntryRefused& e) {
        refuse(QStringLiteral("%1：“%2”").arg(e.message(), text));
    }
    if (!typed)
        refuse(QStringLiteral("没有输入时间"));
    // To the minute, as the picker shows it.
    QDateTime value = fromWall(*typed);
    value.setTime(QTime(value.time().hour(), value.time().minute()));
    if (value < minimumDateTime() || value > maximumDateTime())
        refuse(QStringLiteral("时间超出范围：“%1”").arg(text));
    restore(value);
    clearRefusal();
}

bool DateTimePicker::finishTyping()
{
    try {
        applyTypedText();
        return true;
    } catch (const records::EntryRefused& e) {
        emit typedTextRefused(e.message());
        return false;
    }
}

void DateTimePicker::refuse(const QString& message)
{
    restore(m_valueBefore);
    if (m_refusal.isEmpty())
        m_ownToolTip = toolTip();
    m_refusal = message;
    setToolTip(message);
    update();
    throw records::EntryRefused(message);
}

void DateTimePicker::clearRefusal()
{
    if (m_refusal.isEmpty())
        return;
    m_refusal.clear();
    setToolTip(m_ownToolTip);
    update();
}

void DateTimePicker::keyPressEvent(QKeyEvent* event)
{
    // A read-only picker takes no text (its own handling refuses the keys).
    if (isReadOnly()) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    QLineEdit* edit = lineEdit();
    if (m_typing) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                finishTyping();
                QDateTimeEdit::keyPressEvent(event);
                return;
            case Qt::Key_Escape:
                // The text is dropped: the value from before it.
                restore(m_valueBefore);
                event->accept();
                return;
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                // The arrows step a field of the value: first the text becomes the value.
                if (finishTyping())
                    QDateTimeEdit::keyPressEvent(event);
                return;
            default:
                // Plain editing of the line.
                QAbstractSpinBox::keyPressEvent(event);
                return;
        }
    }

    if (event->matches(QKeySequence::Paste)) {
        startTypingHere();
        edit->paste();
        event->accept();
        return;
    }
    if (typesCharacter(event)) {
        const QString typed = event->text();
        const QString text = edit->text();
        const bool wholeSelected = edit->hasSelectedText() && edit->selectedText() == text;
        if (wholeSelected) {
            // Typing over the whole text starts a new one.
            startTyping(typed, typed.size());
            event->accept();
            return;
        }
        if (!isAsciiDigit(typed.at(0))) {
            // A separator or a space: what was typed goes on as text (a run's text from
            // where the run started, the rest of the old text dropped).
            QString continued;
            int cursor = 0;
            if (m_runStart >= 0) {
                continued = m_runPrefix + m_runText + typed;
                cursor = static_cast<int>(continued.size());
            } else {
                const int start =
                    edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
                continued = text.left(start) + typed +
                            text.mid(start + static_cast<int>(edit->selectedText().size()));
                cursor = start + static_cast<int>(typed.size());
            }
            startTyping(continued, cursor);
            event->accept();
            return;
        }
        // A digit into a field: the picker's own way, remembered.
        if (m_runStart < 0) {
            m_runStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
            m_runPrefix = text.left(m_runStart);
            m_runText.clear();
            m_runValue = dateTime();
        }
        m_runText += typed;
    } else if (!isModifierKey(event->key())) {
        forgetRun();
    }
    QDateTimeEdit::keyPressEvent(event);
}

void DateTimePicker::focusOutEvent(QFocusEvent* event)
{
    if (m_typing && (event->reason() == Qt::PopupFocusReason ||
                     event->reason() == Qt::ActiveWindowFocusReason)) {
        // A menu or another window only passes by: the text stays for the user to go on.
        QWidget::focusOutEvent(event);
        return;
    }
    forgetRun();
    if (m_typing)
        finishTyping();
    QDateTimeEdit::focusOutEvent(event);
}

bool DateTimePicker::focusNextPrevChild(bool next)
{
    // Plain text has no fields to go through: Tab leaves the picker.
    if (m_typing)
        return QAbstractSpinBox::focusNextPrevChild(next);
    return QDateTimeEdit::focusNextPrevChild(next);
}

void DateTimePicker::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu's paste and delete edit plain text; a text left as it was is the value's.
    const bool wasTyping = m_typing;
    if (!wasTyping && !isReadOnly())
        startTypingHere();
    QDateTimeEdit::contextMenuEvent(event);
    if (m_typing && !wasTyping && lineEdit()->text() == textFromDateTime(dateTime()))
        leaveTyping();
}

void DateTimePicker::paintEvent(QPaintEvent* event)
{
    QDateTimeEdit::paintEvent(event);
    if (m_refusal.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(QPen(kRefusedFrame, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

bool DateTimePicker::eventFilter(QObject* watched, QEvent* event)
{
    // A click places the cursor elsewhere: typing then starts a new run.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress)
        forgetRun();
    return QDateTimeEdit::eventFilter(watched, event);
}

}  // namespace tessavo::ui
