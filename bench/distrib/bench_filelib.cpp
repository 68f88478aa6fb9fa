// Speed and memory of the file library on the server named by TESSAVO_FILELIB_*:
//   (a) upload and download of a 20 MB file through the library client,
//   (b) the mariadb client storing and reading the same parts (one statement per part,
//       values as hex literals), for comparison,
//   (c) the peak memory of tessavo-filelib uploading and downloading 2 MB and 20 MB:
//       it must not grow with the file.
// Usage: bench_filelib [--runs N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <random>

#include "db/connection_settings.h"
#include "db/query.h"
#include "distrib/file_server_library.h"

using namespace tessavo;
using namespace tessavo::distrib;

namespace {

// Decimal megabytes, so that dividing by 1e6 gives the MB/s printed below. The two sizes lie a
// factor of ten apart, which makes memory that grows with the file stand out in part (c).
constexpr qint64 kBig = 20 * 1000 * 1000;
constexpr qint64 kSmall = 2 * 1000 * 1000;
// The SQL in main spells this value out as 'BENCH', in the lookup of the fid and in both clean-up
// statements; a change here has to be made there too.
constexpr char kTarget[] = "BENCH";

db::ServerLogin envLogin()
{
    return db::ConnectionSettings(nullptr, nullptr).login(db::DbTarget::FileLib);
}

// Seeding with the size gives the same bytes on every run, and random bytes do not compress, so
// compression on the way cannot flatter the figures.
void writeRandomFile(const QString& path, qint64 size)
{
    std::mt19937_64 rng(size);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(file.errorString());
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The chunk is filled anew on each pass, so the content does not repeat. 20,000,000 bytes take
    // 19 full chunks of 1,048,576 and a last write of 77,056.
    for (qint64 left = size; left > 0;) {
        // The chunk starts uninitialized; its size is a multiple of 8, so whole words cover every
        // byte of it.
        for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
            const quint64 v = rng();
            std::memcpy(chunk.data() + i, &v, 8);
        }
        const qint64 n = std::min<qint64>(left, chunk.size());
        file.write(chunk.constData(), n);
        left -= n;
    }
}

double seconds(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// Runs the mariadb client with the script on its standard input; answers the seconds
// and the number of bytes it wrote.
std::pair<double, qint64> runClient(const db::ServerLogin& login, const QByteArray& script,
                                    const QStringList& extra = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed through the environment, the password stays out of the argument list that process
    // listings show.
    env.insert(QStringLiteral("MYSQL_PWD"), login.password);
    p.setProcessEnvironment(env);
    // The client honours --no-defaults only as the first argument; with it no option file on the
    // machine can change the measurement.
    QStringList args = {QStringLiteral("--no-defaults"),
                        QStringLiteral("-h"),
                        login.host,
                        QStringLiteral("-P"),
                        QString::number(login.port),
                        QStringLiteral("-u"),
                        login.user,
                        QStringLiteral("file_lib")};
    args << extra;
    QElapsedTimer t;
    // Started before the process, so the time includes the client's start and its login.
    t.start();
    p.start(QStringLiteral("mariadb"), args);
    // This only queues the script; the bytes go out while the loop below waits. The write channel
    // closes once they are all written, and that end of input is what makes the client finish.
    p.write(script);
    p.closeWriteChannel();
    qint64 outBytes = 0;
    // Each wait also moves pending input to the client. The output is counted and dropped at once,
    // so a large read does not pile up in this process.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        outBytes += p.readAllStandardOutput().size();
    }
    // Picks up what arrived between the last read in the loop and the end of the process.
    outBytes += p.readAllStandardOutput().size();
    if (p.exitCode() != 0)
        throw Error(QStringLiteral("mariadb: %1").arg(QString::fromUtf8(p.readAllStandardError())));
    return {seconds(t), outBytes};
}

