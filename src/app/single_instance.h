#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <memory>

namespace tessavo {

// One serving copy per user and executable file name. A second copy hands its
// command line to the serving one and ends; a copy that crashed leaves nothing
// behind that blocks the next start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The executable's file name with every other ASCII character than a letter, digit or
    // "_" replaced by "_", and every other character written as "~" and the hexadecimal
    // digits of its UTF-8 bytes, so that names differing only there stay apart.
    static QString identityFor(const QString& executableFileName);
    // The name of the serving copy's local server on Windows, where such names are
    // global: the user's key (the account's SID) keeps the copies of users apart, also of
    // accounts whose names differ only in Chinese characters.
    static QString pipeNameFor(const QString& userKey, const QString& identity);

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
    //
    // While an upgrade is announced (announceUpgrade) and has not run out, a start of
    // another build than the announced one does not serve: its command line is kept for the
    // upgraded program and tryServe returns false at once (deferred() tells), so that no
    // start holds the executable that the replacer is about to replace. The start of the
    // announced build, a start with --upgrade-failed, or any start after the time ran out
    // ends the announcement and receives the kept command lines as messages.
    bool tryServe(const QStringList& arguments);
    // True when the last tryServe kept its command line for an upgrade in progress.
    bool deferred() const { return m_deferred; }
    // The build stamp of this copy's executable (compared with an announced upgrade's).
    void setBuildStamp(const QString& stamp) { m_buildStamp = stamp; }
    // This copy ends for an upgrade to the build NEWSTAMP, which the replacer starts
    // within WITHIN. Written beside the lock; throws Error when it cannot be.
    void announceUpgrade(const QString& newStamp, std::chrono::milliseconds within);
    // The upgrade does not take place after all (the replacer did not start).
    void withdrawUpgrade();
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
    // With the lock held: true when this start is kept for an announced upgrade; otherwise
    // ends an announcement and takes the command lines kept for it.
    bool deferToUpgrade(const QStringList& arguments);
    void listen();
    QString upgradeFilePath() const;
    QString deferredFilePath() const;

    QString m_serverName;
    QString m_lockFilePath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QList<QStringList> m_messages;
    QString m_buildStamp;
    int m_answerWaitMs = 10000;
    bool m_deferred = false;
};

}  // namespace tessavo
