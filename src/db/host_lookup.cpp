/*
 * Turns host names into numeric addresses through the system's resolver and holds the replaceable
 * look-up function shared by the whole process. One mutex guards that function, and hostLookup()
 * hands out a copy, so a slow look-up runs outside the lock.
 */
#include "db/host_lookup.h"

#include <mutex>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

namespace tessavo::db {

namespace {

// gai_strerror is gai_strerrorW in a UNICODE Windows build (it would hand a wide text to
// std::runtime_error); the narrow form is the one the message needs.
const char* lookUpErrorText(int error)
{
#ifdef _WIN32
    return gai_strerrorA(error);
#else
    return gai_strerror(error);
#endif
}

std::mutex g_lookupMutex;
HostLookup g_lookup;

}  // namespace

std::string lookUpHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address several times.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found); error != 0)
        throw std::runtime_error(lookUpErrorText(error));
    char numeric[NI_MAXHOST] = {};
    // NI_NUMERICHOST writes the address as digits and asks no name server.
    const int error = getnameinfo(found->ai_addr, static_cast<socklen_t>(found->ai_addrlen),
                                  numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST);
    // Freed before the check, so that the error path releases the list too.
    freeaddrinfo(found);
    if (error != 0)
        throw std::runtime_error(lookUpErrorText(error));
    return numeric;
}

bool isAddressOrLocal(const std::string& host)
{
    if (host.empty() || host == "localhost")
        return true;
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

void setHostLookup(HostLookup lookup)
{
    const std::lock_guard lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

HostLookup hostLookup()
{
    const std::lock_guard lock(g_lookupMutex);
    return g_lookup ? g_lookup : HostLookup(lookUpHost);
}

}  // namespace tessavo::db
