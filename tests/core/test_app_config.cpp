#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "core/app_config.h"
#include "core/app_logger.h"
#include "core/error.h"
#include "support/sid_bytes.h"

using tessavo::TAppConfig;

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}  // namespace

TEST(TAppConfig, FirstRunStartsEmptyAndWritesOneLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    {
        TAppConfig cfg(path, false);
        EXPECT_EQ(cfg.GetValue(QStringLiteral("断线记录表列顺序")), QString());
        cfg.SetValue(QStringLiteral("断线记录表列顺序"), QStringLiteral("0,1,2,3,4,5,6,7,8"));
        EXPECT_FALSE(QFile::exists(path));  // written at release only
    }
    EXPECT_EQ(readAll(path), QByteArray("断线记录表列顺序=0,1,2,3,4,5,6,7,8\r\n"));
}

TEST(TAppConfig, HandEditedFileIsReadAsItStandsAndWrittenSorted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "zeta=1\nAlpha=2\r\nno equals sign\nalpha=3\nbeta=\n");
    {
        TAppConfig cfg(path, false);
        EXPECT_EQ(cfg.GetValue(QStringLiteral("ALPHA")), QStringLiteral("2"));  // first one counts
        EXPECT_EQ(cfg.GetValue(QStringLiteral("beta")), QString());
        EXPECT_EQ(cfg.lines().size(), 5);
        cfg.SetValue(QStringLiteral("zeta"), QString());  // replaced in place, ends with "="
        EXPECT_EQ(cfg.lines()[0], QStringLiteral("zeta="));
    }
    EXPECT_EQ(readAll(path),
              QByteArray("Alpha=2\r\nalpha=3\r\nbeta=\r\nno equals sign\r\nzeta=\r\n"));
}

TEST(TAppConfig, AValueSetSurvivesALaterLineOfTheSameName)
{
    // Only the first line of a name counts; sorting must not put a later one before it.
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "B=old\r\nx\r\nb=\r\na=1\r\n");
    {
        TAppConfig config(path, false);
        EXPECT_EQ(config.GetValue("b"), "old");
        config.SetValue("b", "3,1,0");
    }
    EXPECT_EQ(readAll(path), QByteArray("a=1\r\nb=3,1,0\r\nb=\r\nx\r\n"));
    EXPECT_EQ(TAppConfig(path, false).GetValue("b"), "3,1,0");
}

TEST(TAppConfig, NothingChangedWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    writeAll(path, "b=1\na=2\n");
    {
        TAppConfig cfg(path, false);
    }
    EXPECT_EQ(readAll(path), QByteArray("b=1\na=2\n"));
}

TEST(TAppConfig, UnwritableFileIsSwallowedAndRetried)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/Tessavo.cfg");  // folder missing: writing fails
    TAppConfig cfg(path, false);
    cfg.SetValue(QStringLiteral("a"), QStringLiteral("1"));
    cfg.flush();
    EXPECT_TRUE(cfg.isModified());
    ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
    cfg.flush();
    EXPECT_FALSE(cfg.isModified());
    EXPECT_EQ(readAll(path), QByteArray("a=1\r\n"));
}

TEST(TAppConfig, AFileThatCannotBeReadStopsWithItsNameAndTheReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Tessavo.cfg");
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    std::vector<Case> cases{{"a folder of that name", [&] { QDir().mkpath(path); }}};
#ifndef _WIN32             // on Windows QFile::setPermissions cannot keep the owner from reading
    if (::geteuid() != 0)  // root reads every file
        cases.push_back({"no permission", [&] {
                             writeAll(path, "a=1\n");
                             QFile::setPermissions(path, QFileDevice::Permissions{});
                         }});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path).removeRecursively();
        QFile::remove(path);
        c.prepare();
        try {
            TAppConfig cfg(path, false);
            ADD_FAILURE() << "read";
        } catch (const tessavo::Error& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
            EXPECT_GT(e.message().size(), path.size() + 10) << "no reason given";
        }
    }
}

