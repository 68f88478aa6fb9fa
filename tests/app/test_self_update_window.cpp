// Publishing and upgrading the program from its main window, against the file library on
// the test server, with small signed files standing in for the executable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <deque>

#include "app/main_window.h"
#include "app/single_instance.h"
#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/build_stamp.h"
#include "core/error.h"
#include "db/connection_settings.h"
#include "distrib/build_signature.h"
#include "distrib/file_lib_fixture.h"
#include "distrib/file_server.h"
#include "distrib/own_build.h"
#include "distrib/self_update.h"
#include "distrib/signing_fixture.h"
#include "distrib/trusted_build_keys.h"
#include "records/broken_rec_model.h"
#include "records/broken_record.h"
#include "support/scripted_prompter.h"
#include "support/stalling_proxy.h"
#include "support/test_db.h"
#include "ui/records/broken_rec_grid.h"
#include "ui/records/records_page.h"

using namespace tessavo;
using namespace tessavo::distrib;
using tessavo::filelibtest::eventually;
using tessavo::filelibtest::libraryLogin;
using tessavo::signingtest::bodyBytes;
using tessavo::signingtest::readBytes;
using tessavo::signingtest::refusal;
using tessavo::signingtest::writeBytes;

namespace {

// Sorts after the stamp of a build made before 2099, so an entry with it counts as newer. Cases
// that need an older build use a stamp from 2000 in the same layout.
const QString kLater = QStringLiteral("2099-01-05 08:00:00");

QString ownStamp()
{
    return QString::fromLatin1(buildStamp());
}
QString ownTarget()
{
    return QString::fromLatin1(buildTarget());
}

// Each test gets an empty library, a small signed file that plays the running executable and a
// main window whose replacer is a recorder, so nothing real is started or replaced. The tests
// drive the window by its slots, clicks and ticks, then look at the database, the download folder,
// the prompter's messages and the recorded starts.
class SelfUpdateWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sign() reads this key, and without it no file here could carry a signature, so the tests
        // are skipped rather than failed.
        if (QStringLiteral(TESSAVO_DEV_KEY).isEmpty())
            GTEST_SKIP() << "a release key is configured: no key here signs fixtures";
        ASSERT_TRUE(dir.isValid());
        // An entry left by an earlier test would be offered as an upgrade in the next one. The
        // parts in file_data refer to files by fid and go first.
        admin.exec(QStringLiteral("DELETE FROM file_data"));
        admin.exec(QStringLiteral("DELETE FROM files"));
        // The variable belongs to the whole process, so the old value is kept here and put back in
        // TearDown.
        oldTemp = qgetenv("TEMP");
        qputenv("TEMP", QFile::encodeName(dir.filePath(QStringLiteral("temp"))));
        QDir().mkpath(dir.filePath(QStringLiteral("temp")));

        exe = dir.filePath(QStringLiteral("bin/tessavo-fixture"));
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        // The signature carries this build's own stamp and target, so the file passes for the
        // running program. The tests that need a bad executable overwrite it, and the path stays
        // the same.
        writeBytes(exe, bodyBytes(3000, 1));
        sign(exe, ownStamp(), ownTarget());

