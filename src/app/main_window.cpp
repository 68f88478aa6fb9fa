#include "app/main_window.h"
#include "core/error.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSessionManager>
#include <cstdlib>
#include <optional>

#include "app/connection_dialog.h"
#include "app/run_end.h"
#include "app/single_instance.h"
#include "core/app_config.h"
#include "core/app_logger.h"
#include "core/app_paths.h"
#include "core/build_stamp.h"
#include "core/wall_time.h"
#include "distrib/background_download.h"
#include "distrib/file_server.h"
#include "distrib/own_build.h"
#include "distrib/replacer_resource.h"
#include "distrib/self_update.h"
#include "distrib/trusted_build_keys.h"
#include "ui/busy_cursor.h"
#include "ui/compare/compare_page.h"
#include "ui/prompter.h"
#include "ui/records/records_page.h"
#include "ui/window_picture.h"
#include "ui/window_wait.h"
#include "ui_main_window.h"

namespace tessavo {

namespace {

const QColor kBlinkRed(255, 0, 0);
// How long starts wait for an upgrade: the replacer waits up to 10 s for this program to
// end, then installs and starts the new one, which may take a while on a busy PC.
constexpr std::chrono::seconds kUpgradeStartsDeferred{45};

QString ownTarget()
{
    return QString::fromLatin1(buildTarget());
}

distrib::TFileSerevrManager& fileLibrary()
{
    distrib::TFileSerevrManager* manager = distrib::FileServerManager();
    if (!manager)
        throw Error(QStringLiteral("文件库未启动"));
    return *manager;
}

}  // namespace

QString TfmMain::captionFor(const QString& title, const QString& stamp, bool developmentBuild)
{
    const QString caption = QStringLiteral("%1【版本：%2】").arg(title, stamp);
    return developmentBuild ? caption + QStringLiteral("（开发版）") : caption;
}

TfmMain::TfmMain(db::TfmDM& dm, TAppConfig& config, db::ConnectionSettings& settings,
                 const QString& buildStamp, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TfmMain>()),
      m_dm(dm),
      m_config(config),
      m_settings(settings),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_buildStamp(buildStamp),
      m_exePath(QCoreApplication::applicationFilePath()),
      m_replacerStarter([](const QString& downloaded, const QString& exe, const QString& sha256) {
          distrib::RunReplacer(downloaded, exe, sha256, embeddedReplacer());
      }),
      m_upgradeFailed(hasOption(QString::fromLatin1(distrib::kUpgradeFailedOption))),
      m_windowWait(new ui::WindowWait(this)),
      m_endProcess([](int code) { endProcessNow(code); })
{
    ui->setupUi(this);
    setWindowTitle(captionFor(QString::fromLatin1(kAppTitle), buildStamp, isDevelopmentBuild()));
    ui->sbtUploadSelf->setVisible(hasOption(QStringLiteral("admin")));

    m_recordsPage = new ui::records::RecordsPage(dm, config, *ui->pb, ui->tsBrokenRec);
    ui->tsBrokenRec->layout()->addWidget(m_recordsPage);
    m_comparePage = new ui::compare::ComparePage(dm, config, ui->TabSheet1);
    ui->TabSheet1->layout()->addWidget(m_comparePage);

    ui->SpeedButton1->setProperty("tag", 0);
    ui->SpeedButton2->setProperty("tag", 1);
    connect(ui->SpeedButton1, &QToolButton::clicked, this, &TfmMain::changeActiveTabSheet);
    connect(ui->SpeedButton2, &QToolButton::clicked, this, &TfmMain::changeActiveTabSheet);
    ui->SpeedButton1->setChecked(true);
    ui->pc->setCurrentIndex(ui->SpeedButton1->property("tag").toInt());

    connect(ui->sbtDbSettings, &QToolButton::clicked, this, &TfmMain::openConnectionSettings);
    connect(ui->sbtUploadSelf, &QPushButton::clicked, this, &TfmMain::sbtUploadSelfClick);
    connect(ui->sbtUpgradeSelf, &QPushButton::clicked, this, &TfmMain::sbtUpgradeSelfClick);
    connect(ui->btnCancelDownload, &QPushButton::clicked, this, &TfmMain::cancelDownload);
    ui->btnCancelDownload->hide();
    ui->sbtUpgradeSelf->setEnabled(false);
    ui->pb->setRange(0, 100);

    m_recordsPage->LoadColumnOrder();

    // Idle checker: ticks every second while no input arrives.
    m_itmChecker.setInterval(1000);
    connect(&m_itmChecker, &QTimer::timeout, this, &TfmMain::itmCheckerTimer);
    qApp->installEventFilter(this);
    m_itmChecker.start();
    // Ending the session ends the program without closing the window first.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const bool mayEnd = FormCloseQuery();
            manager.release();
            if (!mayEnd)
                manager.cancel();
        } else {
            m_recordsPage->storeRowInEditing();
        }
    });

    const QRect screen = QApplication::primaryScreen()
                             ? QApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1280, 720);
    resize(1074, 564);
    move(screen.center() - rect().center());
}

