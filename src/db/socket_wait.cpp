#include "db/socket_wait.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace tessavo::db {

int waitOnSocket(quintptr socket, int wanted, int timeoutMs)
{
#ifdef _WIN32
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    if (wanted & SocketReadable)
        entry.events |= POLLRDNORM;
    if (wanted & SocketWritable)
        entry.events |= POLLWRNORM;
    if (WSAPoll(&entry, 1, timeoutMs) <= 0)
        return 0;
    const auto got = entry.revents;
    const short readable = POLLRDNORM | POLLHUP;
#else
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
    const short readable = POLLIN | POLLHUP;
#endif
    int ready = 0;
    if (got & readable)
        ready |= SocketReadable;
    if (got & (POLLOUT | POLLERR))
        ready |= SocketWritable;
    if (got & (POLLERR | POLLNVAL))
        ready |= SocketException;
    // A hang-up or an error is answered to whatever was wanted: the library then reads
    // the failure itself.
    if (got & (POLLHUP | POLLERR))
        ready |= wanted;
    return ready;
}

}  // namespace tessavo::db