        // A refresh every 50 ms keeps waitForFreshList() short, and the short sleeps between
        // retries keep the failing cases from dragging on.
        manager = std::make_unique<TFileSerevrManager>(
            libraryLogin(), TFileSerevrManager::Timing{.refreshIntervalMs = 50,
                                                       .retrySleepMs = 10,
                                                       .retryMaxSleepMs = 10,
                                                       .connectTimeoutSeconds = 10});
        // The window's constructor is not given a manager. This checks that the one just built is
        // the one FileServerManager() hands out, so it has to exist before the window does.
        ASSERT_EQ(FileServerManager(), manager.get());
        dm = testsupport::makeTestDataModule();
        config = std::make_unique<TAppConfig>(dir.filePath(QStringLiteral("Tessavo.cfg")), false);
        settings = std::make_unique<db::ConnectionSettings>(config.get(), nullptr);
        // The window is built from references to dm, config and settings, so these three are made
        // before it and are destroyed after it.
        window = std::make_unique<TfmMain>(*dm, *config, *settings, ownStamp());
        window->itmChecker().stop();  // the test ticks
        // Without this the tests would not be working on the small signed file in the temporary
        // folder, whose name also decides which library entry matches.
        window->setOwnExecutable(exe);
        window->setReplacerStarter(recorder());
    }
    // Gives the window a function to call in place of starting the real replacer. It notes the
    // downloaded and the running path as one pair and the digest in a list beside it.
    // replacerFails is read at the call, not when the function is made, so a test can set it long
    // after the window got its starter. When it throws, nothing is recorded.
    TfmMain::ReplacerStarter recorder()
    {
        return [this](const QString& downloaded, const QString& running, const QString& sha256) {
            if (replacerFails)
                throw Error(QStringLiteral("无法启动升级程序"));
            replacerStarts << QStringList{downloaded, running};
            replacerDigests << sha256;
        };
    }
    // Presses 升级 (or whatever press does) and waits until the download running in the
    // background has ended and its outcome was handled.
    bool upgradeAndWait(const std::function<void()>& press)
    {
        // The spy has to be there before the press: the signal may already have come when press()
        // returns, and wait() sees only later ones. The count catches the early case, the wait the
        // usual one, for at most a minute.
        QSignalSpy ended(window.get(), &TfmMain::downloadEnded);
        press();
        return ended.count() > 0 || ended.wait(60000);
    }
    void TearDown() override
    {
        // The window goes before the manager it works with. The other members follow by themselves
        // in reverse order of declaration, after this method.
        window.reset();
        manager.reset();
        qputenv("TEMP", oldTemp);
    }

    static void sign(const QString& path, const QString& stamp, const QString& target)
    {
        // Signs the file in place with the development key. Stamp and target are free, so a test
        // can make a validly signed build that claims another time or another system.
        signBuild(path, readBuildSecretKey(QStringLiteral(TESSAVO_DEV_KEY)), stamp, target);
    }

    // A build put into the library under the fixture's file name.
    void publish(const QByteArray& bytes, const QString& version, const QString& name = {})
    {
        // The library entry takes its name from the file's name, so the bytes are first written
        // under the wanted name in a folder of their own, away from exe. The upload goes straight
        // to the manager and not through the window, which is why unsigned or altered bytes can be
        // published here. A failed ASSERT leaves only this helper; the test itself goes on.
        const QString folder = dir.filePath(QStringLiteral("pub"));
        QDir().mkpath(folder);
        const QString path =
            QDir(folder).filePath(name.isEmpty() ? QFileInfo(exe).fileName() : name);
        writeBytes(path, bytes);
        QString error;
        ASSERT_TRUE(
            manager->UploadFile(path, ownTarget(), version, QStringLiteral("Tessavo"), error))
            << error.toStdString();
    }
    QByteArray signedBuild(const QString& stamp, const QString& target, quint32 seed = 2)
    {
        // The seed picks both the file name and the content, and the default of 2 differs from the
        // 1 used for exe. The body is 5000 bytes against 3000, so an upgrade can't be mistaken for
        // the running file.
        const QString path = dir.filePath(QStringLiteral("build-%1").arg(seed));
        writeBytes(path, bodyBytes(5000, seed));
        sign(path, stamp, target);
        return readBytes(path);
    }

    // Waits for a refresh that began after this call, so the list shows the library now.
    void waitForFreshList()
    {
        // One refresh may be under way at the call and may have read the library before the
        // change, so a single new count proves nothing. Two do: with 7 seen here the wait ends at
        // 9, and the refresh behind the second count started after the call.
        const quint64 seen = manager->GetRefreshCount();
        ASSERT_TRUE(eventually([&] { return manager->GetRefreshCount() >= seen + 2; }));
    }

    // Marks the library as a development one (as `tessavo-filelib mark-development` does),
    // or removes the mark, and waits until the program's list shows it.
    void markDevelopmentLibrary(bool marked)
    {
        // Deleting first makes the call repeatable: marking twice leaves one row, and unmarking a
        // library without a mark does nothing.
        admin.exec(QStringLiteral("DELETE FROM files WHERE fname='%1'")
                       .arg(QString::fromLatin1(kDevelopmentLibraryMark)));
        if (marked)
            admin.exec(QStringLiteral("INSERT INTO files(fname, target_os, fversion, fnote) "
                                      "VALUES('%1', '%2', '1', '')")
                           .arg(QString::fromLatin1(kDevelopmentLibraryMark),
                                QString::fromLatin1(kDevelopmentLibraryTarget)));
        waitForFreshList();
    }
    QString programEntries()
    {
        // The mark is a row in files too, so it is left out; "0" means no program was published
        // even when the library is marked. The count comes back as text.
        return admin.scalar(QStringLiteral("SELECT count(*) FROM files WHERE fname<>'%1'")
                                .arg(QString::fromLatin1(kDevelopmentLibraryMark)));
    }

    QPushButton* button(const char* name)
    {
        // Looks the button up by its object name and gives null if there is none, so a renamed
        // button shows up as a crash or a failed null check in the tests.
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QColor upgradeCaption()
    {
        return button("sbtUpgradeSelf")->palette().color(QPalette::ButtonText);
    }
    // The two parts are joined without a separator, so the folder's path has to end in one. The
    // download keeps the executable's own file name.
    QString downloadPath() const { return upgradeFolder() + QFileInfo(exe).fileName(); }

    // Declared first and so destroyed last: the folder is removed only after the members that work
    // with files in it are gone.
    QTemporaryDir dir;
    QByteArray oldTemp;
    QString exe;
    testsupport::AdminSession admin{QStringLiteral("file_lib")};
    std::unique_ptr<TFileSerevrManager> manager;
    std::unique_ptr<db::TfmDM> dm;
    std::unique_ptr<TAppConfig> config;
    std::unique_ptr<db::ConnectionSettings> settings;
    // Declared after the objects it refers to, so even without the reset in TearDown it would be
    // destroyed before them.
    std::unique_ptr<TfmMain> window;
    bool replacerFails = false;
    // One pair for each start, the downloaded file first and the running one second. Starts that
    // were made to fail leave no entry.
    QList<QStringList> replacerStarts;
    QStringList replacerDigests;
};

}  // namespace

