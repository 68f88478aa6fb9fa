#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>

#include "core/private_dir.h"

namespace tessavo {

static QString sanitized(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const ushort u = c.unicode();
        const bool ok =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!ok)
            c = QLatin1Char('_');
    }
    return out;
}

QString SingleInstance::identityFor(const QString& executableFileName)
{
    return sanitized(executableFileName);
}

SingleInstance::SingleInstance(const QString& identity, const QString& folder)
    : m_lockFilePath(QDir(folder).filePath(identity + QStringLiteral(".lock")))
{
#ifdef Q_OS_WIN
    // Pipe names are global: the user's name keeps other users' copies apart.
    m_serverName = QStringLiteral("tessavo-%1-%2").arg(sanitized(systemUserName()), identity);
#else
    // A full path: the socket lies in the private folder, not in the shared /tmp.
    m_serverName = QDir(folder).filePath(identity + QStringLiteral(".sock"));
#endif
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readClient(socket); });
            readClient(socket);
        }
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryServe(const QStringList& arguments)
{
    // The lock file decides who serves; a lock left by a dead process is taken over.
    m_lock = std::make_unique<QLockFile>(m_lockFilePath);
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        QLocalServer::removeServer(m_serverName);  // a socket file left by a crash
        m_server.listen(m_serverName);
        return true;
    }
    m_lock.reset();
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (socket.waitForConnected(2000)) {
        socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\0');
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
    }
    return false;
}

void SingleInstance::readClient(QLocalSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    qsizetype end;
    while ((end = buffer.indexOf('\0')) >= 0) {
        m_messages.append(QString::fromUtf8(buffer.left(end)).split(QLatin1Char('\n')));
        buffer.remove(0, end + 1);
    }
    socket->setProperty("buffer", buffer);
}

QList<QStringList> SingleInstance::takeMessages()
{
    QList<QStringList> out;
    out.swap(m_messages);
    return out;
}

}  // namespace tessavo
