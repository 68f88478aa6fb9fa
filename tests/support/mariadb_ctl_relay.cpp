// The server control of the Windows test programs under wine (TESSAVO_TEST_MARIADB_CTL, set
// by scripts/test-windows): `mariadb_ctl_relay COMMAND DIR` hands the request to the relay
// on the Linux side (scripts/lib/mariadb_ctl_relay.py, on the loopback port
// TESSAVO_TEST_CTL_PORT with the token TESSAVO_TEST_CTL_TOKEN), which runs
// scripts/mariadb-server, and ends with its exit code and messages. A Windows process cannot
// run that script itself: wine starts a Linux program without a handle to wait on.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: mariadb_ctl_relay start|stop|restart DIR\n", stderr);
        return 2;
    }
    const auto port = static_cast<quint16>(qEnvironmentVariableIntValue("TESSAVO_TEST_CTL_PORT"));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) {
        std::fprintf(stderr, "mariadb_ctl_relay: no relay on port %u: %s\n", unsigned{port},
                     socket.errorString().toLocal8Bit().constData());
        return 1;
    }
    socket.write(qgetenv("TESSAVO_TEST_CTL_TOKEN") + '\t' + args[1].toUtf8() + '\t' +
                 args[2].toUtf8() + '\n');
    // The reply: the exit code on the first line, then the messages; the relay closes.
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(300000))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype end = reply.indexOf('\n');
    bool ok = false;
    const int code = reply.left(end).toInt(&ok);
    if (end < 0 || !ok) {
        std::fputs("mariadb_ctl_relay: no answer from the relay\n", stderr);
        return 1;
    }
    const QByteArray messages = reply.mid(end + 1);
    std::fwrite(messages.constData(), 1, static_cast<size_t>(messages.size()), stderr);
    return code;
}
