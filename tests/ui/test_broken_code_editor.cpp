// The break-code list editor driven by clicks: viewing and editing, storing and reading
// the list again, and what a failing storage leaves behind.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "core/error.h"
#include "support/scripted_prompter.h"
#include "ui/records/broken_code_editor.h"

using namespace tessavo;
using tessavo::testsupport::q;

namespace {

// A list kept in memory that can be made to fail.
struct MemoryList {
    QStringList lines;
    int loads = 0;
    bool failing = false;

    // The reader comes first, the writer second. Both capture this, so the MemoryList must stay in
    // place and outlive the editor's use of them.
    ui::BrokenCodeEditor::Storage storage()
    {
        return {[this] {
                    ++loads;
                    if (failing)
                        throw Error(q("无法读取设置"));
                    return lines;
                },
                [this](const QStringList& l) {
                    // Thrown before the assignment, so a failed save leaves the stored lines as
                    // they were.
                    if (failing)
                        throw Error(q("无法保存设置"));
                    lines = l;
                }};
    }
};

class BrokenCodeEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list and the storage must be in place before reload, which fills the memo that the
        // tests start from.
        list.lines = {q("A=样例"), q("B=样例")};
        editor.setStorage(list.storage());
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.reload();
    }

    // Viewing: read-only on grey, only 修改 enabled; editing: the other way round.
    void expectEditing(bool editing)
    {
        EXPECT_EQ(editor.isEditing(), editing);
        EXPECT_EQ(editor.memo().isReadOnly(), !editing);
        EXPECT_EQ(editor.memo().palette().color(QPalette::Base),
                  editing ? QColor(Qt::white) : QColor(170, 170, 170));
        EXPECT_EQ(editor.editButton().isEnabled(), !editing);
        EXPECT_EQ(editor.saveButton().isEnabled(), editing);
        EXPECT_EQ(editor.discardButton().isEnabled(), editing);
    }

    void click(QToolButton& button) { QTest::mouseClick(&button, Qt::LeftButton); }

    // Members are destroyed in reverse order: the editor goes first, while the list its storage
    // points to still exists, and the prompter last, so boxes shown up to then are still recorded
    // and checked.
    testsupport::PrompterGuard prompter;
    MemoryList list;
    ui::BrokenCodeEditor editor;
};

}  // namespace

TEST_F(BrokenCodeEditorTest, ShowsTheStoredListForViewing)
{
    EXPECT_EQ(editor.memo().toPlainText(), q("A=样例\nB=样例"));
    EXPECT_EQ(editor.lines(), list.lines);
    expectEditing(false);
}

TEST_F(BrokenCodeEditorTest, AnEditIsSavedForEveryoneAndAnnounced)
{
    QSignalSpy saved(&editor, &ui::BrokenCodeEditor::saved);
    click(editor.editButton());
    expectEditing(true);
    // The final line break must not become a third, empty entry, and the space inside the second
    // line must survive.
    editor.memo().setPlainText(q("A=样例\nD=有 空格\n"));
    EXPECT_EQ(editor.lines(), (QStringList{q("A=样例"), q("D=有 空格")}));
    click(editor.saveButton());
    EXPECT_EQ(list.lines, (QStringList{q("A=样例"), q("D=有 空格")}));
    ASSERT_EQ(saved.size(), 1);
    // The first index picks the emission, the second its argument: the signal carries the list
    // just stored.
    EXPECT_EQ(saved[0][0].toStringList(), list.lines);
    expectEditing(false);
}

TEST_F(BrokenCodeEditorTest, DiscardingReadsTheStoredListAgain)
{
    click(editor.editButton());
    editor.memo().setPlainText(q("X=临时"));
    // Changed behind the editor's back. If discarding merely restored the text loaded earlier, the
    // memo would show the A and B lines instead of this one.
    list.lines = {q("C=别处改的")};
    click(editor.discardButton());
    EXPECT_EQ(editor.memo().toPlainText(), q("C=别处改的"));
    expectEditing(false);
}

TEST_F(BrokenCodeEditorTest, AFailingStorageShowsItsErrorAndKeepsTheEdit)
{
    enum class Action { Save, Discard };
    for (const Action action : {Action::Save, Action::Discard}) {
        SCOPED_TRACE(action == Action::Save ? "save" : "discard");
        // Storage must work again before the click on discard. The second pass begins still
        // editing, because the failed save kept the edit, and discarding must succeed to get back
        // to viewing. In the first pass the editor is already viewing, so the button is disabled
        // and the click does nothing.
        list.failing = false;
        click(editor.discardButton());  // a fresh start in viewing, when editing
        click(editor.editButton());
        editor.memo().setPlainText(q("E=未保存"));
        // Made anew in each pass, so it counts only signals from the failing action.
        QSignalSpy saved(&editor, &ui::BrokenCodeEditor::saved);
        list.failing = true;
        click(action == Action::Save ? editor.saveButton() : editor.discardButton());
        // The box shows the thrown text with a full stop added: 无法保存设置 becomes 无法保存设置.
        EXPECT_EQ(prompter->errors,
                  QStringList{action == Action::Save ? q("无法保存设置.") : q("无法读取设置.")});
        // Without this the second pass would find two errors where it expects one.
        prompter->errors.clear();
        EXPECT_EQ(saved.size(), 0);
        // After either failure three things must hold: the stored list is untouched, the typed
        // text is still there, and the editor is still editing, so the user can try again.
        EXPECT_EQ(list.lines, (QStringList{q("A=样例"), q("B=样例")}));
        EXPECT_EQ(editor.memo().toPlainText(), q("E=未保存"));
        expectEditing(true);
    }
}