// NAME_MAX is 255: beside a file with a name of that length no temporary file can be
// made, which is how a folder that is not writable while the file is behaves (root
// writes into every folder, so the name stands in for the permission).
TEST(TAppConfig, IsWrittenInPlaceWhenNoTemporaryFileCanBeMadeBesideIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString(251, QLatin1Char('c')) + QStringLiteral(".cfg"));
    writeAll(path, "old=1\n");
    {
        TAppConfig cfg(path, false);
        cfg.SetValue(QStringLiteral("new"), QStringLiteral("2"));
        cfg.flush();
        EXPECT_FALSE(cfg.isModified());
    }
    EXPECT_EQ(readAll(path), QByteArray("new=2\r\nold=1\r\n"));
}

namespace {

// Sets or removes an environment variable for its lifetime (and puts the old value back).
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name))
    {
        m_wasSet = qEnvironmentVariableIsSet(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet = false;
};

}  // namespace

// Machine-wide defaults (an administrator's file for every user of the PC) lie under the
// user's own settings: the user's name wins, a name only the machine file has fills in,
// a password there is never taken, and only the user's file is written.
TEST(MachineDefaults, LieUnderTheUsersSettingsWithoutPasswords)
{
    QTemporaryDir dir;
    const QString userFile = dir.filePath("Tessavo.cfg");
    const QString machineFile = dir.filePath("machine/Tessavo.cfg");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("machine")));
    const QByteArray machineText =
        "\xEF\xBB\xBF"
        "erpdb.host=machine-host\r\nERPDB.User=machine-user\r\nERPDB.Password=machine-secret\r\n"
        "LiveCompareHours=12\r\nrobotdb.PASSWORD=robot-secret\r\nno equals sign\r\n"
        "ERPDB.User=second-line\r\n";
    writeAll(machineFile, machineText);
    writeAll(userFile, "ERPDB.Host=user-host\r\nLiveCompareHours=\r\n");
    // The process's log, anew in a folder of the test's own.
    QTemporaryDir home;
    EnvGuard data("XDG_DATA_HOME", home.path().toUtf8());
    tessavo::releaseAppLog();
    const QString notice = QStringLiteral("全机默认设置文件");
    const qsizetype noticesBefore = tessavo::AppLog().content().count(notice);
    {
        TAppConfig cfg(userFile, false, machineFile);
        const struct {
            const char* name;
            QString expected;
        } cases[] = {
            {"ERPDB.Host", "user-host"},     // the user's file wins
            {"LiveCompareHours", ""},        // even with an empty value
            {"ERPDB.User", "machine-user"},  // only the machine file has it (first line)
            {"erpdb.user", "machine-user"},  // names in any letter case
            {"ERPDB.Password", ""},          // never from the machine file
            {"ROBOTDB.Password", ""},       {"ROBOTDB.Host", ""},  // in neither
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(cfg.GetValue(QString::fromLatin1(c.name)), c.expected);
        }
        EXPECT_EQ(cfg.ignoredMachineNames(), (QStringList{QStringLiteral("ERPDB.Password"),
                                                          QStringLiteral("robotdb.PASSWORD")}));
        EXPECT_FALSE(cfg.machineLines().join('\n').contains(QStringLiteral("secret")));
        cfg.SetValue(QStringLiteral("ROBOTDB.Host"), QStringLiteral("robots.mill"));
    }
    // The log says so once for the file (not for every password, not for every look-up),
    // naming the passwords but never their values.
    const QString log = tessavo::AppLog().content();
    EXPECT_EQ(log.count(notice), noticesBefore + 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ERPDB.Password"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("secret"))) << log.toStdString();
    // Only the user's file is written, with only the user's lines; the machine file stays.
    EXPECT_EQ(
        readAll(userFile),
        QByteArray("ERPDB.Host=user-host\r\nLiveCompareHours=\r\nROBOTDB.Host=robots.mill\r\n"));
    EXPECT_EQ(readAll(machineFile), machineText);
    tessavo::releaseAppLog();
}