TfmMain::~TfmMain()
{
    dropDownload();
    qApp->removeEventFilter(this);
    saveSettings();
}

void TfmMain::saveSettings()
{
    m_recordsPage->SaveColumnOrder();
}

bool TfmMain::event(QEvent* e)
{
    if (e->type() == QEvent::WindowActivate && !m_activationHandled) {
        // Only the first activation prepares the pages; a failure part-way is not retried.
        m_activationHandled = true;
        const bool handled = QWidget::event(e);
        // A failed preparation ends here, in the general error box; a failed upgrade is
        // reported after the preparation, also when that fails (the program started by the
        // replacer may lack the database password).
        std::optional<QString> failure;
        try {
            FormActivate();
        } catch (const std::exception& error) {
            failure = errorMessage(error);
        }
        reportFailedUpgrade();
        if (failure)
            ui::showUnhandledError(*failure);
        return handled;
    }
    return QWidget::event(e);
}

bool TfmMain::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            // Input ends the idle time: the checker waits for the next quiet second.
            if (m_itmChecker.isActive())
                m_itmChecker.start();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, e);
}

void TfmMain::FormActivate()
{
    const QDateTime now = m_clock();
    m_recordsPage->prepare(now);
    m_comparePage->prepare(now);
    m_prepared = true;
    emit prepared();
}

void TfmMain::reportFailedUpgrade()
{
    if (!m_upgradeFailed)
        return;
    // Started again by the replacer: the upgrade did not happen, and the user learns why.
    m_upgradeFailed = false;
    QString reason;
    try {
        reason = distrib::upgradeFailureReason(distrib::upgradeFolder());
    } catch (const std::exception& e) {
        reason = errorMessage(e);
    }
    ui::prompter().error(this, QStringLiteral("升级失败：%1").arg(reason));
}

void TfmMain::closeEvent(QCloseEvent* e)
{
    if (m_windowWait->isWaiting()) {
        closeWhileWaiting(e);
        return;
    }
    if (m_closeSettled || FormCloseQuery()) {
        e->accept();
        dropDownload();  // a window that closes takes no upgrade along
    } else {
        e->ignore();
    }
}

void TfmMain::closeWhileWaiting(QCloseEvent* e)
{
    // The call goes on waiting unless the user ends the program: nothing may unwind
    // through it now (a store's look-up would wait for the same server).
    e->ignore();
    const bool storing = m_recordsPage->isStoringRow();
    const QString question =
        storing
            ? QStringLiteral(
                  "这一行正在保存，服务器没有回应。\n\n关闭程序后，下次启动时会先查对"
                  "这一行：没有保存的话会放回表格，不会保存两次。")
            : QStringLiteral("程序正在等待数据库服务器的回应（%1）。").arg(m_windowWait->purpose());
    if (!ui::prompter().closeWhileWaiting(this, question))
        return;
    if (storing) {
        try {
            m_recordsPage->keepRowForNextStart();
        } catch (const std::exception& ex) {
            // The process ends anyway; the log keeps the row's fate.
            AppLog().Info(QStringLiteral("关闭时无法保留正在保存的一行：%1").arg(errorMessage(ex)));
        }
    }
    AppLog().Info(QStringLiteral("程序在等待数据库服务器时被关闭"));
    m_recordsPage->SaveColumnOrder();
    m_config.flush();
    m_endProcess(0);
}

bool TfmMain::FormCloseQuery()
{
    return m_recordsPage->CloseQuery();
}

void TfmMain::changeActiveTabSheet()
{
    const QObject* button = sender();
    if (!button)
        return;
    showPage(button->property("tag").toInt());
}

void TfmMain::showPage(int index)
{
    // Leaving the records page stores its row in editing, as leaving the row does; a
    // refused store keeps the page (after its error box).
    QToolButton* button = index == 1 ? ui->SpeedButton2 : ui->SpeedButton1;
    const bool leavesRecords = ui->pc->currentWidget() == ui->tsBrokenRec &&
                               ui->pc->widget(button->property("tag").toInt()) != ui->tsBrokenRec;
    if (leavesRecords && !m_recordsPage->storeRowInEditing())
        button = ui->SpeedButton1;
    button->setChecked(true);
    ui->pc->setCurrentIndex(button->property("tag").toInt());
}

