#pragma once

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

    // True when this copy now serves; false when another copy serves, in which case
    // the arguments have been handed to it (if it answered).
    bool tryServe(const QStringList& arguments);

    // Messages received since the last call, each a command line.
    QList<QStringList> takeMessages();

    const QString& serverName() const { return m_serverName; }
    // The file whose lock makes a copy the serving one.
    const QString& lockFilePath() const { return m_lockFilePath; }

private:
    void readClient(QLocalSocket* socket);

    QString m_serverName;
    QString m_lockFilePath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QList<QStringList> m_messages;
};

}  // namespace tessavo