// An entry is offered when its name is exactly the executable's and its stamp sorts after the own
// one. The two odd stamps pin down the order as that of plain text: for an own stamp 2098-01-01
// 00:00:00 the prefix 2098-01-01 sorts before it and is not offered, while the same stamp with a 0
// added sorts after it and is.
TEST_F(SelfUpdateWindow, OnlyALaterStampForThisExecutableIsOffered)
{
    const QString name = QFileInfo(exe).fileName();
    struct Case {
        const char* what;
        QString fname, version;
        bool offered;
    } cases[] = {
        {"no entry", {}, {}, false},
        {"same stamp", name, ownStamp(), false},
        {"older stamp", name, QStringLiteral("2000-01-01 00:00:00"), false},
        {"a prefix of the own stamp", name, ownStamp().left(10), false},
        {"later stamp under another name", name + QStringLiteral(".old"), kLater, false},
        {"later stamp under the name in capitals", name.toUpper(), kLater, false},
        {"the own stamp and more", name, ownStamp() + QStringLiteral("0"), true},
        {"later stamp", name, kLater, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        admin.exec(QStringLiteral("DELETE FROM file_data"));
        admin.exec(QStringLiteral("DELETE FROM files"));
        // An empty name stands for an empty library. The content is not signed, and that doesn't
        // matter here: whether a build is offered depends on its name and stamp, before anything
        // is downloaded.
        if (!c.fname.isEmpty())
            publish("bytes", c.version, c.fname);
        waitForFreshList();
        // A new window for each case, because one that has already found a version would carry its
        // enabled button and its blinking into the next.
        window = std::make_unique<TfmMain>(*dm, *config, *settings, ownStamp());
        window->itmChecker().stop();
        window->setOwnExecutable(exe);
        QPushButton* upgrade = button("sbtUpgradeSelf");
        // Still disabled although the list is already fresh: it takes a tick to look at the list.
        EXPECT_FALSE(upgrade->isEnabled());
        window->itmCheckerTimer();
        EXPECT_EQ(upgrade->isEnabled(), c.offered);
        EXPECT_EQ(window->newVersionFound(), c.offered);
        if (!c.offered)
            continue;
        // The following ticks blink the caption red and black; the button stays enabled.
        const QColor red(255, 0, 0), black(Qt::black);
        // The tick that found the version is not part of this count. The four after it go red,
        // black, red, black, so both changes of colour are seen twice.
        for (const QColor& expected : {red, black, red, black}) {
            window->itmCheckerTimer();
            EXPECT_EQ(upgradeCaption(), expected);
            EXPECT_TRUE(upgrade->isEnabled());
        }
    }
}

TEST_F(SelfUpdateWindow, AnUploadPublishesTheBuildShowsItsProgressAndHidesTheButton)
{
    // Test builds are development builds: they publish to a development library only.
    markDevelopmentLibrary(true);
    testsupport::PrompterGuard prompter;
    QPushButton* upload = button("sbtUploadSelf");
    // Shown by hand, so that finding it hidden afterwards proves that the upload hid it.
    upload->show();
    QProgressBar* bar = window->findChild<QProgressBar*>(QStringLiteral("pb"));
    std::vector<int> shown;
    // The checks sit in the handler because the state they look at exists only while the upload
    // runs: by the time the click returns, the window is enabled and the cursor restored. The bar
    // may be invisible only at the value 0.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) {
        shown.push_back(v);
        EXPECT_TRUE(bar->isVisible() || v == 0);
        EXPECT_FALSE(window->isEnabled());  // disabled for the whole upload
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
    });
    // A child widget counts as visible only when its window is shown, so without this the
    // handler's check of the bar would fail.
    window->show();
    // The upload runs within the click, unlike the download, so the results are checked right
    // after it with no waiting.
    QTest::mouseClick(upload, Qt::LeftButton);

    EXPECT_EQ(prompter->infos, QStringList{QStringLiteral("上传成功")});
    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(' ').toStdString();
    EXPECT_TRUE(upload->isHidden());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(bar->isHidden());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 0);  // hidden at -1
    EXPECT_NE(std::find(shown.begin(), shown.end(), 2), shown.end());
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](int v) { return v >= 0 && v < 100; }));

    const QString name = QFileInfo(exe).fileName();
    EXPECT_EQ(admin.scalar(QStringLiteral("SELECT concat(fversion,'|',target_os,'|',fnote) FROM "
                                          "files WHERE fname='%1'")
                               .arg(name)),
              QStringLiteral("%1|%2|Tessavo").arg(ownStamp(), ownTarget()));
    // The parts are fetched as hex text, since raw bytes would not survive as strings, and joined
    // in the order of part_no. The result has to equal the signed file byte for byte, signature
    // included.
    QByteArray stored;
    for (const QString& part :
         admin.column(QStringLiteral("SELECT hex(D.fdata) FROM file_data D JOIN files F ON "
                                     "F.fid=D.fid WHERE F.fname='%1' "
                                     "ORDER BY D.part_no")
                          .arg(name)))
        stored += QByteArray::fromHex(part.toLatin1());
    EXPECT_EQ(stored, readBytes(exe));

    // The copy that uploaded does not offer itself as an upgrade.
    waitForFreshList();
    // The entry now carries the own stamp, which is not later than itself. The second tick shows
    // that a repeated look doesn't change the answer.
    window->itmCheckerTimer();
    window->itmCheckerTimer();
    EXPECT_FALSE(button("sbtUpgradeSelf")->isEnabled());
}

