#pragma once
// Thread-safety: runEpollServer is called once, from the main thread of a process of its own.

#include <cstdint>

// The bench's second yardstick: the fastest plain design for the same framing, and nothing of
// ours. One event loop per core, each on a listening socket of its own bound to the same port
// with SO_REUSEPORT (so that the kernel spreads the connections over the loops and no loop
// waits for another's accept), non-blocking sockets watched level-triggered with epoll. Each
// connection is read until a NUL, gets the same fixed answer with its NUL as from the bare
// thread-per-connection server, and is closed. Runs until the process is killed (SIGTERM's
// default action); returns only when it cannot listen.
int runEpollServer(uint16_t port);
