#pragma once

#include <QDateTime>
#include <QImage>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class TfmMain;
}

namespace tessavo {
class TAppConfig;
namespace db {
class TfmDM;
class ConnectionSettings;
}  // namespace db
namespace ui::records {
class RecordsPage;
}
namespace ui::compare {
class ComparePage;
}
namespace distrib {
class BackgroundDownload;
}
class SingleInstance;
namespace ui {
class WindowWait;
}

// The main window: top bar with the two page buttons, the pages without tabs and the
// progress bar. The pages are widgets of their own; the window only frames them.
class TfmMain : public QWidget {
    Q_OBJECT
public:
    // buildStamp: the version shown in the caption.
    TfmMain(db::TfmDM& dm, TAppConfig& config, db::ConnectionSettings& settings,
            const QString& buildStamp, QWidget* parent = nullptr);
    ~TfmMain() override;

    // Second-copy messages are served on the idle checker's ticks.
    void setSingleInstance(SingleInstance* instance) { m_singleInstance = instance; }
    // The current local time (tests inject a fixed one).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QTimer& itmChecker() { return m_itmChecker; }
    // The running executable that is published and upgraded (tests give a fixture).
    void setOwnExecutable(const QString& path) { m_exePath = path; }
    // Starts the replacer for (downloaded file, running executable, SHA-256 of the verified
    // download); tests record it.
    using ReplacerStarter = std::function<void(const QString&, const QString&, const QString&)>;
    void setReplacerStarter(ReplacerStarter starter) { m_replacerStarter = std::move(starter); }
    // Started again by the replacer after a failed upgrade (--upgrade-failed): the reason
    // is shown once the window is prepared.
    void setUpgradeFailed(bool failed) { m_upgradeFailed = failed; }
    bool isDownloading() const { return m_download != nullptr; }
    // Ends the process at once when the window is closed while the program waits for a
    // server (by default quick_exit; tests record it).
    void setEndProcess(std::function<void(int)> end) { m_endProcess = std::move(end); }
    ui::WindowWait& windowWait() { return *m_windowWait; }
    bool newVersionFound() const { return FNewVersionFound; }

    // The window's caption: "%s【版本：%s】".
    // "title【版本：stamp】", and "（开发版）" after it for a build that trusts a
    // development key.
    static QString captionFor(const QString& title, const QString& stamp,
                              bool developmentBuild = false);
    // The window as a picture, with its caption drawn above it as a title bar shows it.
    QImage screenshot();
    // Puts the window's settings (the record grid's column order) into the configuration;
    // the destructor does too. The end of the run calls it before the next copy may start.
    void saveSettings();
    // Puts the page button with that tag down and shows its page.
    void showPage(int index);
    // Both pages have been prepared (by the first activation, or by completePreparation()
    // after it failed).
    bool isPrepared() const { return m_prepared; }

signals:
    // Emitted once the pages have been prepared.
    void prepared();
    // The idle check found a newer build in the library (once per run).
    void upgradeOffered();
    // The idle check asked the library; newer: it offered an upgrade.
    void versionChecked(bool newer);
    // An upgrade's download has ended and its outcome was handled (message shown, or the
    // replacer started and the window closed).
    void downloadEnded();

public slots:
    // A second start handed over its command line: the window comes to the front, and a
    // start by the replacer after a failed upgrade (--upgrade-failed) says why, as it does
    // at a fresh start.
    void ServerReceivedParams(const QStringList& arguments = {});
    void changeActiveTabSheet();
    void openConnectionSettings();
    // Prepares the pages if their first preparation failed part-way.
    void completePreparation();
    // The idle checker's tick (tests tick it themselves).
    void itmCheckerTimer();
    void sbtUploadSelfClick();
    void sbtUpgradeSelfClick();
    // The transfer's progress on the bar pb: hidden outside 0..99.
    void ShowTransferProgress(int value);
    // 取消 beside the bar: ends the upgrade's download at once and removes its file.
    void cancelDownload();

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The window is closed while a call waits on a server: asks, and ends the process
    // when told to, keeping a row that is being stored for the next start.
    void closeWhileWaiting(QCloseEvent* e);
    void FormActivate();
    // Shows why the upgrade failed, once, when the replacer started this copy again (or
    // started a copy that handed its command line to this one).
    void reportFailedUpgrade();
    // The disabled 升级 button's tooltip: when the file library could last be read and
    // its last error, so that the reason for no upgrade can be seen.
    void updateUpgradeToolTip();
    // FormCloseQuery: a row in editing on the records page is stored or, after a refused
    // store, dropped only when the user says so; false keeps the window open.
    bool FormCloseQuery();
    // The background download of an upgrade has ended.
    void upgradeDownloadFinished(bool ok, const QString& errorText, bool cancelled);
    // Checks the downloaded build and hands it to the replacer; throws Error.
    void installUpgrade(const QString& downloaded);
    // Ends a download still running and removes its file.
    void dropDownload();

    std::unique_ptr<Ui::TfmMain> ui;
    db::TfmDM& m_dm;
    TAppConfig& m_config;
    db::ConnectionSettings& m_settings;
    ui::records::RecordsPage* m_recordsPage = nullptr;
    ui::compare::ComparePage* m_comparePage = nullptr;
    SingleInstance* m_singleInstance = nullptr;
    QTimer m_itmChecker;
    std::function<QDateTime()> m_clock;
    QString m_buildStamp;
    QString m_exePath;
    ReplacerStarter m_replacerStarter;
    std::unique_ptr<distrib::BackgroundDownload> m_download;
    bool m_upgradeFailed = false;
    bool FNewVersionFound = false;
    bool m_activationHandled = false;
    bool m_prepared = false;
    // The page was settled for a close that can no longer be refused (an upgrade).
    bool m_closeSettled = false;
    ui::WindowWait* m_windowWait;
    std::function<void(int)> m_endProcess;
};

}  // namespace tessavo
