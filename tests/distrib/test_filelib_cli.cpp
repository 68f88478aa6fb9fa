/*
 * Runs the command-line tool as a child process and checks its exit code, standard output, error
 * text and effect on the file library's database. The fixture gives each test a private home
 * folder and an environment, which run() hands to the tool before collecting its results in a
 * ToolRun. Tests set up or inspect the library behind the tool's back through the library object
 * and direct SQL, so that the tool's output is compared with an independent source. Across the
 * tests, exit code 0 means success, 1 a command that failed, and 2 arguments that were refused.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "file_lib_fixture.h"
#include "support/qt_printers.h"

using namespace tessavo;
using namespace tessavo::filelibtest;

namespace {

// The result of one finished run. Standard output stays as raw bytes, while the error text is
// decoded from UTF-8 so that it can be compared with the Chinese messages. An exit code of -1
// stands for a run that did not end normally, so it matches none of the expected 0, 1 or 2.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

class FileLibToolTest : public FileLibFixture {
protected:
    void SetUp() override
    {
        FileLibFixture::SetUp();
        // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both
        // must be static like the application itself.
        static int argc = 1;
        static char arg0[] = "test_file_server";
        static char* argv[] = {arg0, nullptr};
        // SetUp runs before each test, but a process may hold only one application object, so the
        // first test creates it and later ones reuse it.
        if (!QCoreApplication::instance())
            static QCoreApplication app(argc, argv);
        ASSERT_TRUE(home.isValid());
        // Copied after the base SetUp, so variables set by then are included. Later edits change
        // this copy and never the test process's own environment.
        env = QProcessEnvironment::systemEnvironment();
        // A home of its own: the tool reads the per-user configuration from there.
        env.insert("HOME", home.path());
        // Inherited XDG variables would take precedence over HOME, so they are pointed into the
        // temporary folder too.
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    }

    // Starts the tool, waits up to 120 seconds and returns what it wrote. The wait is checked with
    // EXPECT, so a timeout marks the test failed but still returns a result to the caller. An
    // empty workingFolder leaves the child in the test's current folder.
    ToolRun run(const QStringList& args, const QString& workingFolder = {})
    {
        QProcess p;
        p.setProcessEnvironment(env);
        if (!workingFolder.isEmpty())
            p.setWorkingDirectory(workingFolder);
        p.start(QStringLiteral(TESSAVO_FILELIB_EXE), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        ToolRun r;
        // After a crash exitCode() has no valid meaning, hence the check of exitStatus() first.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QTemporaryDir home;
    QProcessEnvironment env;
};

TEST_F(FileLibToolTest, ListWritesOneCsvLinePerEntry)
{
    ASSERT_TRUE(library
                    .upload(writeFile("Tessavo.exe", patternBytes(70000, 1)), "WIN64",
                            "2022-01-05 08:00:00", "Tessavo", {})
                    .ok);
#ifdef _WIN32  // a Windows file name cannot hold a double quote: an entry from elsewhere
    admin.exec(
        "INSERT INTO files(fname, target_os, fversion, fnote) VALUES('a,\"b\".bin', "
        "'LINUX64', '1.0', '')");
#else
    ASSERT_TRUE(library.upload(writeFile("a,\"b\".bin", {}), "LINUX64", "1.0", "", {}).ok);
#endif
    // This row is inserted without any stored parts or a version, so the listing must show an
    // empty version field and 0 for both parts and bytes.
    admin.exec("INSERT INTO files(fname, target_os, fversion) VALUES('上传.exe', 'WIN64', '')");
    // The ids are assigned by the database, so they are read back rather than assumed.
    const QString fid1 = column("fid", "Tessavo.exe", "WIN64");
    const QString fid2 = column("fid", "a,\"b\".bin", "LINUX64");
    const QString fid3 = column("fid", "上传.exe", "WIN64");

    const ToolRun r = run({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The name a,"b".bin holds a comma and quotes, so the CSV field is wrapped in quotes and each
    // inner quote doubled: "a,""b"".bin". The 70000 bytes take two parts, 65535 and 4465.
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("fid,fname,target_os,fversion,parts,bytes\n"
                             "%1,Tessavo.exe,WIN64,2022-01-05 08:00:00,2,70000\n"
                             "%2,\"a,\"\"b\"\".bin\",LINUX64,1.0,0,0\n"
                             "%3,上传.exe,WIN64,,0,0\n")
                  .arg(fid1, fid2, fid3));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

TEST_F(FileLibToolTest, UploadAndDownloadRoundTripByteForByte)
{
    // 196606 bytes fill three parts of 65535 and leave one byte for a fourth, which tests the
    // boundary and gives the four progress steps before the parts.
    const QByteArray bytes = patternBytes(3 * 65535 + 1, 7);
    const ToolRun up = run({"upload", writeFile("tessavo", bytes), "--target", "LINUX64",
                            "--version=2022-01-05 08:00:00", "--note", "Tessavo"});
    ASSERT_EQ(up.exitCode, 0) << up.err.toStdString();
    EXPECT_TRUE(up.out.isEmpty());
    // 0, 1, 2, then one line per change before each part (2, 34, 67, 99), then the result.
    EXPECT_EQ(up.err, QStringLiteral("上传 0%\n上传 1%\n上传 2%\n上传 34%\n上传 67%\n上传 99%\n"
                                     "上传成功：tessavo（LINUX64，版本 2022-01-05 08:00:00）\n"));
    EXPECT_EQ(column("fnote", "tessavo", "LINUX64"), "Tessavo");

    const QString out = dir.filePath("fetched");
    const ToolRun down = run({"download", "tessavo", "--target", "LINUX64", "--out", out});
    ASSERT_EQ(down.exitCode, 0) << down.err.toStdString();
    EXPECT_EQ(readFile(out), bytes);
    EXPECT_TRUE(down.err.startsWith(QStringLiteral("下载 0%\n下载 20%\n下载 40%\n")))
        << down.err.toStdString();
    EXPECT_TRUE(
        down.err.endsWith(QStringLiteral("下载 100%\n下载成功：tessavo（LINUX64）→ %1\n").arg(out)))
        << down.err.toStdString();
}

// Without --out the download is the file of the same name in the current folder: a name
// with folders in it (as a library entry may hold one) never writes anywhere else.
TEST_F(FileLibToolTest, ADownloadWithoutOutStaysInTheCurrentFolder)
{
    const QByteArray bytes = patternBytes(1000, 3);
    ASSERT_EQ(
        run({"upload", writeFile("x", bytes), "--target", "LINUX64", "--version", "v"}).exitCode,
        0);
    // An upload stores only the last component of the path, so the name with folders has to be put
    // in by SQL.
    admin.exec("UPDATE files SET fname='../../x' WHERE fname='x'");
    // Two levels deep, so that ../../x seen from here would be x directly in dir, the path checked
    // at the end.
    const QString folder = dir.filePath("a/b");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file already at that path would make the final check fail even if the download stayed in
    // its folder.
    QFile::remove(dir.filePath("x"));

    const ToolRun down = run({"download", "../../x", "--target", "LINUX64"}, folder);
    ASSERT_EQ(down.exitCode, 0) << down.err.toStdString();
    EXPECT_EQ(readFile(folder + "/x"), bytes);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("x")));

    // A name without a last component needs --out.
    admin.exec("UPDATE files SET fname='../' WHERE fname='../../x'");
    const ToolRun refused = run({"download", "../", "--target", "LINUX64"}, folder);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.err.contains("--out")) << refused.err.toStdString();
}

TEST_F(FileLibToolTest, FailuresEndWithCode1AndTheReason)
{
    // Serves as the download target of the first case and as the upload source of another; its
    // content must survive both failures.
    const QString kept = writeFile("kept.exe", "previous");
    struct Case {
        const char* what;
        QStringList args;
        // Optional change to the environment for this case; an empty function leaves it as it was.
        std::function<void(QProcessEnvironment&)> setUp;
        QString err;
    };
    const Case cases[] = {
        {"missing entry",
         {"download", "nothing.exe", "--target", "WIN64", "--out", kept},
         {},
         QStringLiteral("下载失败：文件库中没有该文件")},
        {"wrong password",
         {"list"},
         [](QProcessEnvironment& e) { e.insert("TESSAVO_FILELIB_PASSWORD", "not-the-password"); },
         QStringLiteral("Access denied")},
        {"wrong password on upload",
         {"upload", kept, "--target", "WIN64", "--version", "v"},
         [](QProcessEnvironment& e) { e.insert("TESSAVO_FILELIB_PASSWORD", "not-the-password"); },
         QStringLiteral("上传失败：Access denied")},
        {"no settings",
         {"list"},
         [](QProcessEnvironment& e) {
             // With the variables gone and a fresh home folder, the tool has no per-user
             // configuration to fall back on.
             for (const char* v :
                  {"TESSAVO_FILELIB_HOST", "TESSAVO_FILELIB_USER", "TESSAVO_FILELIB_PASSWORD"})
                 e.remove(v);
         },
         QStringLiteral("未配置文件库连接")},
    };
    const QProcessEnvironment original = env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored on each pass, or a wrong password set by one case would carry over into the
        // next.
        env = original;
        if (c.setUp)
            c.setUp(env);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
    EXPECT_EQ(readFile(kept), "previous");
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM files"), "0");
}

TEST_F(FileLibToolTest, BadArgumentsAreRefusedWithCode2)
{
    const QString file = writeFile("x.exe", "x");
    // The first entry is a run without arguments. A local file that does not exist also counts as
    // a bad argument here, unlike a missing library entry, which ends with code 1.
    const QList<QStringList> cases = {
        {},
        {"lst"},
        {"list", "extra"},
        {"list", "--target", "WIN64"},
        {"upload"},
        {"upload", file, "--version", "v"},
        {"upload", file, "--target", "WIN64"},
        {"upload", file, "--target", "WIN64", "--version"},
        {"upload", dir.filePath("none.exe"), "--target", "WIN64", "--version", "v"},
        {"upload", file, "--target", "WIN64", "--version", "v", "--colour", "red"},
        {"download", "x.exe"},
        {"download", "--target", "WIN64"},
        {"download", "x.exe", "y.exe", "--target", "WIN64"},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        // Only the ending is compared, because the text before this hint differs with the mistake.
        EXPECT_TRUE(r.err.endsWith(QStringLiteral("运行 tessavo-filelib --help 查看用法。\n")))
            << r.err.toStdString();
    }
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM files"), "0");
}

TEST_F(FileLibToolTest, VerifyAcceptsTheSignedProgramAndRefusesAChangedCopy)
{
    // The program of this build folder is signed after linking with the folder's key,
    // which the tool trusts.
    const ToolRun genuine = run({"verify", QStringLiteral(TESSAVO_PROGRAM_PATH)});
    EXPECT_EQ(genuine.exitCode, 0) << genuine.err.toStdString();
    // stamp, target, program, key id, key kind: this folder's key is a development key.
    const QList<QByteArray> fields = genuine.out.trimmed().split('\t');
    // Must stop the test on failure, since the checks below index up to fields[4].
    ASSERT_EQ(fields.size(), 5) << genuine.out.toStdString();
    EXPECT_EQ(fields[0].size(), 19) << "stamp yyyy-mm-dd hh:nn:ss";
    EXPECT_TRUE(fields[1] == "LINUX64" || fields[1] == "WIN64");
    EXPECT_EQ(fields[2], "Tessavo");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))
                    .match(QString::fromLatin1(fields[3]))
                    .hasMatch())
        << fields[3].toStdString();
    EXPECT_TRUE(fields[4] == "development" || fields[4] == "release");

    QFile program(QStringLiteral(TESSAVO_PROGRAM_PATH));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    QByteArray bytes = program.readAll();
    // Flips the lowest bit of the middle byte, for example 0x40 to 0x41. The size stays the same,
    // so only a check of the content can notice the change.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    const QString changed = writeFile("Tessavo.exe", bytes);
    const ToolRun refused = run({"verify", changed});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.isEmpty());
    EXPECT_TRUE(refused.err.contains(QStringLiteral("文件内容与签名不符")))
        << refused.err.toStdString();

    const ToolRun missing = run({"verify", home.filePath("no-such-file")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(run({"verify"}).exitCode, 2);
}

// The mark that lets development builds publish themselves: an entry without parts.
TEST_F(FileLibToolTest, MarkDevelopmentAddsTheReservedEntryOnce)
{
    // The second pass must succeed as well and leave the table unchanged.
    for (int run_no = 0; run_no < 2; ++run_no) {
        const ToolRun r = run({"mark-development"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Joins the count and the target into one value, so a single query proves both that there is
    // one row and that its target is ANY.
    EXPECT_EQ(admin.scalar("SELECT concat(count(*), '|', min(target_os)) FROM files WHERE "
                           "fname='.development-library'"),
              "1|ANY");
    EXPECT_EQ(admin.scalar("SELECT count(*) FROM file_data"), "0");
    EXPECT_EQ(run({"mark-development", "extra"}).exitCode, 2);
}

TEST_F(FileLibToolTest, HelpExplainsCommandsAndExitCodes)
{
    // Help after a command must win over the check for required arguments: upload alone would end
    // with code 2.
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"upload", "--help"}}) {
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 0);
        const QString text = QString::fromUtf8(r.out);
        for (const char* part :
             {"tessavo-filelib list", "tessavo-filelib upload", "tessavo-filelib download",
              "tessavo-filelib verify", "fid,fname,target_os,fversion,parts,bytes",
              "TESSAVO_FILELIB_HOST", "退出码：0 成功，1"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;
    }
}

}  // namespace
