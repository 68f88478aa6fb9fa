#include "app/program.h"

#include <QDir>
#include <QFileInfo>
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
#include "core/windows_version.h"
#include "db/connection_settings.h"
#include "db/data_module.h"
#include "distrib/file_server.h"
#include "distrib/installed_entry.h"
#include "ui/prompter.h"

namespace tessavo {

namespace {

// Start-up failed before the window exists (an unreadable configuration file, a folder
// that cannot be made private): say why in a box and end with a failure code.
int startFailed(const QString& message)
{
    std::fprintf(stderr, "Tessavo: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    ui::prompter().failure(nullptr, message);
    return 1;
}

int run(Application& app, SharedFileLock& ownExecutable,
        const std::function<void(TfmMain&)>& prepareWindow)
{
    initAppIdentity();
    configFolder();
    // Installed by the installer and upgraded by itself since: Apps & Features names this
    // build (Windows only).
    distrib::updateInstalledEntry(QCoreApplication::applicationDirPath(),
                                  QString::fromLatin1(buildStamp()));
    if (!ownExecutable.isHeld() && sharedFileLocksAreUsed())
        AppLog().Info(QStringLiteral("程序文件 %1 无法加共享锁（被其他进程独占锁定），照常启动")
                          .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())));

    auto dm = std::make_unique<db::TfmDM>();
    auto config = std::make_unique<TAppConfig>(TAppConfig::defaultFileName(), false,
                                               TAppConfig::machineFileName());
    // The application title is the application name set above. No display name: the
    // window system would show it after the caption, which must stand as it is.

    db::ConnectionSettings settings(config.get(), db::makeSystemCredentialStore());
    // Programs started from here (browser, spreadsheet) must not inherit the passwords.
    settings.takePasswordsFromEnvironment();
    // The library's worker only uses what is configured: it never asks from its thread.
    auto fileLibLogin = [&settings] { return settings.configuredLogin(db::DbTarget::FileLib); };
    auto fileServer = std::make_unique<distrib::TFileSerevrManager>(fileLibLogin());
    // Settings saved in the connection dialog reach the worker when the focus comes back.
    // The handler refers to this function's objects: its context object ends the
    // connection with them, on every way out of here.
    auto fileLibLoginContext = std::make_unique<QObject>();
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, fileLibLoginContext.get(),
                     [&fileServer, fileLibLogin] { fileServer->SetLogin(fileLibLogin()); });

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
    if (prepareWindow)
        prepareWindow(*window);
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
            fileServer->Finish();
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

int runProgram(int argc, char** argv, const std::function<void(TfmMain&)>& prepareWindow)
{
    // A Windows older than Qt's oldest gets a plain message box, before anything of Qt runs.
    if (!checkSupportedWindows())
        return 1;
    // Held until the end of the run (endRun lets it go once the settings and the log are
    // final): the replacer of an upgrade waits for it.
    SharedFileLock ownExecutable;
    Application app(argc, argv);
    ownExecutable = holdSharedLock(QCoreApplication::applicationFilePath());
    try {
        return run(app, ownExecutable, prepareWindow);
    } catch (const Error& e) {
        return startFailed(e.message());
    } catch (const std::exception& e) {
        return startFailed(errorMessage(e));
    }
}

}  // namespace tessavo
