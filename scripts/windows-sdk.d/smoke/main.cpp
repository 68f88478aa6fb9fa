// Links every library of the Windows SDK into one .exe and uses each once; prints what it saw and
// exits non-zero when something is missing. Argument: a folder to write into.
#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLineSeries>
#include <QMainWindow>
#include <QSslSocket>
#include <QStyle>
#include <QValueAxis>
#include <qt6keychain/keychain.h>

#include <mysql.h>
#include <sodium.h>
#include <xlsxwriter.h>

#include <cstdio>

namespace {

// Raised only by check and turned into the exit code at the end of main, so a failed check does
// not stop the later ones.
int failures = 0;

void check(bool ok, const QString &what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.toUtf8().constData());
    if (!ok) ++failures;
}

// Stores a password and reads it back through a second job. On failure it returns a text that
// starts with "write: " or "read: ", which cannot equal the stored password, so the caller's
// comparison fails and prints the reason.
QString keychainRoundTrip() {
    QKeychain::WritePasswordJob write(QStringLiteral("tessavo-winsdk-smoke"));
    // Keychain jobs delete themselves when finished unless told otherwise. This one lives on the
    // stack, and its error is read after the loop has ended.
    write.setAutoDelete(false);
    write.setKey(QStringLiteral("数据库"));
    write.setTextData(QStringLiteral("口令-123"));
    QEventLoop loop;
    // The job is asynchronous: start returns and the result comes with finished, which ends the
    // loop. The same loop is run again for the read job.
    QObject::connect(&write, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    write.start();
    loop.exec();
    if (write.error() != QKeychain::NoError) return QStringLiteral("write: ") + write.errorString();
    QKeychain::ReadPasswordJob read(QStringLiteral("tessavo-winsdk-smoke"));
    read.setAutoDelete(false);
    read.setKey(QStringLiteral("数据库"));
    QObject::connect(&read, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    read.start();
    loop.exec();
    if (read.error() != QKeychain::NoError) return QStringLiteral("read: ") + read.errorString();
    return read.textData();
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // The folder is not created here, so it must exist for the workbook and the pictures to be
    // written.
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());

    // Another platform plugin, such as offscreen chosen through QT_QPA_PLATFORM, counts as a
    // failure.
    check(QGuiApplication::platformName() == QLatin1String("windows"),
          QStringLiteral("platform plugin: ") + QGuiApplication::platformName());
    // Qt quietly falls back to another style when this one is not available, so the name is
    // compared.
    check(QApplication::style()->name() == QLatin1String("windowsvista"),
          QStringLiteral("style: ") + QApplication::style()->name());
    const auto formats = QImageWriter::supportedImageFormats();
    check(formats.contains("jpg") && formats.contains("png"),
          QStringLiteral("image formats: ") + QString::fromLatin1(formats.join(' ')));
    // Only printed, not checked: an empty list does not fail the run.
    std::printf("     tls backends: %s\n",
                QSslSocket::availableBackends().join(QLatin1Char(' ')).toUtf8().constData());

    // MariaDB Connector/C: its version, and a refused connection through Winsock.
    check(mysql_get_client_info() != nullptr && *mysql_get_client_info() != '\0',
          QStringLiteral("mariadb client ") + QString::fromUtf8(mysql_get_client_info()));
    MYSQL *db = mysql_init(nullptr);
    // Nothing is expected to listen on port 1 of the local machine, so here a connection is the
    // failure and an error number is the success. The error text belongs to the handle and has to
    // be read before mysql_close.
    const bool connected = mysql_real_connect(db, "127.0.0.1", "nobody", "", nullptr, 1, nullptr, 0);
    check(!connected && mysql_errno(db) != 0,
          QStringLiteral("mariadb refused connection: ") + QString::fromUtf8(mysql_error(db)));
    mysql_close(db);

    // libsodium
    unsigned char hash[crypto_generichash_BYTES];
    // sodium_init gives 0 the first time, 1 when already initialised and -1 on failure, so both 0
    // and 1 pass. The hash is computed only after that.
    const bool sodiumOk = sodium_init() >= 0 &&
                          crypto_generichash(hash, sizeof hash,
                                             reinterpret_cast<const unsigned char *>("abc"), 3,
                                             nullptr, 0) == 0;
    check(sodiumOk, QStringLiteral("libsodium ") + QString::fromLatin1(sodium_version_string()));

    // libxlsxwriter, under a Chinese file name (wide names through iowin32).
    const QString xlsx = out.filePath(QStringLiteral("测试-导出.xlsx"));
    // A workbook left by an earlier run must not satisfy the size check below.
    QFile::remove(xlsx);
    lxw_workbook *book = workbook_new(QDir::toNativeSeparators(xlsx).toUtf8().constData());
    lxw_worksheet *sheet = workbook_add_worksheet(book, "断头记录");
    worksheet_write_string(sheet, 0, 0, "机台", nullptr);
    worksheet_write_number(sheet, 0, 1, 12.5, nullptr);
    // workbook_close writes the file and frees the workbook, so the size is asked for only
    // afterwards, and book and sheet must not be used again.
    check(workbook_close(book) == LXW_NO_ERROR && QFile(xlsx).size() > 1000,
          QStringLiteral("xlsxwriter wrote ") + xlsx);

    // QtKeychain (Windows Credential Manager)
    const QString secret = keychainRoundTrip();
    check(secret == QStringLiteral("口令-123"), QStringLiteral("qtkeychain: ") + secret);

    // A Widgets window with a chart and Chinese labels, drawn into PNG and JPEG files.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("断头率统计"));
    auto *series = new QLineSeries;
    series->setName(QStringLiteral("断头率（根/千锭时）"));
    // Gives uneven values without random numbers: day 1 is 37 % 11 + 2 = 6, day 2 is 74 % 11 + 2 =
    // 10, day 3 is 111 % 11 + 2 = 3.
    for (int day = 1; day <= 7; ++day) series->append(day, (day * 37 % 11) + 2);
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("每日断头率"));
    chart->addSeries(series);
    auto *x = new QValueAxis;
    x->setTitleText(QStringLiteral("日期"));
    auto *y = new QValueAxis;
    y->setTitleText(QStringLiteral("断头数"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // A series can be attached only to an axis of its own chart, so addSeries and addAxis come
    // first. The chart owns the series and axes, the view owns the chart and the window owns the
    // view.
    series->attachAxis(x);
    series->attachAxis(y);
    window.setCentralWidget(new QChartView(chart));
    window.resize(640, 420);
    window.show();
    QApplication::processEvents();
    const QImage shot = window.grab().toImage();
    const QString png = out.filePath(QStringLiteral("smoke.png"));
    const QString jpg = out.filePath(QStringLiteral("smoke.jpg"));
    check(shot.save(png) && shot.save(jpg), QStringLiteral("chart window saved: ") + png);
    // A file that cannot be decoded gives a null image of size 0 x 0, which differs from the
    // picture taken.
    check(QImage(jpg).size() == shot.size() && QImage(png).size() == shot.size(),
          QStringLiteral("PNG and JPEG read back"));

    std::printf("%s\n", failures == 0 ? "smoke test passed" : "smoke test FAILED");
    return failures == 0 ? 0 : 1;
}