QImage TfmMain::screenshot()
{
    return ui::windowPicture(*this);
}

void TfmMain::ServerReceivedParams(const QStringList& arguments)
{
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    if (hasOption(arguments, QString::fromLatin1(distrib::kUpgradeFailedOption))) {
        m_upgradeFailed = true;
        // Before the first activation, the preparation reports it.
        if (m_activationHandled)
            reportFailedUpgrade();
    }
}

void TfmMain::itmCheckerTimer()
{
    if (m_singleInstance) {
        for (const QStringList& arguments : m_singleInstance->takeMessages())
            ServerReceivedParams(arguments);
    }
    updateUpgradeToolTip();
    if (FNewVersionFound) {
        // Blinks red and black while the program is idle.
        QPalette palette = ui->sbtUpgradeSelf->palette();
        const bool red = palette.color(QPalette::ButtonText) == kBlinkRed;
        palette.setColor(QPalette::ButtonText, red ? QColor(Qt::black) : kBlinkRed);
        ui->sbtUpgradeSelf->setPalette(palette);
        return;
    }
    const distrib::TFileSerevrManager* manager = distrib::FileServerManager();
    if (!manager)
        return;
    const bool newer =
        distrib::stampIsLater(manager->GetFileVersion(m_exePath, ownTarget()), m_buildStamp);
    if (newer) {
        FNewVersionFound = true;
        ui->sbtUpgradeSelf->setEnabled(true);
        emit upgradeOffered();
    }
    emit versionChecked(newer);
}

void TfmMain::updateUpgradeToolTip()
{
    QString tip;
    if (!ui->sbtUpgradeSelf->isEnabled()) {
        const distrib::TFileSerevrManager* manager = distrib::FileServerManager();
        if (!manager) {
            tip = QStringLiteral("文件库未启动");
        } else {
            const distrib::TFileServerStatus status = manager->GetStatus();
            tip = status.lastSuccess.isValid()
                      ? QStringLiteral("文件库最近一次读取成功：%1")
                            .arg(formatWallSeconds(toWall(status.lastSuccess)))
                      : QStringLiteral("文件库尚未读取成功");
            if (status.lastFailure.isValid())
                tip += QStringLiteral("\n最近一次错误（%1）：%2")
                           .arg(formatWallSeconds(toWall(status.lastFailure)), status.lastError);
        }
    }
    if (ui->sbtUpgradeSelf->toolTip() != tip)
        ui->sbtUpgradeSelf->setToolTip(tip);
}

void TfmMain::ShowTransferProgress(int value)
{
    QProgressBar* bar = ui->pb;
    if (value < bar->minimum() || value >= bar->maximum()) {
        bar->setValue(0);
        bar->hide();
        return;
    }
    bar->setValue(value);
    if (bar->isHidden())
        bar->show();
    // The thread is busy with the transfer: paint now, not after it.
    bar->repaint();
}

void TfmMain::sbtUploadSelfClick()
{
    bool uploaded = false;
    QString errorText;
    {
        // The upload blocks this thread: the hourglass, and the window disabled.
        const ui::BusyCursor busy(this);
        try {
            // An unsigned or foreign build is never published, nor a development build to
            // a release library.
            verifyOwnBuild(m_exePath);
            const bool developmentLibrary =
                !fileLibrary()
                     .GetFileVersion(QString::fromLatin1(distrib::kDevelopmentLibraryMark),
                                     QString::fromLatin1(distrib::kDevelopmentLibraryTarget))
                     .isEmpty();
            checkPublishable(developmentLibrary);
            uploaded = fileLibrary().UploadFile(m_exePath, ownTarget(), m_buildStamp,
                                                QString::fromLatin1(kAppTitle), errorText,
                                                [this](int value) { ShowTransferProgress(value); });
        } catch (const std::exception& e) {
            errorText = errorMessage(e);
        }
        // One upload per run, whatever its outcome.
        ui->sbtUploadSelf->hide();
    }
    if (uploaded)
        ui::prompter().information(this, QStringLiteral("上传成功"));
    else
        ui::prompter().error(this, QStringLiteral("上传失败：%1").arg(errorText));
}