TEST(MachineDefaults, AMissingOrUnreadableMachineFileIsNone)
{
    QTemporaryDir dir;
    const QString userFile = dir.filePath("Tessavo.cfg");
    writeAll(userFile, "ERPDB.Host=user-host\r\n");
    QDir().mkpath(dir.filePath("a folder"));
    for (const QString& machineFile :
         {QString(), dir.filePath("missing/Tessavo.cfg"), dir.filePath("a folder")}) {
        SCOPED_TRACE(machineFile.toStdString());
        TAppConfig cfg(userFile, false, machineFile);
        EXPECT_EQ(cfg.GetValue(QStringLiteral("ERPDB.Host")), QStringLiteral("user-host"));
        EXPECT_EQ(cfg.GetValue(QStringLiteral("ERPDB.User")), QString());
        EXPECT_TRUE(cfg.machineLines().isEmpty());
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
}

// Where the machine file is: TESSAVO_MACHINE_CONFIG (tests, trials; set but empty for
// none), else the system's place for every user's settings.
TEST(MachineDefaults, TheFileIsTheSystemsOrTheOneTheEnvironmentNames){
    {EnvGuard env("TESSAVO_MACHINE_CONFIG", QByteArray());
#ifdef _WIN32
const QString expected =
    QDir::toNativeSeparators(QDir::fromNativeSeparators(qEnvironmentVariable("ProgramData")) +
                             QStringLiteral("/Quenlor/Tessavo/Tessavo.cfg"));
EXPECT_FALSE(qEnvironmentVariable("ProgramData").isEmpty());
EXPECT_EQ(TAppConfig::machineFileName().toLower(), expected.toLower());
#else
EXPECT_EQ(TAppConfig::machineFileName(), QStringLiteral("/etc/xdg/Quenlor/Tessavo.cfg"));
#endif
}
{
    EnvGuard env("TESSAVO_MACHINE_CONFIG", "/some/where/defaults.cfg");
    EXPECT_EQ(TAppConfig::machineFileName(), QStringLiteral("/some/where/defaults.cfg"));
}
#ifndef _WIN32  // Windows has no variable that is set but empty
{
    EnvGuard env("TESSAVO_MACHINE_CONFIG", "");
    EXPECT_EQ(TAppConfig::machineFileName(), QString());
}
#endif
}

// In the system's place (%ProgramData% on Windows, where every user may create files and
// folders) the file counts only when the Administrators or SYSTEM own it and its folders.
TEST(MachineDefaults, OnlyAdministratorsOrSystemOwnTheSystemsFile)
{
    const struct {
        const char* name;
        QByteArray owner;
        bool trusted;
    } cases[] = {
        {"BUILTIN\\Administrators", tessavo::testsupport::ntSid({32, 544}), true},
        {"SYSTEM", tessavo::testsupport::ntSid({18}), true},
        {"BUILTIN\\Users", tessavo::testsupport::ntSid({32, 545}), false},
        {"a user", tessavo::testsupport::ntSid({21, 1111, 2222, 3333, 1001}), false},
        {"an administrator's own account", tessavo::testsupport::ntSid({21, 1111, 2222, 3333, 500}),
         false},
        {"unknown", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessavo::isMachineSettingsOwner(c.owner), c.trusted);
    }
#ifdef _WIN32
    // The system's own bytes of the two.
    for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
        QByteArray bytes(SECURITY_MAX_SID_SIZE, '\0');
        DWORD size = SECURITY_MAX_SID_SIZE;
        ASSERT_TRUE(CreateWellKnownSid(type, nullptr, bytes.data(), &size));
        bytes.truncate(size);
        EXPECT_TRUE(tessavo::isMachineSettingsOwner(bytes));
    }
#endif
}
