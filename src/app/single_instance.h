#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

namespace tessavo {

// One serving copy per user and executable file name. A second copy hands its
// command line to the serving one and ends; a copy that crashed leaves nothing
// behind that blocks the next start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The executable's file name with every character other than an ASCII letter,
    // digit or "_" replaced by "_".
    static QString identityFor(const QString& executableFileName);

    // identity: as identityFor; folder: a private folder of the user (privateRuntimeFolder),
    // which holds the lock and the socket, so that other users' copies neither count nor
    // can take the names.
    SingleInstance(const QString& identity, const QString& folder);
    ~SingleInstance() override;

    // True when this copy now serves; false when another copy serves and has taken the
    // arguments (it answered: written into its socket is not enough, a copy that ends
    // drops what it has not read). While the serving copy is ending (it has let go of its
    // socket, or closed it without answering, but not yet let go of its lock) the attempt
    // is repeated until it is gone. A lock that names this very process (a process id
    // used again, as wine does) is taken over. Throws Error when a copy holds the lock and
    // has not answered within the wait: a start never ends silently without reaching a
    // copy.
    bool tryServe(const QStringList& arguments);
    // How long tryServe waits for a copy that holds the lock to answer (tests shorten it).
    void setAnswerWaitMs(int ms) { m_answerWaitMs = ms; }

    // The copy is ending: no further start is handed to it. Starts whose command line it
    // has not answered yet are closed unanswered (they serve by themselves once the lock
    // is free); command lines answered and not yet taken are started again as programs of
    // their own, so that no start vanishes with this copy. Then the lock is released.
    void stopServing();

    // Messages received since the last call, each a command line.
    QList<QStringList> takeMessages();

    const QString& serverName() const { return m_serverName; }
    // The file whose lock makes a copy the serving one.
    const QString& lockFilePath() const { return m_lockFilePath; }

private:
    // Sends the command line to the serving copy; true once it has answered.
    bool handOver(const QStringList& arguments, const QElapsedTimer& waited) const;
    void readClient(QLocalSocket* socket);
    // The lock file names this process: left by an earlier process with the same id.
    bool lockNamesThisProcess() const;

    QString m_serverName;
    QString m_lockFilePath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QList<QStringList> m_messages;
    int m_answerWaitMs = 10000;
};

}  // namespace tessavo
