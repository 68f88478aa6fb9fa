#pragma once

#include <QString>
#include <QStringList>
#include <deque>

#include "ui/prompter.h"

namespace tessavo::testsupport {

// Answers message boxes and dialogs from a script and records what was shown.
// Install with ScriptedPrompter::Install guard; unanswered questions fail the test.
class ScriptedPrompter : public ui::Prompter {
public:
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString& text) override { infos << text; }
    bool confirm(QWidget*, const QString& text) override;
    QString saveFileName(QWidget*, const QString& title, const QString& proposedName,
                         const QString& filter, const QString& defaultSuffix) override;
    bool unhandledError(QWidget*, const QString& text) override
    {
        unhandled << text;
        return true;
    }
    void openDocument(const QString& path) override { opened << path; }

    std::deque<bool> confirmAnswers;
    std::deque<QString> saveAnswers;  // empty text = cancel

    QStringList errors, infos, confirms, unhandled, opened;
    struct SaveRequest {
        QString title, proposedName, filter, defaultSuffix;
    };
    std::vector<SaveRequest> saveRequests;
};

// Installs a ScriptedPrompter for the lifetime of the guard.
class PrompterGuard {
public:
    PrompterGuard();
    ~PrompterGuard();
    ScriptedPrompter& operator*() { return *m_prompter; }
    ScriptedPrompter* operator->() { return m_prompter; }

private:
    ScriptedPrompter* m_prompter;
    std::unique_ptr<ui::Prompter> m_previous;
};

}  // namespace tessavo::testsupport
