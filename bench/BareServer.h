#pragma once
// Thread-safety: runBareServer is called once, from the main thread of a process of its own.

#include <cstdint>

// The bench's yardstick: what a competent programmer writes in forty lines for the same
// framing, and nothing of ours. Plain POSIX sockets on every IPv4 address, an accept loop, a
// thread per connection that reads until a NUL, sends a fixed answer with its NUL and closes.
// Runs until the process is killed (SIGTERM's default action); returns only when it cannot
// listen.
int runBareServer(uint16_t port);
