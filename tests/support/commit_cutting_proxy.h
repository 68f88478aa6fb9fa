#pragma once

// A TCP proxy on loopback between the program's connections and the test server that can
// cut a connection at its next COMMIT: after the server has answered it (the commit was
// carried out, the answer never reaches the client) or before the COMMIT reaches the
// server (it is never carried out). Either way the client sees its session lost right
// after sending the COMMIT. BSD sockets or Winsock, one thread; the protocol is read only
// as far as the packet framing (no TLS, no compression: the test server offers neither).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QtGlobal>
#include <atomic>
#include <cctype>
#include <chrono>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessavo::testsupport {

namespace proxysocket {
#ifdef _WIN32
using Socket = SOCKET;
const Socket kNone = INVALID_SOCKET;
constexpr int kSendFlags = 0;
inline void closeSocket(Socket s)
{
    ::closesocket(s);
}
inline int pollSockets(pollfd* fds, size_t n, int ms)
{
    return ::WSAPoll(fds, static_cast<ULONG>(n), ms);
}
// Winsock counts its users: the proxy is one of them for its lifetime.
struct User {
    User()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~User() { ::WSACleanup(); }
};
#else
using Socket = int;
constexpr Socket kNone = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
inline void closeSocket(Socket s)
{
    ::close(s);
}
inline int pollSockets(pollfd* fds, size_t n, int ms)
{
    return ::poll(fds, n, ms);
}
struct User {};
#endif
// A loopback address of the port.
inline sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
// Sends all of data; false when the link broke.
inline bool sendAll(Socket fd, const char* data, size_t size)
{
    while (size > 0) {
        const auto n = ::send(fd, data, static_cast<int>(size), kSendFlags);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace proxysocket

class CommitCuttingProxy {
public:
    // AfterAnswer: the COMMIT reaches the server, its answer does not reach the client.
    // BeforeArrival: the COMMIT never reaches the server. Late: the client's link is cut
    // at the COMMIT, and the COMMIT reaches the server a second later on the server's link,
    // which stays open meanwhile (a client that lost its connection while its server
    // goes on).
    enum class Cut { None, AfterAnswer, BeforeArrival, Late };

    explicit CommitCuttingProxy(quint16 serverPort) : m_serverPort(serverPort)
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
    ~CommitCuttingProxy()
    {
        m_stop = true;
        m_thread.join();
        for (Link& l : m_links)
            closeLink(l);
        for (LateCommit& late : m_late)
            proxysocket::closeSocket(late.server);
        proxysocket::closeSocket(m_listen);
    }
    CommitCuttingProxy(const CommitCuttingProxy&) = delete;
    CommitCuttingProxy& operator=(const CommitCuttingProxy&) = delete;

    quint16 port() const { return m_port; }
    // The next COMMIT that any client sends is cut so.
    void cutNextCommit(Cut how)
    {
        m_cuts = 0;
        m_cut = how;
    }
    // How many cuts happened since the last cutNextCommit().
    int cuts() const { return m_cuts; }
    // While refusing, a new connection is closed as soon as it is accepted (the server
    // seems away).
    void setRefusing(bool refusing) { m_refusing = refusing; }
    // While stalled, nothing goes through in either direction and new connections wait
    // (a server paused by kill -STOP); afterwards everything goes on.
    void setStalled(bool stalled) { m_stalled = stalled; }
    // How long a Late cut holds the COMMIT back.
    static constexpr std::chrono::milliseconds kLateDelay{1000};

private:
    struct Link {
        proxysocket::Socket client = proxysocket::kNone;
        proxysocket::Socket server = proxysocket::kNone;
        std::string fromClient;  // bytes not yet forwarded, up to a whole packet
    };

    static void closeLink(Link& l)
    {
        if (l.client != proxysocket::kNone)
            proxysocket::closeSocket(l.client);
        if (l.server != proxysocket::kNone)
            proxysocket::closeSocket(l.server);
        l.client = l.server = proxysocket::kNone;
    }
    static bool isCommit(const std::string& packet)
    {
        // COM_QUERY (3) with the text COMMIT.
        if (packet.size() != 4 + 7 || packet[4] != 3)
            return false;
        std::string text = packet.substr(5);
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text == "COMMIT";
    }
    // Reads from the server until one whole packet (the COMMIT's answer) has arrived.
    static void awaitAnswer(proxysocket::Socket server)
    {
        std::string in;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (in.size() >= 4) {
                const size_t len = static_cast<unsigned char>(in[0]) |
                                   static_cast<unsigned char>(in[1]) << 8 |
                                   static_cast<unsigned char>(in[2]) << 16;
                if (in.size() >= 4 + len)
                    return;
            }
            pollfd p{server, POLLIN, 0};
            if (proxysocket::pollSockets(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            const auto n = ::recv(server, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
    }

    // Forwards the client's whole packets; false when the link is to be closed.
    bool forwardFromClient(Link& l)
    {
        while (l.fromClient.size() >= 4) {
            const size_t len = static_cast<unsigned char>(l.fromClient[0]) |
                               static_cast<unsigned char>(l.fromClient[1]) << 8 |
                               static_cast<unsigned char>(l.fromClient[2]) << 16;
            if (l.fromClient.size() < 4 + len)
                return true;
            const std::string packet = l.fromClient.substr(0, 4 + len);
            l.fromClient.erase(0, 4 + len);
            const Cut cut = m_cut;
            if (cut != Cut::None && isCommit(packet)) {
                m_cut = Cut::None;
                if (cut == Cut::Late) {
                    // The server's end stays open until the COMMIT has gone out.
                    m_late.push_back(
                        {l.server, packet, std::chrono::steady_clock::now() + kLateDelay});
                    l.server = proxysocket::kNone;
                } else if (cut == Cut::AfterAnswer) {
                    proxysocket::sendAll(l.server, packet.data(), packet.size());
                    awaitAnswer(l.server);
                }
                ++m_cuts;
                return false;
            }
            if (!proxysocket::sendAll(l.server, packet.data(), packet.size()))
                return false;
        }
        return true;
    }

    // Sends the COMMITs that a Late cut held back once they are due.
    void sendLateCommits()
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_late.begin(); it != m_late.end();) {
            if (it->due > now) {
                ++it;
                continue;
            }
            proxysocket::sendAll(it->server, it->packet.data(), it->packet.size());
            awaitAnswer(it->server);
            proxysocket::closeSocket(it->server);
            it = m_late.erase(it);
        }
    }

    void run()
    {
        while (!m_stop) {
            sendLateCommits();
            if (m_stalled) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const Link& l : m_links) {
                fds.push_back({l.client, POLLIN, 0});
                fds.push_back({l.server, POLLIN, 0});
            }
            if (proxysocket::pollSockets(fds.data(), fds.size(), 50) <= 0)
                continue;
            size_t i = 1;
            for (auto it = m_links.begin(); it != m_links.end(); i += 2) {
                Link& l = *it;
                bool keep = true;
                char buf[16384];
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const auto n = ::recv(l.client, buf, sizeof buf, 0);
                    if (n <= 0) {
                        keep = false;
                    } else {
                        l.fromClient.append(buf, static_cast<size_t>(n));
                        keep = forwardFromClient(l);
                    }
                }
                if (keep && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    const auto n = ::recv(l.server, buf, sizeof buf, 0);
                    keep = n > 0 && proxysocket::sendAll(l.client, buf, static_cast<size_t>(n));
                }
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
                if (client != proxysocket::kNone && m_refusing) {
                    proxysocket::closeSocket(client);
                } else if (client != proxysocket::kNone) {
                    Link l;
                    l.client = client;
                    l.server = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a = proxysocket::loopback(m_serverPort);
                    if (::connect(l.server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                        closeLink(l);
                    else
                        m_links.push_back(l);
                }
            }
        }
    }

    proxysocket::User m_socketUser;  // first member: outlives the sockets
    quint16 m_serverPort;
    quint16 m_port = 0;
    proxysocket::Socket m_listen = proxysocket::kNone;
    std::list<Link> m_links;  // used by the proxy's thread only
    struct LateCommit {
        proxysocket::Socket server;
        std::string packet;
        std::chrono::steady_clock::time_point due;
    };
    std::list<LateCommit> m_late;  // the proxy's thread only
    std::atomic<Cut> m_cut{Cut::None};
    std::atomic<int> m_cuts{0};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tessavo::testsupport
