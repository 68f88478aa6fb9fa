// Tessavo: manual thread-break records and their comparison with the patrol robot.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/application.h"
#include "app/connection_dialog.h"
#include "app/main_window.h"
#include "app/run_end.h"
#include "app/single_instance.h"
#include "core/app_config.h"
#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/background_task.h"
#include "core/build_stamp.h"
#include "core/error.h"
#include "core/private_dir.h"
#include "core/shared_file_lock.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "distrib/file_server.h"
#include "ui/compare/compare_page.h"
#include "ui/prompter.h"
#include "ui/window_picture.h"

using namespace tessavo;

namespace {

// Start-up failed before the window exists (an unreadable configuration file, a folder
// that cannot be made private): say why in a box and end with a failure code.
int startFailed(const QString& message)
{
    std::fprintf(stderr, "Tessavo: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    ui::prompter().error(nullptr, ui::withFullStop(message));
    return 1;
}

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
        auto* page = window.findChild<compare::ComparePage*>();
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
            page, &compare::ComparePage::comparisonEnded, &window,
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

int run(Application& app, SharedFileLock& ownExecutable)
{
    initAppIdentity();
    configFolder();
    if (!ownExecutable.isHeld() && sharedFileLocksAreUsed())
        AppLog().Info(QStringLiteral("程序文件 %1 无法加共享锁（被其他进程独占锁定），照常启动")
                          .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));

    auto dm = std::make_unique<db::TfmDM>();
    auto config = std::make_unique<TAppConfig>(TAppConfig::defaultFileName(), false);
    // The application title is the application name set above. No display name: the
    // window system would show it after the caption, which must stand as it is.

    db::ConnectionSettings settings(config.get(), db::makeSystemCredentialStore());
    // Programs started from here (browser, spreadsheet) must not inherit the passwords.
    settings.takePasswordsFromEnvironment();
    // The library's worker only uses what is configured: it never asks from its thread.
    auto fileLibLogin = [&settings]() -> std::optional<db::ServerLogin> {
        if (!settings.isConfigured(db::DbTarget::FileLib))
            return std::nullopt;
        return settings.login(db::DbTarget::FileLib);
    };
    auto fileServer = std::make_unique<distrib::TFileSerevrManager>(fileLibLogin());
    // Settings saved in the connection dialog reach the worker when the focus comes back.
    // The handler refers to this function's objects: its context object ends the
    // connection with them, on every way out of here.
    auto fileLibLoginContext = std::make_unique<QObject>();
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, fileLibLoginContext.get(),
                     [&fileServer, fileLibLogin] { fileServer->setLogin(fileLibLogin()); });

    dm->ErpDB().setLoginProvider(ConnectionDialog::loginProvider(settings, db::DbTarget::Erp));
    dm->RobotDB().setLoginProvider(ConnectionDialog::loginProvider(settings, db::DbTarget::Robot));

    SingleInstance instance(
        SingleInstance::identityFor(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
        privateRuntimeFolder());
    instance.setBuildStamp(QString::fromLatin1(buildStamp()));
    if (!instance.tryServe(QCoreApplication::arguments())) {
        // The library's first read may wait where no cancel reaches: not this copy's end.
        BackgroundTask::cancelAll();
        if (!BackgroundTask::waitForAll(kRunEndWait))
            endProcessNow(0);
        fileLibLoginContext.reset();
        fileServer.reset();
        dm.reset();
        // The serving copy comes to the front, or the upgraded program starts in this
        // start's place: this one ends silently.
        return 0;
    }

    auto window =
        std::make_unique<TfmMain>(*dm, *config, settings, QString::fromLatin1(buildStamp()));
    window->setSingleInstance(&instance);
    const QString screenshot = qEnvironmentVariable("TESSAVO_SCREENSHOT");
    if (!screenshot.isEmpty())
        arrangeScreenshot(*window, screenshot);
    const QString upgradeProbe = qEnvironmentVariable("TESSAVO_UPGRADE_PROBE");
    if (!upgradeProbe.isEmpty())
        arrangeUpgradeProbe(*window, upgradeProbe);
    if (qEnvironmentVariableIntValue("TESSAVO_START_PAGE") == 1)
        window->showPage(1);
    window->show();
    window->activateWindow();
    const int code = app.exec();

    // The settings and the log are final before the locks go: a start from then on, and
    // an upgrade's replacer, do not wait for this copy, which is ending. A background
    // thread that still waits after the cancel ends with the process.
    endRun(
        instance, ownExecutable,
        [&] {
            window->saveSettings();
            config->flush();
            fileServer->finish();
            finishAppLog();
        },
        code);
    // Every background thread has ended: the rest in the opposite order of start-up.
    fileLibLoginContext.reset();
    fileServer.reset();
    dm.reset();
    window.reset();
    releaseAppLog();
    config.reset();
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    // Held until the end of the run (endRun lets it go once the settings and the log are
    // final): the replacer of an upgrade waits for it.
    SharedFileLock ownExecutable;
    Application app(argc, argv);
    ownExecutable = holdSharedLock(QCoreApplication::applicationFilePath());
    try {
        return run(app, ownExecutable);
    } catch (const Error& e) {
        return startFailed(e.message());
    } catch (const std::exception& e) {
        return startFailed(errorMessage(e));
    }
}
