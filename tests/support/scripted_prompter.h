#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <ostream>

#include "ui/prompter.h"

namespace tessavo::testsupport {

// The texts of the boxes of one kind that a test was shown. Reading them (in any way)
// counts as checking them; a box shown after the last read is still unchecked.
class ShownBoxes {
public:
    void add(const QString& text) { m_texts << text; }
    // The texts, marking them as checked.
    const QStringList& texts() const
    {
        m_checked = m_texts.size();
        return m_texts;
    }
    operator const QStringList&() const { return texts(); }
    bool isEmpty() const { return texts().isEmpty(); }
    qsizetype size() const { return texts().size(); }
    const QString& operator[](qsizetype i) const { return texts()[i]; }
    const QString& first() const { return texts().first(); }
    const QString& last() const { return texts().last(); }
    bool contains(const QString& text) const { return texts().contains(text); }
    QString join(QChar separator) const { return texts().join(separator); }
    QString join(const QString& separator) const { return texts().join(separator); }
    QStringList::const_iterator begin() const { return texts().begin(); }
    QStringList::const_iterator end() const { return texts().end(); }
    // Drops the texts (they count as checked).
    void clear()
    {
        m_texts.clear();
        m_checked = 0;
    }
    // The boxes shown since the texts were last read.
    QStringList unchecked() const { return m_texts.mid(m_checked); }

    friend bool operator==(const ShownBoxes& shown, const QStringList& expected)
    {
        return shown.texts() == expected;
    }
    friend bool operator==(const QStringList& expected, const ShownBoxes& shown)
    {
        return shown.texts() == expected;
    }
    friend void PrintTo(const ShownBoxes& shown, std::ostream* out)
    {
        *out << '[' << shown.m_texts.join(QStringLiteral(" | ")).toStdString() << ']';
    }

private:
    QStringList m_texts;
    mutable qsizetype m_checked = 0;
};

// Answers message boxes and dialogs from a script and records what was shown.
// Install with a PrompterGuard; unanswered questions fail the test, and so does a box
// that the test never looked at (checked when the guard ends).
class ScriptedPrompter : public ui::Prompter {
public:
    void error(QWidget*, const QString& text) override { errors.add(text); }
    void information(QWidget*, const QString& text) override { infos.add(text); }
    bool confirm(QWidget*, const QString& text) override;
    // Answered like a question: true (from confirmAnswers) closes.
    bool closeWhileWaiting(QWidget* parent, const QString& text) override
    {
        return confirm(parent, text);
    }
    QString saveFileName(QWidget*, const QString& title, const QString& proposedName,
                         const QString& filter, const QString& defaultSuffix) override;
    bool unhandledError(QWidget*, const QString& text) override
    {
        unhandled.add(text);
        return true;
    }
    void openDocument(const QString& path) override { opened.add(path); }

    // Fails the current test for every box shown that the test did not look at.
    void expectAllChecked() const;

    std::deque<bool> confirmAnswers;
    std::deque<QString> saveAnswers;  // empty text = cancel

    ShownBoxes errors, infos, unhandled, opened;
    QStringList confirms;
    struct SaveRequest {
        QString title, proposedName, filter, defaultSuffix;
    };
    std::vector<SaveRequest> saveRequests;
};

// Outside a PrompterGuard every box fails the test at once: widget tests install it
// for the whole run (support/gui_main.cpp).
class StrictPrompter : public ui::Prompter {
public:
    void error(QWidget*, const QString& text) override;
    void information(QWidget*, const QString& text) override;
    bool confirm(QWidget*, const QString& text) override;
    bool closeWhileWaiting(QWidget* parent, const QString& text) override
    {
        return confirm(parent, text);
    }
    QString saveFileName(QWidget*, const QString& title, const QString& proposedName,
                         const QString& filter, const QString& defaultSuffix) override;
    bool unhandledError(QWidget*, const QString& text) override;
    void openDocument(const QString& path) override;
};

// Installs a ScriptedPrompter for the lifetime of the guard, and at its end fails the
// test for any box the test did not check or any answer it did not use.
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
