// The program Tessavo with the hooks of the tests and of the demo's pictures: a test-only
// build (tests/CMakeLists.txt, tessavo_with_test_hooks, named tessavo like the program). The
// shipped program (src/app/main.cpp) has none of them.
//
//   TESSAVO_SCREENSHOT=FILE        once the window is prepared, save a picture of it and end
//   TESSAVO_SCREENSHOT_WAIT_MS=N   with page 1, wait at most N ms for the comparison (20000)
//   TESSAVO_START_PAGE=1           start on the comparison page
//   TESSAVO_UPGRADE_PROBE=FILE     message boxes go to FILE; 升级 is pressed when offered
#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "app/main_window.h"
#include "app/program.h"
#include "core/build_stamp.h"
#include "ui/compare/compare_page.h"
#include "ui/prompter.h"
#include "ui/window_picture.h"

using namespace tessavo;

namespace {

// On the comparison page: select the first cell where the robot and the inspector
// agree, so that the picture shows a report and its photo.
void selectSampleCell(TfmMain& window)
{
    auto* grid = window.findChild<QTableView*>(QStringLiteral("sgCompareResult"));
    if (!grid || !grid->model())
        return;
    const QAbstractItemModel* model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 4; column <= 7 && column < model->columnCount(); ++column)
            if (model->index(row, column).data().toString() == QStringLiteral("一致")) {
                grid->setCurrentIndex(model->index(row, column));
                grid->scrollTo(model->index(row, column));
                return;
            }
}

// TESSAVO_SCREENSHOT=file: once the window is prepared, save a picture of it and end
// (for looking at the program on a machine without a display).
void arrangeScreenshot(TfmMain& window, const QString& path)
{
    const auto takeShot = [&window, path] {
        QTimer::singleShot(1500, &window, [&window, path] {
            QImage picture = window.screenshot();
            // The analysis window, when open, in front of the main window's lower right.
            if (auto* analysis = window.findChild<QWidget*>(QStringLiteral("fmAnalysis"));
                analysis && analysis->isVisible()) {
                const QImage front = ui::windowPicture(*analysis);
                picture = ui::overlayPicture(
                    picture, front, QPoint(std::max(0, picture.width() - front.width() - 24), 90));
            }
            picture.save(path);
            window.close();
        });
    };
    QObject::connect(&window, &TfmMain::prepared, &window, [&window, takeShot] {
        auto* page = window.findChild<ui::compare::ComparePage*>();
        if (qEnvironmentVariableIntValue("TESSAVO_START_PAGE") != 1 || !page) {
            takeShot();
            return;
        }
        // Compare the default span first; the picture waits for its result, but not for
        // ever: a robot database that does not answer still gets its picture (taken
        // while the comparison runs, and the window closed under it).
        auto shotTaken = std::make_shared<bool>(false);
        const auto takeShotOnce = [takeShot, shotTaken] {
            if (!std::exchange(*shotTaken, true))
                takeShot();
        };
        QObject::connect(
            page, &ui::compare::ComparePage::comparisonEnded, &window,
            [&window, takeShotOnce] {
                selectSampleCell(window);
                if (auto* analysis =
                        window.findChild<QAbstractButton*>(QStringLiteral("sbtAnalysis")))
                    analysis->click();
                takeShotOnce();
            },
            Qt::SingleShotConnection);
        const int waitMs = qEnvironmentVariableIsSet("TESSAVO_SCREENSHOT_WAIT_MS")
                               ? qEnvironmentVariableIntValue("TESSAVO_SCREENSHOT_WAIT_MS")
                               : 20000;
        QTimer::singleShot(waitMs, &window, takeShotOnce);
        page->sbtCompareClick();
    });
}

// TESSAVO_UPGRADE_PROBE=file, for the test of a whole upgrade: every message box is
// written to the file instead of shown and answered with OK (questions with No), and an
// upgrade the idle check offers is taken by clicking 升级 as a user would, with every
// check of a real click. The file starts with "started <pid> <stamp>".
class ProbePrompter : public ui::Prompter {
public:
    explicit ProbePrompter(QString path) : m_path(std::move(path)) {}
    void error(QWidget*, const QString& text) override { write(QStringLiteral("error: ") + text); }
    void information(QWidget*, const QString& text) override
    {
        write(QStringLiteral("information: ") + text);
    }
    bool confirm(QWidget*, const QString& text) override
    {
        write(QStringLiteral("confirm: ") + text);
        return false;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&,
                         const QString&) override
    {
        return {};
    }
    bool unhandledError(QWidget*, const QString& text) override
    {
        write(QStringLiteral("unhandled: ") + text);
        return true;
    }
    void openDocument(const QString&) override {}

    void write(const QString& line) const
    {
        QFile file(m_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QString(line).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toUtf8() +
                       '\n');
    }

private:
    QString m_path;
};

void arrangeUpgradeProbe(TfmMain& window, const QString& path)
{
    auto probe = std::make_unique<ProbePrompter>(path);
    probe->write(QStringLiteral("started %1 %2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(QString::fromLatin1(buildStamp())));
    ui::setPrompter(std::move(probe));
    QObject::connect(&window, &TfmMain::upgradeOffered, &window, [&window] {
        QTimer::singleShot(0, &window, [&window] {
            if (auto* upgrade =
                    window.findChild<QAbstractButton*>(QStringLiteral("sbtUpgradeSelf")))
                upgrade->click();
        });
    });
}

void arrangeTestHooks(TfmMain& window)
{
    const QString screenshot = qEnvironmentVariable("TESSAVO_SCREENSHOT");
    if (!screenshot.isEmpty())
        arrangeScreenshot(window, screenshot);
    const QString upgradeProbe = qEnvironmentVariable("TESSAVO_UPGRADE_PROBE");
    if (!upgradeProbe.isEmpty())
        arrangeUpgradeProbe(window, upgradeProbe);
    if (qEnvironmentVariableIntValue("TESSAVO_START_PAGE") == 1)
        window.showPage(1);
}

}  // namespace

int main(int argc, char** argv)
{
    return runProgram(argc, argv, arrangeTestHooks);
}
