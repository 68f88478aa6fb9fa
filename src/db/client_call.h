#pragma once

// The data layer's own: how a call of the client library waits on the network.
#include <mysql.h>

#include "db/connection.h"

namespace tessavo::db {

inline st_mysql* clientOf(MYSQL* mysql)
{
    return mysql;
}
inline st_mysql* clientOf(MYSQL_STMT* stmt)
{
    return stmt->mysql;
}

// Runs one call of the client library in its non-blocking form (name_start, then name_cont
// until it is done) on this thread. Every wait it needs is the connection's own
// (Connection::waitForClient), so that interrupt() from another thread ends the wait
// without touching the socket: the library fails the call here, and closes its socket here.
template <typename Result, typename Handle, typename... Parameters, typename... Values>
Result runClientCall(Connection& connection, int (*start)(Result*, Handle*, Parameters...),
                     int (*resume)(Result*, Handle*, int), Handle* handle, Values... values)
{
    Result result{};
    int status = start(&result, handle, values...);
    while (status != 0)
        status = resume(&result, handle, connection.waitForClient(clientOf(handle), status));
    return result;
}

// The same for a call without a result (mysql_close).
template <typename Handle>
void runClientCall(Connection& connection, int (*start)(Handle*), int (*resume)(Handle*, int),
                   Handle* handle)
{
    int status = start(handle);
    while (status != 0)
        status = resume(handle, connection.waitForClient(clientOf(handle), status));
}

}  // namespace tessavo::db