void TfmMain::sbtUpgradeSelfClick()
{
    if (m_download)
        return;  // one download at a time
    // A click handler: errors end here, in the error box, and the program keeps running.
    try {
        // The upgrade closes the program: the page is settled first, exactly as closing
        // settles it. A row that the user keeps means no upgrade now.
        if (!FormCloseQuery())
            return;
        distrib::TFileSerevrManager& library = fileLibrary();
        const QString target = distrib::prepareDownloadPath(distrib::upgradeFolder(), m_exePath);
        // The download runs on a thread of its own; the window stays usable, 取消 ends it.
        m_download = std::make_unique<distrib::BackgroundDownload>(library, target, ownTarget());
        distrib::BackgroundDownload* download = m_download.get();
        // Queued, with the download as context: nothing arrives once it is gone.
        connect(
            download, &distrib::BackgroundDownload::progress, download,
            [this](int value) { ShowTransferProgress(value); }, Qt::QueuedConnection);
        connect(
            download, &distrib::BackgroundDownload::finished, download,
            [this](bool ok, const QString& errorText, bool cancelled) {
                upgradeDownloadFinished(ok, errorText, cancelled);
            },
            Qt::QueuedConnection);
        ui->sbtUpgradeSelf->setEnabled(false);
        ui->btnCancelDownload->show();
        ShowTransferProgress(0);
        download->start();
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
}

void TfmMain::cancelDownload()
{
    if (!m_download)
        return;
    dropDownload();
    ui->sbtUpgradeSelf->setEnabled(FNewVersionFound);
    emit downloadEnded();
}

void TfmMain::dropDownload()
{
    if (!m_download)
        return;
    const QString target = m_download->filePath();
    // The interrupted connection ends the thread at once; its queued signals are dropped.
    m_download->cancel();
    m_download.reset();
    QFile::remove(target);
    ui->btnCancelDownload->hide();
    ShowTransferProgress(-1);
}

void TfmMain::upgradeDownloadFinished(bool ok, const QString& errorText, bool cancelled)
{
    // Called from the download's own signal: it is deleted once this returns.
    const QString target = m_download->filePath();
    m_download.release()->deleteLater();
    ui->btnCancelDownload->hide();
    ShowTransferProgress(-1);
    try {
        if (cancelled) {
            QFile::remove(target);
        } else if (!ok) {
            QFile::remove(target);  // nothing half-written stays behind
            ui::prompter().error(this, QStringLiteral("下载失败：%1").arg(errorText));
        } else {
            installUpgrade(target);
        }
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
    if (!m_closeSettled)
        ui->sbtUpgradeSelf->setEnabled(FNewVersionFound);
    emit downloadEnded();
}

void TfmMain::installUpgrade(const QString& target)
{
    distrib::TFileSerevrManager& library = fileLibrary();
    QString newStamp;
    try {
        // Deletes a refused file before the error leaves.
        newStamp = verifyUpgrade(target, library.GetFileVersion(m_exePath, ownTarget())).stamp;
    } catch (const Error& e) {
        ui::prompter().error(this, QStringLiteral("下载失败：%1").arg(e.message()));
        return;
    }
    // The replacer installs only these bytes: what runs is what was verified.
    const QString sha256 = distrib::fileSha256(target);
    try {
        // The program closes only when the replacer can do its work.
        distrib::checkReplaceable(m_exePath, QFileInfo(target).size());
    } catch (const Error& e) {
        QFile::remove(target);
        ui::prompter().error(this, QStringLiteral("升级失败：%1").arg(e.message()));
        return;
    }
    ui::prompter().information(
        this, QStringLiteral("下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待..."));
    // Settled once more (nothing is asked when nothing changed meanwhile): the
    // replacer starts only when the close can no longer be refused.
    if (!FormCloseQuery()) {
        QFile::remove(target);
        return;
    }
    // Starts from now on wait for the new program instead of holding the old one's file.
    if (m_singleInstance)
        m_singleInstance->announceUpgrade(newStamp, kUpgradeStartsDeferred);
    try {
        m_replacerStarter(target, m_exePath, sha256);
    } catch (...) {
        if (m_singleInstance)
            m_singleInstance->withdrawUpgrade();
        throw;
    }
    m_closeSettled = true;
    close();
}

void TfmMain::openConnectionSettings()
{
    ConnectionDialog dialog(m_settings, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A click handler: the preparation's database errors end here, in the error box.
    try {
        completePreparation();
    } catch (const std::exception& e) {
        ui::prompter().failure(this, e);
    }
}

void TfmMain::completePreparation()
{
    // The pages were not prepared because the first activation failed (typically no
    // connection): with new settings the user should not have to restart the program.
    if (m_activationHandled && !m_prepared)
        FormActivate();
}

}  // namespace tessavo
