/*
 * Shows a list of lines in a text box and takes it through a cycle of reading, editing and
 * storing. The owner passes in the storage functions with setStorage and then calls reload(), as
 * the constructor leaves the box empty and read-only. The edit button unlocks the text; saving or
 * discarding locks it again, but only once the storage call has gone through. The button handlers
 * that touch the storage run inside guarded(), while reload() called from outside lets the error
 * pass to its caller.
 */
#include "ui/records/broken_code_editor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/error.h"
#include "records/comma_text.h"
#include "ui/prompter.h"

namespace tessavo::ui {

namespace {

QToolButton* button(const QString& text, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    // A click leaves the keyboard focus where it was, for example in the text box.
    b->setFocusPolicy(Qt::NoFocus);
    b->setText(text);
    return b;
}

}  // namespace

BrokenCodeEditor::BrokenCodeEditor(QWidget* parent)
    : QGroupBox(QStringLiteral("断线代码含义"), parent),
      m_discard(button(QStringLiteral("恢复"), this)),
      m_edit(button(QStringLiteral("修改"), this)),
      m_save(button(QStringLiteral("保存"), this)),
      m_memo(new QPlainTextEdit(this)),
      m_hint(new QLabel(this))
{
    m_discard->setObjectName(QStringLiteral("sbtDiscardBrokenCode"));
    m_edit->setObjectName(QStringLiteral("sbtEditBrokenCode"));
    m_save->setObjectName(QStringLiteral("sbtSaveBrokenCode"));
    m_memo->setObjectName(QStringLiteral("mmBrokenCode"));
    m_hint->setObjectName(QStringLiteral("Label1"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_discard);
    buttons->addWidget(m_edit);
    buttons->addStretch();
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(buttons);
    layout->addWidget(m_memo);
    layout->addWidget(m_hint);

    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont memoFont(QStringLiteral("Courier New"));
    memoFont.setStyleHint(QFont::TypeWriter);
    memoFont.setPixelSize(14);
    m_memo->setFont(memoFont);
    m_hint->setText(QStringLiteral(
        " 提示：\n 1. 断线代码是1个大写字母\n 2. 每行写一个代码，后面跟等号和代码含义"));
    m_hint->setWordWrap(true);
    m_hint->setAutoFillBackground(true);
    m_hint->setBackgroundRole(QPalette::ToolTipBase);
    m_hint->setForegroundRole(QPalette::ToolTipText);

    connect(m_edit, &QToolButton::clicked, this, &BrokenCodeEditor::sbtEditBrokenCodeClick);
    connect(m_save, &QToolButton::clicked, this, &BrokenCodeEditor::sbtSaveBrokenCodeClick);
    connect(m_discard, &QToolButton::clicked, this, &BrokenCodeEditor::sbtDiscardBrokenCodeClick);
    SetBrokenCodeEditing(false);
}

template <typename Fn>
void BrokenCodeEditor::guarded(Fn&& body)
{
    // The throw skips the rest of the body, so a handler puts its change of mode last: after a
    // failure the editor stays in the mode it was in.
    try {
        body();
    } catch (const std::exception& e) {
        prompter().failure(this, e);
    }
}

void BrokenCodeEditor::reload()
{
    // Without a load function the list is empty. The lines are fetched before the text box is
    // touched, so a load that throws leaves the text shown as it is.
    const QStringList stored = m_storage.load ? m_storage.load() : QStringList();
    m_memo->setPlainText(records::textFromLines(stored));
}

QStringList BrokenCodeEditor::lines() const
{
    return records::linesFromText(m_memo->toPlainText());
}

bool BrokenCodeEditor::isEditing() const
{
    // The read-only flag of the text box is the sole record of the mode; SetBrokenCodeEditing sets
    // it together with the buttons.
    return !m_memo->isReadOnly();
}

void BrokenCodeEditor::sbtEditBrokenCodeClick()
{
    SetBrokenCodeEditing(true);
}

void BrokenCodeEditor::sbtSaveBrokenCodeClick()
{
    guarded([this] {
        const QStringList edited = lines();
        // Storing comes first: if it throws, saved is not emitted and the text stays editable for
        // another try. Without a save function the lines are still announced as saved.
        if (m_storage.save)
            m_storage.save(edited);
        emit saved(edited);
        SetBrokenCodeEditing(false);
    });
}

void BrokenCodeEditor::sbtDiscardBrokenCodeClick()
{
    guarded([this] {
        // A failed read keeps both the unsaved text and the editing mode.
        reload();
        SetBrokenCodeEditing(false);
    });
}

void BrokenCodeEditor::SetBrokenCodeEditing(bool editing)
{
    m_memo->setReadOnly(!editing);
    QPalette pal = m_memo->palette();
    const QColor background = editing ? QColor(Qt::white) : QColor(170, 170, 170);
    // All three groups get the colour, so that the background tells the mode whether or not the
    // window is active.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, background);
    pal.setColor(QPalette::Text, Qt::black);
    m_memo->setPalette(pal);
    // Edit is open exactly when save and discard are not.
    m_edit->setEnabled(!editing);
    m_discard->setEnabled(editing);
    m_save->setEnabled(editing);
}

}  // namespace tessavo::ui