TEST_F(SelfUpdateWindow, AFailedUploadSaysWhyAndStillHidesTheButton)
{
    // Each arrange spoils one thing in a setup that would otherwise succeed, so the message can
    // come from that one cause. The texts are compared by their beginning, as what follows may
    // depend on the system or the server.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString errorStart;
    } cases[] = {
        {"unsigned build", [&] { writeBytes(exe, bodyBytes(3000, 1)); },
         QStringLiteral("上传失败：本程序的签名检查未通过：文件没有签名")},
        {"build of another stamp", [&] { sign(exe, kLater, ownTarget()); },
         QStringLiteral("上传失败：本程序的签名检查未通过：")},
        {"missing executable", [&] { QFile::remove(exe); },
         QStringLiteral("上传失败：本程序的签名检查未通过：")},
        {"development build to a release library", [&] { markDevelopmentLibrary(false); },
         QStringLiteral("上传失败：这是开发版（用开发密钥签名），不能发布到正式的文件库")},
        {"wrong library login",
         [&] {
             // Only the manager's login is spoiled. The test reads the database through its own
             // session, admin, so it can still count the entries afterwards.
             db::ServerLogin login = libraryLogin();
             login.password += QStringLiteral("x");
             manager->SetLogin(login);
         },
         QStringLiteral("上传失败：Access denied")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::PrompterGuard prompter;
        // Undoes whatever the case before did to the file, the login and the mark. The login comes
        // before the mark, because marking waits for refreshes that the manager makes with that
        // login.
        writeBytes(exe, bodyBytes(3000, 1));
        sign(exe, ownStamp(), ownTarget());
        manager->SetLogin(libraryLogin());
        markDevelopmentLibrary(true);
        c.arrange();
        // The case before left the button hidden, so it has to be shown again for the check below
        // to mean anything.
        button("sbtUploadSelf")->show();
        window->sbtUploadSelfClick();
        ASSERT_EQ(prompter->errors.size(), 1);
        EXPECT_TRUE(prompter->errors[0].startsWith(c.errorStart))
            << prompter->errors[0].toStdString();
        EXPECT_TRUE(prompter->infos.isEmpty());
        EXPECT_TRUE(button("sbtUploadSelf")->isHidden());
        EXPECT_TRUE(window->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(programEntries(), QStringLiteral("0"));
    }
}

// Follows a good upgrade to its end: the download is verified, the running copy announces the
// upgrade, the replacer is started with the file's digest and the window closes. The
// single-instance objects play the copies of the program that are started meanwhile.
TEST_F(SelfUpdateWindow, AVerifiedDownloadStartsTheReplacerAndClosesTheWindow)
{
    testsupport::PrompterGuard prompter;
    const QByteArray newer = signedBuild(kLater, ownTarget());
    publish(newer, kLater);
    waitForFreshList();
    QTemporaryDir runFolder;
    SingleInstance serving(QStringLiteral("upgraded"), runFolder.path());
    serving.setBuildStamp(ownStamp());
    ASSERT_TRUE(serving.tryServe({}));
    // Through this the window can announce the upgrade to later starts. It holds a plain pointer
    // to a local object, so it is set back to null before that object goes.
    window->setSingleInstance(&serving);
    window->show();
    window->itmCheckerTimer();
    QPushButton* upgrade = button("sbtUpgradeSelf");
    ASSERT_TRUE(upgrade->isEnabled());
    ASSERT_TRUE(upgradeAndWait([&] { QTest::mouseClick(upgrade, Qt::LeftButton); }));
    window->setSingleInstance(nullptr);
    serving.stopServing();
    // A start of this build while the replacer works is kept for the new build.
    SingleInstance clicked(QStringLiteral("upgraded"), runFolder.path());
    clicked.setBuildStamp(ownStamp());
    // Nobody serves at this moment, yet a start with the old stamp is turned away and marked as
    // deferred: the announced upgrade is still pending. Its command line must not get lost.
    EXPECT_FALSE(clicked.tryServe({QStringLiteral("Tessavo"), QStringLiteral("clicked")}));
    EXPECT_TRUE(clicked.deferred());
    SingleInstance started(QStringLiteral("upgraded"), runFolder.path());
    // The later stamp makes this one the new build. It may serve, and it receives the command line
    // that the deferred start left behind.
    started.setBuildStamp(kLater);
    EXPECT_TRUE(started.tryServe({}));
    EXPECT_EQ(started.takeMessages(),
              (QList<QStringList>{{QStringLiteral("Tessavo"), QStringLiteral("clicked")}}));

    EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(' ').toStdString();
    EXPECT_EQ(prompter->infos,
              QStringList{QStringLiteral(
                  "下载成功，现在开始升级。\r\n升级大约需要10秒钟左右， 请耐心等待...")});
    // The download comes first and the file to be replaced second; swapped, the old program would
    // be copied over the new one.
    EXPECT_EQ(replacerStarts, (QList<QStringList>{{downloadPath(), exe}}));
    // The replacer installs only the bytes that were verified.
    EXPECT_EQ(replacerDigests,
              QStringList{QString::fromLatin1(
                  QCryptographicHash::hash(newer, QCryptographicHash::Sha256).toHex())});
    EXPECT_EQ(readBytes(downloadPath()), newer);
    // In the user's own configuration folder, closed to everyone else.
    EXPECT_TRUE(downloadPath().startsWith(QDir::fromNativeSeparators(configFolder())));
#ifndef _WIN32  // Windows closes it with an access list, which the modes do not show
    // Masks the six rights of group and others, and the result has to be empty. The owner's rights
    // are not looked at.
    EXPECT_EQ(QFileInfo(upgradeFolder()).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                   QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
#endif
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SelfUpdateWindow, ARefusedDownloadIsDeletedAndTheProgramKeepsRunning)
{
    // Whichever of the two names is not the own target, so the case is a foreign build on both
    // systems.
    const QString other = ownTarget() == QStringLiteral("WIN64") ? QStringLiteral("LINUX64")
                                                                 : QStringLiteral("WIN64");
    struct Case {
        const char* what;
        std::function<QByteArray()> bytes;
        QString version;  // in the library
    } cases[] = {
        {"unsigned", [&] { return bodyBytes(5000, 3); }, kLater},
        {"tampered",
         [&] {
             QByteArray b = signedBuild(kLater, ownTarget());
             // Flips the lowest bit of one byte within the 5000 of the body, after signing: the
             // signature is present and well formed but no longer fits the content.
             b[100] = static_cast<char>(b[100] ^ 1);
             return b;
         },
         kLater},
        {"older than this build",
         [&] { return signedBuild(QStringLiteral("2000-01-01 00:00:00"), ownTarget()); },
         QStringLiteral("2000-01-01 00:00:00")},
        {"the same as this build", [&] { return signedBuild(ownStamp(), ownTarget()); },
         ownStamp()},
        {"another target", [&] { return signedBuild(kLater, other); }, kLater},
        {"a stamp other than the library's",
         [&] { return signedBuild(QStringLiteral("2098-01-01 00:00:00"), ownTarget()); }, kLater},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::PrompterGuard prompter;
        admin.exec(QStringLiteral("DELETE FROM file_data"));
        admin.exec(QStringLiteral("DELETE FROM files"));
        // Made once and used for both the library and the probe, so both checks judge the same
        // bytes.
        const QByteArray bytes = c.bytes();
        publish(bytes, c.version);
        waitForFreshList();
        // What the check of the build says about these bytes, on a copy of them.
        const QString probe = dir.filePath(QStringLiteral("probe"));
        writeBytes(probe, bytes);
        // The expected text is not written down but taken from the check itself. When
        // verifyUpgrade doesn't throw, the helper gives "accepted", and the comparison below
        // catches a case that was meant to be refused and was not.
        const QString reason = refusal([&] { verifyUpgrade(probe, c.version); });
        window->show();
        // The slot is called directly, because builds that are older or the same are not offered
        // and a click on a disabled button would do nothing.
        ASSERT_TRUE(upgradeAndWait([&] { window->sbtUpgradeSelfClick(); }));
        EXPECT_NE(reason, QStringLiteral("accepted"));
        EXPECT_EQ(prompter->errors, QStringList{QStringLiteral("下载失败：") + reason});
        EXPECT_FALSE(QFileInfo::exists(downloadPath()));
        EXPECT_TRUE(replacerStarts.isEmpty());
        EXPECT_TRUE(prompter->infos.isEmpty());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(SelfUpdateWindow, AFailedDownloadOrReplacerKeepsTheProgramRunning)
{
    // The order matters: the first case needs the library still empty from SetUp, and the second
    // then publishes its build. The reason for a failed download follows a prefix, while the
    // replacer's own error is shown without it.
    struct Case {
        const char* what;
        bool published, replacerFails;
        QString error;
    } cases[] = {
        {"no entry in the library", false, false, QStringLiteral("下载失败：")},
        {"the replacer cannot start", true, true, QStringLiteral("无法启动升级程序.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::PrompterGuard prompter;
        if (c.published)
            publish(signedBuild(kLater, ownTarget()), kLater);
        waitForFreshList();
        replacerFails = c.replacerFails;
        QTemporaryDir runFolder;
        SingleInstance serving(QStringLiteral("kept"), runFolder.path());
        serving.setBuildStamp(ownStamp());
        // This copy holds the lock as a running program would, so the window has something to
        // announce an upgrade through, and the test can see that none is left announced.
        ASSERT_TRUE(serving.tryServe({}));
        window->setSingleInstance(&serving);
        window->show();
        ASSERT_TRUE(upgradeAndWait([&] { window->sbtUpgradeSelfClick(); }));
        window->setSingleInstance(nullptr);
        serving.stopServing();
        // No upgrade is announced: the next start serves.
        SingleInstance next(QStringLiteral("kept"), runFolder.path());
        // It has the same stamp as the copy before it. Were an upgrade still announced, this start
        // would be deferred instead of serving.
        next.setBuildStamp(ownStamp());
        EXPECT_TRUE(next.tryServe({}));
        EXPECT_FALSE(next.deferred());
        ASSERT_EQ(prompter->errors.size(), 1);
        EXPECT_TRUE(prompter->errors[0].startsWith(c.error)) << prompter->errors[0].toStdString();
        // Longer than the bare prefix, so a reason really follows it.
        EXPECT_GT(prompter->errors[0].size(), QStringLiteral("下载失败：").size());
        // The notice of a successful download comes before the replacer is started, so it has been
        // shown once even when that start fails.
        EXPECT_EQ(prompter->infos.size(), c.replacerFails ? 1 : 0);
        EXPECT_TRUE(replacerStarts.isEmpty());
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// 升级 closes the program, so it settles the records page first, exactly as closing
// does: a row in editing is stored, or refused and then kept (no upgrade at all) or
// dropped after the question; the replacer starts only once the close cannot fail.
TEST_F(SelfUpdateWindow, UpgradeSettlesTheRowInEditingBeforeAnythingIsDownloaded)
{
    const QString question = QStringLiteral("当前行的修改没有保存，要放弃修改并关闭吗？");
    struct Case {
        const char* what;
        const char* posx;          // typed into 人工打断 of a new row (z is no code)
        std::deque<bool> answers;  // to the question before the row is dropped
        bool upgraded;
        const char* storedRows;
    } cases[] = {
        {"a refused row that the user keeps", "z", {false}, false, "L01S01"},
        {"a refused row that the user drops", "z", {true}, true, "L01S01"},
        {"a row that can be stored", "a", {}, true, "L01S01;L02S02"},
    };
    // The production tables are in another database than the file library, so they need a session
    // of their own.
    testsupport::AdminSession erp(QStringLiteral("newcrm"));
    publish(signedBuild(kLater, ownTarget()), kLater);
    waitForFreshList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::clearProductionTables();
        erp.exec(QStringLiteral("INSERT INTO ct_machine(`number`) VALUES ('M1')"));
        // A is the only code in the list. That makes the typed a storable and z a code that
        // doesn't exist.
        erp.exec(
            QStringLiteral("INSERT INTO ct_config(`code`, `name`, `value`) VALUES "
                           "('断线记录代码', '断线记录代码', 'A=样例')"));
        erp.exec(
            QStringLiteral("INSERT INTO yt_broken_rec(rec_time, machine_num, spindle_num) "
                           "VALUES ('2021-09-10 07:00:00', 'M1', 'L01S01')"));
        // The upgraded cases leave a download and a recorded start behind, which would spoil the
        // checks that nothing was downloaded or started.
        QFile::remove(downloadPath());
        replacerStarts.clear();
        window = std::make_unique<TfmMain>(*dm, *config, *settings, ownStamp());
        window->itmChecker().stop();
        window->setOwnExecutable(exe);
        window->setReplacerStarter(recorder());
        QSignalSpy prepared(window.get(), &TfmMain::prepared);
        window->show();
        window->activateWindow();
        // Typing goes to QApplication::focusWidget(), and there is a focus widget only while a
        // window of the program is active.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));
        window->itmCheckerTimer();
        QPushButton* upgrade = button("sbtUpgradeSelf");
        ASSERT_TRUE(upgrade->isEnabled());

        // A new row, its 人工打断 code still in the open cell editor. The first key opens
        // the editor, the others go to it.
        testsupport::PrompterGuard prompter;
        // Asks for the focus widget anew for each character, since the first key moves the focus
        // from the grid to the editor it opens.
        const auto type = [](const QString& text) {
            for (const QChar ch : text)
                QTest::keyClicks(QApplication::focusWidget(), QString(ch));
        };
        auto* page = window->findChild<ui::records::RecordsPage*>();
        ui::records::BrokenRecGrid& grid = page->grid();
        grid.setFocus();
        // The table has one row, so the new one is row 1. Typing l2s2 as its spindle gives L02S02
        // in the database when the row is stored.
        QTest::keyClick(&grid, Qt::Key_Insert);
        grid.setCurrentIndex(
            page->qryBrokenRec().index(1, records::designIndexOf(records::Field::Spindle)));
        type(QStringLiteral("l2s2"));
        // Takes the focus back from the spindle's editor, so the next key starts editing in the
        // other column.
        grid.setFocus();
        grid.setCurrentIndex(
            page->qryBrokenRec().index(1, records::designIndexOf(records::Field::Posx)));
        type(QString::fromLatin1(c.posx));
        // The point of the test: the code is still in an open editor when the upgrade is pressed,
        // so settling the page has to take it from there first.
        ASSERT_NE(grid.cellEditor(), nullptr);

        prompter->confirmAnswers = c.answers;
        QSignalSpy ended(window.get(), &TfmMain::downloadEnded);
        QTest::mouseClick(upgrade, Qt::LeftButton);
        // Without a settled page nothing is downloaded at all.
        EXPECT_EQ(window->isDownloading(), c.upgraded);
        if (c.upgraded) {
            ASSERT_TRUE(ended.count() > 0 || ended.wait(60000));
        }

        // Wrapped in a QByteArray to compare the text; two const char pointers would be compared
        // by address.
        const bool refused = QByteArray(c.posx) == "z";
        EXPECT_EQ(prompter->errors, refused
                                        ? QStringList{QStringLiteral("人工打断的断线代码不存在")}
                                        : QStringList());
        EXPECT_EQ(prompter->confirms, refused ? QStringList{question} : QStringList());
        EXPECT_EQ(
            erp.column(QStringLiteral("SELECT spindle_num FROM yt_broken_rec ORDER BY rec_id"))
                .join(u';'),
            QString::fromLatin1(c.storedRows));
        if (c.upgraded) {
            EXPECT_EQ(prompter->infos.size(), 1);
            EXPECT_EQ(replacerStarts, (QList<QStringList>{{downloadPath(), exe}}));
            EXPECT_FALSE(window->isVisible());
        } else {
            // Nothing downloaded or started; the row as typed, and 升级 still offered.
            EXPECT_TRUE(replacerStarts.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(downloadPath()));
            EXPECT_TRUE(prompter->infos.isEmpty());
            EXPECT_TRUE(window->isVisible());
            // Still in the insert state: the refusal and the user's answer have cost nothing of
            // what was typed.
            EXPECT_EQ(page->qryBrokenRec().state(), records::BrokenRecModel::State::Insert);
            EXPECT_TRUE(upgrade->isEnabled());
        }
        // The window goes before the next round empties the tables that its records page shows.
        window.reset();
    }
}

// The download runs on a thread of its own against a server that stalls part-way, with
// parts already written: the window stays usable, and 取消 (or closing the window) ends it
// at once, leaving no file.
TEST_F(SelfUpdateWindow, CancelEndsADownloadThatHangsAtOnceAndLeavesNoFile)
{
    // Eight parts; every connection stands still after three and a half parts' bytes, so
    // the download hangs in its fourth part with three on disk. The list's reads pass.
    constexpr qint64 kParts = 8;
    // The body is not signed, and that makes no difference here: the download is cancelled before
    // it is complete, so it never gets as far as the check.
    publish(bodyBytes(kParts * FileLibrary::kPartSize, 4), kLater);
    // Multiplied before it is divided: 7 / 2 alone would give 3 in whole numbers and lose the half
    // part.
    testsupport::StallingProxy stalling(libraryLogin().port, 7 * FileLibrary::kPartSize / 2);
    QPushButton* cancel = button("btnCancelDownload");
    QProgressBar* bar = window->findChild<QProgressBar*>(QStringLiteral("pb"));
    ASSERT_NE(cancel, nullptr);
    struct Case {
        const char* what;
        bool byClosing;
    };
    for (const Case c : {Case{"取消", false}, Case{"closing the window", true}}) {
        SCOPED_TRACE(c.what);
        testsupport::PrompterGuard prompter;
        // Only now does the manager go through the proxy. The upload above needed the direct way,
        // since its eight parts are more than a connection lets through.
        manager->SetLogin(stalling.login(libraryLogin()));
        // A file of 19 bytes from before. The wait below asks for at least two parts' bytes, so
        // this one can't satisfy it, and after the cancel it must be gone too.
        writeBytes(downloadPath(), "an earlier download");
        window->show();
        // Taken before the start, so that a connection that stalled in the first round is not
        // mistaken for the hang of the second.
        const int stalled = stalling.stalled();
        // No tick has enabled the button in this test, so the slot is called instead of clicking
        // it.
        window->sbtUpgradeSelfClick();
        ASSERT_TRUE(window->isDownloading());
        // Hanging, with parts of the new file written and their progress shown (the
        // progress notice reaches the window's thread after the write, so it is awaited).
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return stalling.stalled() > stalled &&
                       QFileInfo(downloadPath()).size() >= 2 * FileLibrary::kPartSize &&
                       bar->value() > 0;
            },
            30000))
            << QFileInfo(downloadPath()).size() << " bytes, bar at " << bar->value();
        ASSERT_TRUE(window->isDownloading());
        EXPECT_TRUE(cancel->isVisible());
        EXPECT_TRUE(bar->isVisible());
        // Unlike during an upload, the window stays enabled and no wait cursor is set, since the
        // work is on another thread.
        EXPECT_TRUE(window->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(button("sbtUpgradeSelf")->isEnabled());
        // Meanwhile the window answers: the other page can be shown and back.
        auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("pc"));
        QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("SpeedButton2")),
                          Qt::LeftButton);
        EXPECT_EQ(pages->currentIndex(), 1);
        // Back to the first page, so the second round starts from the same state.
        QTest::mouseClick(window->findChild<QToolButton*>(QStringLiteral("SpeedButton1")),
                          Qt::LeftButton);

        if (c.byClosing)
            window->close();
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        // Back at once: the download is gone, and so is its file.
        EXPECT_FALSE(window->isDownloading());
        EXPECT_FALSE(QFileInfo::exists(downloadPath()));
        EXPECT_FALSE(cancel->isVisible());
        EXPECT_TRUE(bar->isHidden());
        // Lets notices that the ended download had already queued arrive now; a late message or
        // start would show up in the checks that follow.
        QCoreApplication::processEvents();
        EXPECT_TRUE(prompter->errors.isEmpty()) << prompter->errors.join(' ').toStdString();
        EXPECT_TRUE(prompter->infos.isEmpty());
        EXPECT_TRUE(replacerStarts.isEmpty());
        EXPECT_EQ(window->isVisible(), !c.byClosing);
    }
}

// The program closes for an upgrade only when the replacer can replace its executable;
// otherwise it says why and keeps running.
TEST_F(SelfUpdateWindow, AnExecutableThatCannotBeReplacedKeepsTheProgramRunning)
{
    testsupport::PrompterGuard prompter;
    publish(signedBuild(kLater, ownTarget()), kLater);
    waitForFreshList();
    // Not even root can create a file beside it (on Windows the folder does not exist).
    window->setOwnExecutable(QStringLiteral("/proc/") + QFileInfo(exe).fileName());
    window->show();
    ASSERT_TRUE(upgradeAndWait([&] { window->sbtUpgradeSelfClick(); }));
    ASSERT_EQ(prompter->errors.size(), 1);
    // The message shows the folder in the system's own notation. On Windows the absolute path also
    // gets the current drive, so the expected text is computed and not written out.
    const QString folder =
        QDir::toNativeSeparators(QFileInfo(QStringLiteral("/proc")).absoluteFilePath());
    EXPECT_TRUE(prompter->errors[0].startsWith(
        QStringLiteral("升级失败：无法在程序所在的文件夹“%1”中写入文件").arg(folder)))
        << prompter->errors[0].toStdString();
    EXPECT_TRUE(prompter->infos.isEmpty());
    EXPECT_TRUE(replacerStarts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(downloadPath()));
    EXPECT_TRUE(window->isVisible());
}

// Started again by the replacer after a failed replacement, the program shows why once
// its window is prepared.
TEST_F(SelfUpdateWindow, AfterAFailedReplacementTheOldProgramSaysWhy)
{
    // The log as the replacer leaves it when the copying fails. The window turns its failing step
    // into the message expected below.
    writeBytes(upgradeFolder() + QStringLiteral("copy_and_run.log"),
               "Param 1: a\r\nParam 2: b\r\nThe dest file exists, try to delete it.\r\n"
               "The dest file has been deleted.\r\nCoping source file to dest.\r\n"
               "Failed to copy source file to the dest.\r\nStarting the old program again.\r\n");
    testsupport::PrompterGuard prompter;
    window = std::make_unique<TfmMain>(*dm, *config, *settings, ownStamp());
    window->itmChecker().stop();
    // Set before the window is shown, because the reason is given once when it has been prepared.
    window->setUpgradeFailed(true);
    QSignalSpy prepared(window.get(), &TfmMain::prepared);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));
    EXPECT_EQ(prompter->errors, QStringList{QStringLiteral(
                                    "升级失败：无法写入新程序（磁盘空间不足，或程序所在的文件夹"
                                    "不允许写入）")});
    EXPECT_TRUE(window->isVisible());
}

