/*
 * Answers the program's dialogs in tests without showing any, and turns each mismatch between
 * dialogs and preparations into a GoogleTest failure. The scripted prompter records a request,
 * then takes the next prepared answer; the strict one has no answers and fails the test on every
 * call. A guard installs a scripted prompter for its scope, checks at the end for leftovers, and
 * puts the previous prompter back.
 */
#include "support/scripted_prompter.h"

#include <gtest/gtest.h>

namespace tessavo::testsupport {

bool ScriptedPrompter::confirm(QWidget*, const QString& text)
{
    confirms << text;
    // Answers go out in the order they were prepared. ADD_FAILURE does not stop the test, so the
    // caller still needs a value and gets false, as if the question was declined.
    if (confirmAnswers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
}

QString ScriptedPrompter::saveFileName(QWidget*, const QString& title, const QString& proposedName,
                                       const QString& filter, const QString& defaultSuffix)
{
    // Recorded before the answer is looked up, so even an unexpected request can be inspected.
    saveRequests.push_back({title, proposedName, filter, defaultSuffix});
    if (saveAnswers.empty()) {
        ADD_FAILURE() << "unexpected save dialog: " << title.toStdString();
        return {};
    }
    QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

void ScriptedPrompter::expectAllChecked() const
{
    const std::pair<const char*, const ShownBoxes*> kinds[] = {{"error box", &errors},
                                                               {"information box", &infos},
                                                               {"unhandled-error box", &unhandled},
                                                               {"opened document", &opened}};
    for (const auto& [kind, boxes] : kinds) {
        for (const QString& text : boxes->unchecked())
            ADD_FAILURE() << "unexpected " << kind << ": " << text.toStdString();
    }
    // Each answer used was popped, so what is left was never asked for: two prepared and one
    // question asked give one failure here.
    for (bool answer : confirmAnswers)
        ADD_FAILURE() << "a prepared answer (" << answer << ") was never asked for";
    for (const QString& answer : saveAnswers)
        ADD_FAILURE() << "a prepared save answer was never asked for: " << answer.toStdString();
}

namespace {
void failUnexpected(const char* kind, const QString& text)
{
    ADD_FAILURE() << "unexpected " << kind << " (no PrompterGuard): " << text.toStdString();
}
}  // namespace

void StrictPrompter::error(QWidget*, const QString& text)
{
    failUnexpected("error box", text);
}
void StrictPrompter::information(QWidget*, const QString& text)
{
    failUnexpected("information box", text);
}
bool StrictPrompter::confirm(QWidget*, const QString& text)
{
    failUnexpected("question", text);
    return false;
}
QString StrictPrompter::saveFileName(QWidget*, const QString& title, const QString&, const QString&,
                                     const QString&)
{
    failUnexpected("save dialog", title);
    return {};
}
bool StrictPrompter::unhandledError(QWidget*, const QString& text)
{
    failUnexpected("unhandled-error box", text);
    return true;
}
void StrictPrompter::openDocument(const QString& path)
{
    failUnexpected("opened document", path);
}

PrompterGuard::PrompterGuard()
{
    auto p = std::make_unique<ScriptedPrompter>();
    // Ownership moves to setPrompter below; this plain pointer keeps access to the scripted
    // prompter and is valid only while that one stays installed.
    m_prompter = p.get();
    m_previous = ui::setPrompter(std::move(p));
}

PrompterGuard::~PrompterGuard()
{
    // Must come before the previous prompter returns, since the swap gives up the scripted one and
    // m_prompter would then dangle.
    m_prompter->expectAllChecked();
    ui::setPrompter(std::move(m_previous));
}

}  // namespace tessavo::testsupport
