#include "db/socket_wait.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace tessavo::db {

#ifdef _WIN32

// select(), not WSAPoll(): before Windows 10 version 2004 WSAPoll never reports a failed
// non-blocking connect, which select() shows in the exception set.
int waitOnSocket(quintptr socket, int wanted, int timeoutMs)
{
    const auto s = static_cast<SOCKET>(socket);
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (wanted & SocketReadable)
        FD_SET(s, &readable);
    if (wanted & SocketWritable)
        FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit) <= 0)
        return 0;
    int ready = 0;
    if (FD_ISSET(s, &readable))
        ready |= SocketReadable;
    if (FD_ISSET(s, &writable))
        ready |= SocketWritable;
    if (FD_ISSET(s, &failed))
        ready |= SocketException | wanted;
    return ready;
}

#else

int waitOnSocket(quintptr socket, int wanted, int timeoutMs)
{
    pollfd entry{};
    entry.fd = static_cast<int>(socket);
    if (wanted & SocketReadable)
        entry.events |= POLLIN;
    if (wanted & SocketWritable)
        entry.events |= POLLOUT;
    if (wanted & SocketException)
        entry.events |= POLLPRI;
    if (poll(&entry, 1, timeoutMs) <= 0)
        return 0;
    const auto got = entry.revents;
    int ready = 0;
    if (got & (POLLIN | POLLHUP))
        ready |= SocketReadable;
    if (got & (POLLOUT | POLLERR))
        ready |= SocketWritable;
    if (got & (POLLPRI | POLLERR | POLLNVAL))
        ready |= SocketException;
    // A hang-up or an error is answered to whatever was wanted: the library then reads
    // the failure itself.
    if (got & (POLLHUP | POLLERR))
        ready |= wanted;
    return ready;
}

#endif

}  // namespace tessavo::db
