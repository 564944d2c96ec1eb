#pragma once
// Thread-safety: setPort, setExecute, setStopWait, start, stop and the destructor are called from
// one controlling thread (the main thread); active() and localPort() from any thread. The execute
// callback runs on the connections' own threads, any number at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/TcpConnection.h"

// The listener the PMS connects to: IPv4 on every local address, a thread of its own for each
// connection. Every thread is owned and joined: a finished connection thread is joined and
// forgotten while the server runs, the rest at stop.
class TcpServer {
public:
    using Execute = std::function<void(TcpConnection&)>;

    TcpServer();
    // Stops quietly; waits for every connection thread, however long that takes.
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    // 0 lets the system choose a free port (tests); localPort() then tells which.
    void setPort(uint16_t port);
    uint16_t port() const;

    // Called again and again on a connection's own thread for as long as the connection is
    // open. An exception escaping it closes the connection and ends that thread silently.
    void setExecute(Execute execute);

    // How stop() waits for the connection threads: checking every `step`, at most `limit`.
    void setStopWait(std::chrono::milliseconds step, std::chrono::milliseconds limit);

    // Binds every local IPv4 address (backlog 15, address reuse so that a restart right after a
    // stop binds at once) and starts accepting. Does nothing when already active. A taken port
    // throws TcpError "Could not bind socket. Address and port are already in use.".
    void start();

    // Closes the listening socket and every open connection, then waits for the connection
    // threads. Throws TcpError "Terminate Thread Timeout" when some are still running after the
    // wait limit; the server is inactive all the same. Does nothing when not active.
    void stop();

    bool active() const;
    // The port actually bound while active (useful after setPort(0)); 0 when not active.
    uint16_t localPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
