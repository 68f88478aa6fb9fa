// A small program around SingleInstance for the two-process tests:
//   probe NAME [ARGS...]   serves as NAME (in the private run-time folder, or in the
//                          folder TESSAVO_PROBE_FOLDER) and prints "serving", then prints every
//                          command line it receives; or, when NAME is served already,
//                          hands over ARGS, prints "handed over" and ends with 0.
//   A serving probe that receives "--block FILE" prints "blocked" and lets its event loop
//   stand still until FILE exists (a busy copy). One that receives "--end" (after the
//   block, when both come) stops serving, prints "ending" and ends 2 s later (a copy that
//   is shutting down). With "--deaf" among its own ARGS it takes no
//   messages and stops serving after 1.5 s (a copy whose window closed before it served
//   the messages that had come in). One that receives "--upgrade STAMP MS" announces an
//   upgrade to the build STAMP that runs out after MS milliseconds, then ends as with
//   "--end". TESSAVO_PROBE_STAMP is the probe's own build stamp; a start kept for an
//   upgrade prints "deferred" and ends with 0.
#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "app/single_instance.h"
#include "core/private_dir.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    const QString folder = qEnvironmentVariableIsSet("TESSAVO_PROBE_FOLDER")
                               ? qEnvironmentVariable("TESSAVO_PROBE_FOLDER")
                               : tessavo::privateRuntimeFolder();
    tessavo::SingleInstance instance(args[1], folder);
    instance.setBuildStamp(qEnvironmentVariable("TESSAVO_PROBE_STAMP"));
    if (!instance.tryServe(args)) {
        std::printf(instance.deferred() ? "deferred\n" : "handed over\n");
        return 0;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    const auto end = [&instance] {
        instance.stopServing();
        std::printf("ending\n");
        std::fflush(stdout);
        QTimer::singleShot(2000, qApp, &QCoreApplication::quit);
    };
    if (args.contains(QStringLiteral("--deaf"))) {
        QTimer::singleShot(1500, qApp, end);
        return app.exec();
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (const QStringList& message : instance.takeMessages()) {
            std::printf("received %s\n",
                        message.mid(2).join(QLatin1Char(' ')).toUtf8().constData());
            std::fflush(stdout);
            if (const qsizetype block = message.indexOf(QStringLiteral("--block"));
                block >= 0 && block + 1 < message.size()) {
                std::printf("blocked\n");
                std::fflush(stdout);
                while (!QFile::exists(message[block + 1]))
                    QThread::msleep(10);
            }
            if (const qsizetype upgrade = message.indexOf(QStringLiteral("--upgrade"));
                upgrade >= 0 && upgrade + 2 < message.size()) {
                instance.announceUpgrade(message[upgrade + 1],
                                         std::chrono::milliseconds(message[upgrade + 2].toInt()));
                poll.stop();
                end();
                break;
            }
            if (message.contains(QStringLiteral("--end"))) {
                poll.stop();
                end();
                break;
            }
        }
    });
    poll.start(50);
    return app.exec();
}
