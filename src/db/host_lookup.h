#pragma once

#include <functional>
#include <string>

namespace tessavo::db {

// Looks up a host name, the way the system does (the first address, numeric). Throws
// std::runtime_error with the system's reason. Blocks for as long as the name servers take.
std::string lookUpHost(const std::string& host);

// Whether a host needs no look-up: a numeric IPv4 or IPv6 address, or "localhost" (which the
// client library reaches through its local socket, so it must stay a name).
bool isAddressOrLocal(const std::string& host);

// The look-up that connections use (tests put a slow one in its place); nullptr restores
// lookUpHost.
using HostLookup = std::function<std::string(const std::string&)>;
void setHostLookup(HostLookup lookup);
HostLookup hostLookup();

}  // namespace tessavo::db
