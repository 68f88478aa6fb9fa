// The end of a run (app/run_end.h) in a process of its own, as the program ends: the
// locks that let the next copy start and an upgrade go on are let go first, and a
// background thread that does not end on the cancel does not keep the process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/single_instance.h"

namespace {

QStringList linesOf(const QByteArray& output)
{
    return QString::fromUtf8(output)
        .remove(QLatin1Char('\r'))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

TEST(RunEnd, TheLocksGoFirstAndAThreadThatIgnoresTheCancelDoesNotKeepTheProcess)
{
    struct Case {
        const char* what;
        bool stuck;
        QStringList lines;
    };
    const Case cases[] = {
        {"every thread ends on the cancel",
         false,
         {QStringLiteral("running"), QStringLiteral("files finished"),
          QStringLiteral("ended normally")}},
        {"a thread ignores the cancel",
         true,
         {QStringLiteral("running"), QStringLiteral("files finished"),
          QStringLiteral("locks released")}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString name =
            QStringLiteral("run_end_%1_%2").arg(QCoreApplication::applicationPid()).arg(++number);
        QProcess probe;
        QStringList args{name, folder.path(), QStringLiteral("3")};
        if (c.stuck)
            args << QStringLiteral("--stuck");
        probe.start(QStringLiteral(TESSAVO_RUN_END_PROBE), args);
        ASSERT_TRUE(probe.waitForStarted(10000));
        QByteArray output;
        while (!output.contains('\n') && probe.waitForReadyRead(30000))
            output += probe.readAllStandardOutput();
        output.replace("\r\n", "\n");  // a Windows console's text mode
        ASSERT_TRUE(output.startsWith("running\n")) << output.toStdString();
        // Its event loop ends at once: the process with it, whatever its threads do.
        QElapsedTimer ending;
        ending.start();
        const bool ended = probe.waitForFinished(10000);
        const qint64 took = ending.elapsed();
        if (!ended) {
            probe.kill();
            probe.waitForFinished();
        }
        output += probe.readAllStandardOutput();
        ASSERT_TRUE(ended) << "the process waited for its thread: " << output.toStdString();
        EXPECT_LT(took, 2000) << "the end waited longer than its bound";
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 3);
        EXPECT_EQ(linesOf(output), c.lines);
        // The single-instance lock was let go, not left behind for the next start to clear.
        tessavo::SingleInstance next(name, folder.path());
        EXPECT_FALSE(QFile::exists(next.lockFilePath()));
        EXPECT_TRUE(next.tryServe({}));
        next.stopServing();
    }
}
