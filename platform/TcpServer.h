#pragma once
// Thread-safety: the setters, start, stop and the destructor are called from one controlling
// thread (the main thread); active(), localPort() and spareThreads() from any thread. The execute
// callback runs on the connections' own threads, any number at a time; the notice callback on the
// accepting thread and on connection threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/AddressFilter.h"
#include "platform/TcpConnection.h"

#include <string>

class TlsContext;

// The listener the PMS connects to: IPv4 on every local address unless told one address, a
// thread of its own for each open connection, plain or inside TLS. A thread whose connection
// has ended waits for the next one and serves it, so a new thread is started only when every
// thread is busy; one that waits in vain for a while ends. Every thread is owned and joined: an
// ended thread is joined and forgotten while the server runs, the rest at stop.
class TcpServer {
public:
    using Execute = std::function<void(TcpConnection&)>;

    // What the listener did on its own; each at most once a minute per address (Full: once a
    // minute), so that a scan cannot flood the log.
    enum class Notice {
        Refused,         // a client outside the allow-list, closed before a byte was read
        Full,            // a connection beyond the connection limit, closed at once
        HandshakeFailed, // TLS handshake failed; detail holds the reason
    };
    // `address` is the client's address without the port (IPv4-mapped shown as IPv4).
    using NoticeHandler =
        std::function<void(Notice notice, const std::string& address, const std::string& detail)>;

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

    // Empty: every local IPv4 address. Otherwise one IPv4 or IPv6 address, checked at start().
    void setListenAddress(std::string address);
    // Clients outside it are closed at once, before a byte is read, with a Refused notice.
    void setAllowedClients(AddressFilter filter);
    // At most this many open connections (0 or less: no limit); one more is closed at once.
    void setMaxConnections(int limit);
    // A connection that waits longer than this for a complete request (or its TLS handshake) is
    // closed; zero: no limit.
    void setIdleTimeout(std::chrono::seconds timeout);
    // The same for a connection that has not yet sent a whole request, from its accept (a reader
    // that marks a request begun stops the clock at its first byte); zero: the idle timeout
    // applies from the accept too.
    void setFirstRequestTimeout(std::chrono::seconds timeout);
    // At most this many open connections from one client address (0 or less: no limit); one
    // more is closed at once, with a Full notice.
    void setMaxConnectionsPerClient(int limit);
    // Every connection speaks TLS inside; the handshake runs on the connection's thread.
    void setTls(std::shared_ptr<TlsContext> tls);
    void setNotice(NoticeHandler notice);

    // A thread that has waited this long for a new connection ends (default 30 s), so that an
    // idle server holds few threads; a busier one keeps its threads and reuses them.
    void setSpareThreadTime(std::chrono::milliseconds time);

    // How stop() waits for the connection threads: checking every `step`, at most `limit`.
    void setStopWait(std::chrono::milliseconds step, std::chrono::milliseconds limit);

    // Binds the listen address (the system's largest backlog, so that a burst of connections
    // never waits for SYN retries; address reuse so that a restart right after a stop binds at
    // once) and starts accepting. Does nothing when already active. A taken port throws TcpError
    // "Could not bind socket. Address and port are already in use.", a listen address that is no
    // IP address "Could not bind socket. ..." too.
    void start();

    // Closes the listening socket and every open connection, then waits for the connection
    // threads. Throws TcpError "Terminate Thread Timeout" when some are still running after the
    // wait limit; the server is inactive all the same. Does nothing when not active.
    void stop();

    bool active() const;
    // Threads that wait for a connection now (for tests and diagnostics).
    std::size_t spareThreads() const;
    // The port actually bound while active (useful after setPort(0)); 0 when not active.
    uint16_t localPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