// tessavo-filelib with the arguments; answers its exit code and peak resident memory.
std::pair<int, double> runTool(const QStringList& args)
{
    // Holds the bytes that argv points into, so it has to stay alive and unchanged until execv.
    QList<QByteArray> owned;
    owned << QByteArray(TESSAVO_FILELIB_EXE);
    for (const QString& a : args)
        owned << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Forked by hand because wait4 answers the usage of this one child, where getrusage for all
    // children would mix in the mariadb clients run earlier.
    const pid_t pid = fork();
    // The child leaves by _exit on failure: a normal exit would flush its copy of the parent's
    // stdio buffers and print their text twice.
    if (pid == 0) {
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    // Linux gives ru_maxrss in KiB, hence the division by 1024. A child ended by a signal has no
    // exit code and answers -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Index 0 is the program itself and -1 means not found, so both fall back to 3 runs.
    const qsizetype runsAt = args.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? args.value(runsAt + 1).toInt() : 3;
    try {
        const db::ServerLogin login = envLogin();
        if (login.host.isEmpty())
            throw Error(QStringLiteral("TESSAVO_FILELIB_* is not set"));
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("bench20.bin"));
        const QString small = dir.filePath(QStringLiteral("bench2.bin"));
        writeRandomFile(big, kBig);
        writeRandomFile(small, kSmall);
        const FileLibrary library([login] { return std::optional(login); });
        // The part count rounds up, so that a last part only partly filled is counted too.
        std::printf(
            "file of %lld bytes, %lld parts, %d runs (best shown)\n", static_cast<long long>(kBig),
            static_cast<long long>((kBig + FileLibrary::kPartSize - 1) / FileLibrary::kPartSize),
            runs);

        // (a) the library client
        double up = 1e9, down = 1e9;
        // The minimum over the runs is kept, as the run least disturbed by other load; 1e9 seconds
        // merely loses to any real time.
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            const TransferResult u = library.upload(big, kTarget, QStringLiteral("v"), {}, {});
            up = std::min(up, seconds(t));
            if (!u)
                throw Error(u.errorText);
            QFile out(dir.filePath(QStringLiteral("back.bin")));
            t.restart();
            const TransferResult d =
                library.download(QStringLiteral("bench20.bin"), kTarget, out, {});
            down = std::min(down, seconds(t));
            if (!d)
                throw Error(d.errorText);
        }
        std::printf("(a) library client: upload %.2f s (%.1f MB/s), download %.2f s (%.1f MB/s)\n",
                    up, kBig / 1e6 / up, down, kBig / 1e6 / down);

        // (b) the mariadb client with the same statements' work
        db::Connection admin(db::targetInfo(db::DbTarget::FileLib).databaseName(), login.port);
        admin.setLogin(login);
        db::Query q(admin);
        // Needs the upload of part (a): the client's statements reuse that file's row and replace
        // only its parts.
        q.setSql(QStringLiteral(
            "SELECT fid FROM files WHERE fname='bench20.bin' AND target_os='BENCH'"));
        q.open();
        q.next();
        const qint64 fid = q.toInt64(0);
        q.close();
        // Starting with the DELETE lets the same script run again in each round without meeting
        // its own part numbers.
        QByteArray insertScript =
            "START TRANSACTION;\nDELETE FROM file_data WHERE fid=" + QByteArray::number(fid) +
            ";\n";
        QByteArray readScript;
        QFile in(big);
        in.open(QIODevice::ReadOnly);
        // Both scripts are built before any timing. Two hex digits per byte make the insert script
        // a little over 40 MB for the 20 MB file.
        for (int part = 0; !in.atEnd(); ++part) {
            const QByteArray bytes = in.read(FileLibrary::kPartSize);
            insertScript += "INSERT INTO file_data(fid, part_no, fdata) VALUES(" +
                            QByteArray::number(fid) + "," + QByteArray::number(part) + ",0x" +
                            bytes.toHex() + ");\n";
            readScript += "SELECT fdata FROM file_data WHERE fid=" + QByteArray::number(fid) +
                          " AND part_no=" + QByteArray::number(part) + ";\n";
        }
        insertScript += "COMMIT;\n";
        double clientUp = 1e9, clientDown = 1e9;
        qint64 readBytes = 0;
        for (int r = 0; r < runs; ++r) {
            clientUp = std::min(clientUp, runClient(login, insertScript).first);
            // Without column names and escaping, the output is the stored bytes plus a line end
            // per part, so the count printed should lie just above 20,000,000.
            const auto [s, bytes] = runClient(
                login, readScript,
                {QStringLiteral("-N"), QStringLiteral("--raw"), QStringLiteral("--batch")});
            clientDown = std::min(clientDown, s);
            readBytes = bytes;
        }
        std::printf(
            "(b) mariadb client: insert %.2f s (%.1f MB/s), read %.2f s (%.1f MB/s, %lld "
            "bytes out)\n",
            clientUp, kBig / 1e6 / clientUp, clientDown, kBig / 1e6 / clientDown,
            static_cast<long long>(readBytes));

        // (c) peak memory of the console tool
        for (const auto& [path, name] : {std::pair{small, QStringLiteral("bench2.bin")},
                                         std::pair{big, QStringLiteral("bench20.bin")}}) {
            // The upload comes first because the download asks for the same name. Exit codes are
            // printed beside the peaks, since the peak of a failed run says nothing about the
            // transfer.
            const auto [upCode, upPeak] = runTool(
                {QStringLiteral("upload"), path, QStringLiteral("--target"),
                 QString::fromLatin1(kTarget), QStringLiteral("--version"), QStringLiteral("v")});
            const auto [downCode, downPeak] =
                runTool({QStringLiteral("download"), name, QStringLiteral("--target"),
                         QString::fromLatin1(kTarget), QStringLiteral("--out"),
                         dir.filePath(QStringLiteral("tool-") + name)});
            std::printf(
                "(c) tessavo-filelib %s: upload exit %d peak %.1f MB, download exit %d "
                "peak %.1f MB\n",
                qPrintable(name), upCode, upPeak, downCode, downPeak);
        }
        QFile::remove(dir.filePath(QStringLiteral("back.bin")));
        // The parts go before their files, because the join finds them through the files rows.
        admin.executeDirect(QStringLiteral(
            "DELETE D FROM file_data D JOIN files F ON F.fid=D.fid WHERE F.target_os='BENCH'"));
        admin.executeDirect(QStringLiteral("DELETE FROM files WHERE target_os='BENCH'"));
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_filelib: %s\n", e.message().toUtf8().constData());
        return 1;
    }
}
