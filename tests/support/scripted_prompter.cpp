#include "support/scripted_prompter.h"

#include <gtest/gtest.h>

namespace tessavo::testsupport {

bool ScriptedPrompter::confirm(QWidget*, const QString& text)
{
    confirms << text;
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
    saveRequests.push_back({title, proposedName, filter, defaultSuffix});
    if (saveAnswers.empty()) {
        ADD_FAILURE() << "unexpected save dialog: " << title.toStdString();
        return {};
    }
    QString answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
}

PrompterGuard::PrompterGuard()
{
    auto p = std::make_unique<ScriptedPrompter>();
    m_prompter = p.get();
    m_previous = ui::setPrompter(std::move(p));
}

PrompterGuard::~PrompterGuard()
{
    ui::setPrompter(std::move(m_previous));
}

}  // namespace tessavo::testsupport
