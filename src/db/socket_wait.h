#pragma once

#include <QtGlobal>

namespace tessavo::db {

// What a wait on a socket is for, and what it found ready (bits may be combined).
enum SocketReady : int { SocketReadable = 1, SocketWritable = 2, SocketException = 4 };

// Waits at most timeoutMs for the socket (a file descriptor, or a SOCKET on Windows) to
// become ready for one of `wanted`; returns the ready bits, 0 when the time ran out or
// the wait failed. A failure on the socket (a refused connect among them) is answered as
// ready for whatever was wanted, so that the caller reads the failure itself.
int waitOnSocket(quintptr socket, int wanted, int timeoutMs);

}  // namespace tessavo::db