// The replacer starts the old program again after a failed replacement while the old one
// still runs: the command line is handed over to the running copy, which says why, as a
// fresh start does. Any other start only brings the window to the front.
TEST_F(SelfUpdateWindow, ARunningCopySaysWhyWhenAFailedUpgradeIsHandedToIt)
{
    // Here the log ends at the failed deletion, so the message speaks of a file in use and not of
    // a full disk as in the test before.
    writeBytes(upgradeFolder() + QStringLiteral("copy_and_run.log"),
               "Param 1: a\r\nParam 2: b\r\nThe dest file exists, try to delete it.\r\n"
               "Failed to delete existing dest file.\r\nStarting the old program again.\r\n");
    const QString why = QStringLiteral(
        "升级失败：程序文件一直被占用（大约10秒），无法替换；请关闭所有正在运行的本程序后再试");
    const QString name = QStringLiteral("upgrade_failed");
    const QString runtime = dir.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    SingleInstance instance(name, runtime);
    // The test's own process serves as the running copy, and the probe started below finds its
    // lock in the same folder.
    ASSERT_TRUE(instance.tryServe(QCoreApplication::arguments()));
    window->setSingleInstance(&instance);
    QSignalSpy prepared(window.get(), &TfmMain::prepared);
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(prepared.count() == 1 || prepared.wait(5000));

    struct Case {
        const char* what;
        QStringList arguments;
        QStringList errors;
    };
    // The log is there in both cases, so the second one shows that the argument decides whether
    // the failure is reported, not the presence of the log.
    const Case cases[] = {
        {"the replacer's start", {QStringLiteral("--upgrade-failed")}, {why}},
        {"a start by the user", {QStringLiteral("--admin")}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::PrompterGuard prompter;
        // Minimized first, so that finding it restored afterwards proves that the handed-over
        // start brought it up.
        window->showMinimized();
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the probe to the folder of this test's lock; elsewhere it would find no running
        // copy to hand over to.
        env.insert(QStringLiteral("TESSAVO_PROBE_FOLDER"), runtime);
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(TESSAVO_PROBE_PATH), QStringList{name} + c.arguments);
        // This thread's event loop takes the command line and answers it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed(),
                  QStringLiteral("handed over"));
        // The window's own timer is stopped, so the test makes the tick that comes before the
        // checks.
        window->itmCheckerTimer();
        EXPECT_EQ(prompter->errors, c.errors);
        EXPECT_FALSE(window->isMinimized());
    }
    // The window belongs to the fixture and outlives the local instance, so it has to let go of
    // the pointer before the test body ends.
    window->setSingleInstance(nullptr);
    instance.stopServing();
}
