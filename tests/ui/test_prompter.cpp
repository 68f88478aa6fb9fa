// The error box of a failure ends its message with a full stop, once; other boxes show
// their text as it is.
#include <gtest/gtest.h>

#include "support/qt_printers.h"

#include <stdexcept>

#include "core/error.h"
#include "support/scripted_prompter.h"
#include "ui/prompter.h"

using namespace tessavo;

namespace {

// Each message goes through both the failure box and withFullStop, which must agree. The stop
// added is an ASCII "." even after Chinese text, while an existing "。" or "." is kept. Only the
// very end counts, so a stop closing an earlier line doesn't prevent one, and an empty message
// becomes ".".
TEST(Prompter, AFailureEndsWithOneFullStop)
{
    const struct {
        QString message;
        QString shown;
    } cases[] = {
        {QStringLiteral("无法连接数据库"), QStringLiteral("无法连接数据库.")},
        {QStringLiteral("Lost connection to server during query"),
         QStringLiteral("Lost connection to server during query.")},
        {QStringLiteral("已经有句号。"), QStringLiteral("已经有句号。")},
        {QStringLiteral("Already stopped."), QStringLiteral("Already stopped.")},
        {QStringLiteral("第一行。\n第二行"), QStringLiteral("第一行。\n第二行.")},
        {QString(), QStringLiteral(".")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // A guard per case keeps the one-element comparison below from seeing earlier cases'
        // errors.
        testsupport::PrompterGuard prompter;
        ui::prompter().failure(nullptr, c.message);
        EXPECT_EQ(prompter->errors, QStringList{c.shown});
        EXPECT_EQ(ui::withFullStop(c.message), c.shown);
    }
}

TEST(Prompter, AnExceptionsFailureShowsItsMessageWithTheFullStop)
{
    testsupport::PrompterGuard prompter;
    ui::prompter().failure(nullptr, Error(QStringLiteral("服务器拒绝了连接")));
    ui::prompter().failure(nullptr, std::runtime_error("磁盘已满。"));
    // Both calls share one guard, so order matters. The extra parentheses stop the macro from
    // splitting its argument at the list's comma.
    EXPECT_EQ(prompter->errors,
              (QStringList{QStringLiteral("服务器拒绝了连接."), QStringLiteral("磁盘已满。")}));
}

TEST(Prompter, AnErrorBoxShowsItsTextAsItIs)
{
    testsupport::PrompterGuard prompter;
    // This text has no closing stop, so one added by error() would show up in the comparison.
    ui::prompter().error(nullptr, QStringLiteral("下载失败：文件库中没有该文件"));
    EXPECT_EQ(prompter->errors, QStringList{QStringLiteral("下载失败：文件库中没有该文件")});
}

}  // namespace
