#include "app/single_instance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <algorithm>

#include "core/app_logger.h"
#include "core/error.h"
#include "core/private_dir.h"

namespace tessavo {

// ASCII letters, digits and "_" as they are, other ASCII characters as "_" (as always), and
// every other character as "~" with the hexadecimal digits of its UTF-8 bytes: two names
// that differ only in Chinese characters stay two names.
static QString sanitized(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
            out += c;
        else if (u < 0x80)
            out += QLatin1Char('_');
        else
            out += QLatin1Char('~') + QString::fromLatin1(QString(c).toUtf8().toHex());
    }
    return out;
}

// The serving copy's answer to a command line it has read: the starting copy may end.
constexpr char kHandedOver = '\x06';

// Lock files that a SingleInstance of this process holds now.
static QSet<QString>& locksHeldHere()
{
    static QSet<QString> held;
    return held;
}

// An upgrade's announcement: the time it runs out (ms since the epoch) and the new build's
// stamp, one per line. The command lines kept for it: each ended by a NUL, as sent.
static const QString kUpgradeSuffix = QStringLiteral(".upgrade");
static const QString kDeferredSuffix = QStringLiteral(".deferred");

QString SingleInstance::identityFor(const QString& executableFileName)
{
    return sanitized(executableFileName);
}

QString SingleInstance::pipeNameFor(const QString& userKey, const QString& identity)
{
    return QStringLiteral("tessavo-%1-%2").arg(sanitized(userKey), identity);
}

SingleInstance::SingleInstance(const QString& identity, const QString& folder)
    : m_lockFilePath(QDir(folder).filePath(identity + QStringLiteral(".lock")))
{
#ifdef Q_OS_WIN
    // Pipe names are global: the user's SID keeps other users' copies apart.
    m_serverName = pipeNameFor(currentUserKey(), identity);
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

SingleInstance::~SingleInstance()
{
    if (m_lock)
        locksHeldHere().remove(m_lockFilePath);
}

bool SingleInstance::tryServe(const QStringList& arguments)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // The lock file decides who serves; a lock left by a dead process is taken over.
        m_lock = std::make_unique<QLockFile>(m_lockFilePath);
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0) && lockNamesThisProcess()) {
            QFile::remove(m_lockFilePath);
            m_lock->tryLock(0);
        }
        if (m_lock->isLocked()) {
            locksHeldHere().insert(m_lockFilePath);
            if (deferToUpgrade(arguments)) {
                m_lock->unlock();
                m_lock.reset();
                locksHeldHere().remove(m_lockFilePath);
                m_deferred = true;
                return false;
            }
            listen();
            return true;
        }
        m_lock.reset();
        if (handOver(arguments, waited))
            return false;
        // No socket or no answer while the lock is held: the serving copy is ending (its
        // lock goes next), or starting.
        if (waited.elapsed() >= m_answerWaitMs)
            throw Error(
                QStringLiteral(
                    "程序已经在运行，但没有响应。请结束正在运行的程序（锁文件 %1）后再启动。")
                    .arg(QDir::toNativeSeparators(m_lockFilePath)));
        QThread::msleep(100);
    }
}

void SingleInstance::listen()
{
    QLocalServer::removeServer(m_serverName);  // a socket file left by a crash
    if (m_server.listen(m_serverName))
        return;
    // Taken between the removal and the listen, or refused: once more, then this copy
    // runs without receiving starts, and says so in its log (a later start then reports
    // that this copy does not answer, with the lock file's name).
    const QString first = m_server.errorString();
    QThread::msleep(100);
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName))
        AppLog().Info(QStringLiteral("无法接收程序的再次启动（%1）：%2；%3")
                          .arg(m_serverName, first, m_server.errorString()));
}

QString SingleInstance::upgradeFilePath() const
{
    return m_lockFilePath.chopped(5) + kUpgradeSuffix;  // beside NAME.lock
}

QString SingleInstance::deferredFilePath() const
{
    return m_lockFilePath.chopped(5) + kDeferredSuffix;
}

