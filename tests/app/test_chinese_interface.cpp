// Qt's own parts of the interface speak Chinese too: the buttons of the program's
// message boxes, the save dialog and the context menu of a text field.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "ui/prompter.h"

using namespace tessavo;

namespace {

// Runs `inspect` on the first modal widget of type T once it is up, then closes it.
template <typename T>
void whenShown(std::function<void(T&)> inspect)
{
    // The caller's next step blocks in the dialog's own event loop, so the check has to be started
    // beforehand and run from a timer inside that loop. The lambda copies `inspect`, because this
    // function has returned by the time the timer fires.
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, inspect] {
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        // The timer is still emitting the signal that runs this lambda, so it may only be deleted
        // later. It is stopped before `inspect` so that events handled in there cannot start a
        // second inspection.
        poll->deleteLater();
        poll->stop();
        inspect(*shown);
    });
    poll->start(20);
}

QStringList buttonTexts(const QWidget& widget)
{
    // Hidden buttons are left out and the mnemonic marker is removed, so "否(&N)" is listed as
    // "否(N)". The order is that of the child widgets, not that on the screen.
    QStringList texts;
    for (const QPushButton* button : widget.findChildren<QPushButton*>())
        if (button->isVisible())
            texts << button->text().remove(QLatin1Char('&'));
    return texts;
}

}  // namespace

TEST(ChineseInterface, AQuestionAsksWithChineseButtons)
{
    ui::Prompter real;
    QStringList seen;
    whenShown<QMessageBox>([&seen](QMessageBox& box) {
        seen = buttonTexts(box);
        box.button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(
        real.confirm(nullptr, QStringLiteral("当前行的修改没有保存，要放弃修改并关闭吗？")));
    // Sorting makes the check independent of the button order: 否 (U+5426) comes before 是 (U+662F).
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("否(N)"), QStringLiteral("是(Y)")}));
}

TEST(ChineseInterface, TheSaveDialogIsChinese)
{
    QTemporaryDir dir;
    ui::Prompter real;
    QStringList seen;
    whenShown<QFileDialog>([&seen](QFileDialog& dialog) {
        seen = buttonTexts(dialog);
        dialog.reject();
    });
    // A rejected dialog must give an empty name, not the suggested "a.xlsx".
    EXPECT_EQ(real.saveFileName(nullptr, QStringLiteral("另存为"), QStringLiteral("a.xlsx"),
                                dir.path(), QStringLiteral("Excel 文件 (*.xlsx)")),
              QString());
    EXPECT_TRUE(seen.contains(QStringLiteral("保存(S)")) || seen.contains(QStringLiteral("保存")))
        << seen.join(u'|').toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("取消"))) << seen.join(u'|').toStdString();
}

TEST(ChineseInterface, ATextFieldsContextMenuIsChinese)
{
    QLineEdit field(QStringLiteral("L08S08"));
    // The caller owns this menu, which is also a child of the field. Declared after the field, it
    // is destroyed first; the other way round it would be deleted twice.
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&'));
    // The filter looks for a part of the text, so a mnemonic letter or a shortcut after the word
    // does not matter.
    EXPECT_TRUE(texts.filter(QStringLiteral("复制")).size() == 1) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("粘贴")).size() == 1) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("Copy")).isEmpty());
}
