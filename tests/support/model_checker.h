#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLoggingCategory>
#include <memory>

namespace tessavo::testsupport {

// Watches a model with Qt's QAbstractItemModelTester for its whole life: every signal
// and index the model gives is checked, and each inconsistency it finds fails the
// current test (instead of only printing a warning). Several may watch at once (one
// message handler serves them all).
class ModelChecker {
public:
    explicit ModelChecker(QAbstractItemModel* model)
    {
        if (checkers()++ == 0)
            previousHandler() = qInstallMessageHandler(&ModelChecker::onMessage);
        m_tester = std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    ~ModelChecker()
    {
        m_tester.reset();
        if (--checkers() == 0)
            qInstallMessageHandler(previousHandler());
    }
    ModelChecker(const ModelChecker&) = delete;
    ModelChecker& operator=(const ModelChecker&) = delete;

private:
    static int& checkers()
    {
        static int count = 0;
        return count;
    }
    static QtMessageHandler& previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0 &&
            type >= QtWarningMsg) {
            ADD_FAILURE() << "model check: " << text.toStdString();
            return;
        }
        if (QtMessageHandler previous = previousHandler())
            previous(type, context, text);
        else
            qt_message_output(type, context, text);
    }

    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

}  // namespace tessavo::testsupport
