#pragma once

// A TCP proxy on loopback between a client and the test server that passes everything on
// until a connection has brought its client a given number of bytes from the server; from
// then on that connection stands still (nothing more goes either way, the sockets stay
// open), as a server that stalls in the middle of an answer. Other connections go on.
// BSD sockets or Winsock, one thread; bytes are passed on without reading the protocol.

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <list>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "support/commit_cutting_proxy.h"  // proxysocket

namespace tessavo::testsupport {

class StallingProxy {
public:
    StallingProxy(quint16 serverPort, qint64 bytesBeforeStall)
        : m_serverPort(serverPort), m_budget(bytesBeforeStall)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = proxysocket::loopback(0);
        if (m_listen == proxysocket::kNone ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 16) != 0)
            throw std::runtime_error("the proxy cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~StallingProxy()
    {
        m_stop = true;
        m_thread.join();
        for (Link& l : m_links)
            closeLink(l);
        proxysocket::closeSocket(m_listen);
    }
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    // The login of the server, through the proxy.
    db::ServerLogin login(db::ServerLogin server) const
    {
        server.host = QStringLiteral("127.0.0.1");
        server.port = m_port;
        return server;
    }
    // Connections that stand still now.
    int stalled() const { return m_stalled; }

private:
    struct Link {
        proxysocket::Socket client = proxysocket::kNone;
        proxysocket::Socket server = proxysocket::kNone;
        qint64 budget = 0;  // bytes from the server still passed on
    };

    void closeLink(Link& l)
    {
        if (l.budget <= 0)
            --m_stalled;
        for (proxysocket::Socket* s : {&l.client, &l.server})
            if (*s != proxysocket::kNone)
                proxysocket::closeSocket(*s);
        l.client = l.server = proxysocket::kNone;
    }

    // Passes on what the client sent; on a link that stands still it is dropped, and only
    // the client's close is noticed. False when the link is to be closed.
    bool fromClient(Link& l)
    {
        char buf[16384];
        const auto n = ::recv(l.client, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        return l.budget <= 0 || proxysocket::sendAll(l.server, buf, static_cast<size_t>(n));
    }
    bool fromServer(Link& l)
    {
        char buf[16384];
        const auto wanted = static_cast<int>(std::min<qint64>(sizeof buf, l.budget));
        const auto n = ::recv(l.server, buf, wanted, 0);
        if (n <= 0 || !proxysocket::sendAll(l.client, buf, static_cast<size_t>(n)))
            return false;
        l.budget -= n;
        if (l.budget <= 0)
            ++m_stalled;
        return true;
    }

    void run()
    {
        while (!m_stop) {
            // Per link its client's entry, then its server's while it is read from.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const Link& l : m_links) {
                fds.push_back({l.client, POLLIN, 0});
                if (l.budget > 0)
                    fds.push_back({l.server, POLLIN, 0});
            }
            if (proxysocket::pollSockets(fds.data(), fds.size(), 50) <= 0)
                continue;
            size_t i = 1;
            for (auto it = m_links.begin(); it != m_links.end();) {
                Link& l = *it;
                const bool reading = l.budget > 0;
                bool keep = true;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                    keep = fromClient(l);
                if (keep && reading && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                    keep = fromServer(l);
                i += reading ? 2 : 1;
                if (keep) {
                    ++it;
                } else {
                    closeLink(l);
                    it = m_links.erase(it);
                }
            }
            // New links only after the others: they have no place in fds yet.
            if (fds[0].revents & POLLIN) {
                const proxysocket::Socket client = ::accept(m_listen, nullptr, nullptr);
                if (client == proxysocket::kNone)
                    continue;
                Link l;
                l.client = client;
                l.budget = m_budget;
                l.server = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = proxysocket::loopback(m_serverPort);
                if (::connect(l.server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    l.budget = 1;  // closed without ever standing still
                    closeLink(l);
                } else {
                    m_links.push_back(l);
                }
            }
        }
    }

    proxysocket::User m_socketUser;  // first member: outlives the sockets
    quint16 m_serverPort;
    qint64 m_budget;
    quint16 m_port = 0;
    proxysocket::Socket m_listen = proxysocket::kNone;
    std::list<Link> m_links;  // used by the proxy's thread only
    std::atomic<int> m_stalled{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tessavo::testsupport
