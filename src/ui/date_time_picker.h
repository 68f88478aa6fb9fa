#pragma once

#include <QDateTimeEdit>
#include <QString>

namespace tessavo::ui {

// A date-time picker that also takes a whole date-time typed or pasted into it. The
// plain picker goes field by field: a separator typed after a full field skips the next
// field, and a text typed over the whole keeps fields of the old value. Here digits typed
// into a field still go field by field (the arrows step the field), but a separator or a
// space, a paste, or typing over the whole text makes the text plain text, read when the
// edit ends (Enter, leaving the picker, applyTypedText()) as the records page reads a time
// (records::parseRecTime; its short forms are times on the picker's date). A text that is
// no date-time is refused: the value from before it stays, the picker is framed in red
// with the reason as its tooltip until the value changes, and the reason is given
// (typedTextRefused, or the exception of applyTypedText).
class DateTimePicker : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit DateTimePicker(QWidget* parent = nullptr);

    // Takes the text shown, when it is not the value's own, as the new value (to the
    // minute, as the picker shows it). Throws records::EntryRefused with the user's message
    // when it is no date-time (or one out of the picker's range).
    void applyTypedText();
    // The reason of the last refusal while the red frame shows, else empty.
    const QString& refusal() const { return m_refusal; }

signals:
    // A text was refused when the edit ended inside the picker (Enter, leaving it).
    void typedTextRefused(const QString& message);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // From now on the text is plain text, replaced by text with the cursor at cursor.
    void startTyping(const QString& text, int cursor);
    // The same with the text and its selection as they are.
    void startTypingHere();
    // Back to the picker's own handling of the text, which is left as it is.
    void leaveTyping();
    // Out of plain text with value and its own text.
    void restore(const QDateTime& value);
    // applyTypedText for an edit that ends inside the picker: a refusal is signalled.
    bool finishTyping();
    // Puts back the value from before the text and throws the refusal.
    [[noreturn]] void refuse(const QString& message);
    void clearRefusal();
    void forgetRun() { m_runStart = -1; }

    bool m_typing = false;
    QDateTime m_valueBefore;  // the value when the text started
    // The digits typed field by field since a key other than a digit (the run), from
    // where they started: a separator after them goes on from that text instead of
    // skipping a field. m_runStart is -1 without a run.
    int m_runStart = -1;
    QString m_runPrefix;  // the text before the run
    QString m_runText;
    QDateTime m_runValue;  // the value before the run
    QString m_refusal;
    QString m_ownToolTip;
};

}  // namespace tessavo::ui