void SingleInstance::announceUpgrade(const QString& newStamp, std::chrono::milliseconds within)
{
    QSaveFile file(upgradeFilePath());
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + within.count();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray::number(until) + '\n' + newStamp.toUtf8() + '\n') < 0 ||
        !file.commit())
        throw Error(QStringLiteral("无法写入升级标记 %1：%2")
                        .arg(QDir::toNativeSeparators(upgradeFilePath()), file.errorString()));
}

void SingleInstance::withdrawUpgrade()
{
    QFile::remove(upgradeFilePath());
}

bool SingleInstance::deferToUpgrade(const QStringList& arguments)
{
    QFile announcement(upgradeFilePath());
    if (!announcement.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = announcement.readAll().split('\n');
    announcement.close();
    const qint64 until = lines.value(0).toLongLong();
    const QString newStamp = QString::fromUtf8(lines.value(1));
    const bool running = QDateTime::currentMSecsSinceEpoch() < until;
    const bool upgraded = !m_buildStamp.isEmpty() && m_buildStamp == newStamp;
    const bool failed = arguments.contains(QStringLiteral("--upgrade-failed"));
    QFile kept(deferredFilePath());
    if (running && !upgraded && !failed) {
        if (kept.open(QIODevice::Append) &&
            kept.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\0') >= 0 && kept.flush())
            return true;
        // Not kept: this start serves rather than vanish.
    }
    // The upgraded program, the old one told that the upgrade failed, or a start after the
    // time ran out: the announcement ends here and the starts kept for it are this copy's.
    if (kept.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : kept.readAll().split('\0'))
            if (!line.isEmpty())
                m_messages.append(QString::fromUtf8(line).split(QLatin1Char('\n')));
        kept.close();
    }
    QFile::remove(deferredFilePath());
    QFile::remove(upgradeFilePath());
    return false;
}

bool SingleInstance::handOver(const QStringList& arguments, const QElapsedTimer& waited) const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\0');
    if (!socket.waitForBytesWritten(2000))
        return false;
    // Written is not yet read: a copy that ends now closes its server with this start still
    // in the queue. Only its answer tells that it took the command line; a busy copy
    // answers when its event loop runs again.
    while (socket.bytesAvailable() == 0) {
        const qint64 left = m_answerWaitMs - waited.elapsed();
        if (left <= 0 || socket.state() != QLocalSocket::ConnectedState)
            return false;
        socket.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 1000)));
    }
    char answer = 0;
    const bool taken = socket.getChar(&answer) && answer == kHandedOver;
    socket.disconnectFromServer();
    return taken;
}

bool SingleInstance::lockNamesThisProcess() const
{
    if (locksHeldHere().contains(m_lockFilePath))
        return false;  // held by another object of this very process: not a leftover
    qint64 pid = 0;
    QString host;
    QString application;
    QLockFile probe(m_lockFilePath);
    return probe.getLockInfo(&pid, &host, &application) &&
           pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName();
}

void SingleInstance::stopServing()
{
    if (!m_lock)
        return;
    // Starts whose command line was not read and answered yet get no answer: closed
    // unanswered (also those still queued in the system, which the close drops), they
    // serve by themselves once the lock below is free.
    while (QLocalSocket* socket = m_server.nextPendingConnection())
        socket->abort();
    // Accepted sockets are the server's children until they are deleted.
    for (QLocalSocket* socket : m_server.findChildren<QLocalSocket*>())
        socket->abort();
    m_server.close();
    // Command lines answered but not yet taken: this copy will not act on them.
    for (const QStringList& message : takeMessages())
        if (!message.isEmpty())
            QProcess::startDetached(QCoreApplication::applicationFilePath(), message.mid(1));
    m_lock->unlock();
    m_lock.reset();
    locksHeldHere().remove(m_lockFilePath);
}

void SingleInstance::readClient(QLocalSocket* socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    qsizetype end;
    while ((end = buffer.indexOf('\0')) >= 0) {
        m_messages.append(QString::fromUtf8(buffer.left(end)).split(QLatin1Char('\n')));
        buffer.remove(0, end + 1);
        // Taken: the starting copy may end now.
        socket->putChar(kHandedOver);
        socket->flush();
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
