#pragma once

#include <QTcpServer>

#include "db/connection.h"

namespace tessavo::testsupport {

// A server on loopback that accepts connections and never says a word: the kernel
// completes every connect into the listen queue, and nothing ever reads or answers.
// A client waits there as it would on a stalled database server.
class SilentServer {
public:
    SilentServer() { m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    db::ServerLogin login() const
    {
        return {QStringLiteral("127.0.0.1"), port(), QStringLiteral("nobody"), QString()};
    }

private:
    QTcpServer m_server;
};

}  // namespace tessavo::testsupport
