#pragma once
// Thread-safety: one connection belongs to the thread that serves it; readUntilNul, write and
// close are called only there. abort() and isOpen() may be called from any thread.

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

// A failure of the listener or of one connection; the message is the text the system shows.
class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One accepted PMS connection, served with blocking reads and writes. Messages are framed by a
// NUL byte in both directions.
class TcpConnection {
public:
    explicit TcpConnection(asio::ip::tcp::socket socket);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // The bytes before the next NUL; the NUL is consumed and not returned. Bytes after it stay
    // buffered and begin the next message. Waits without time limit. Throws TcpError
    // "Max line length exceeded." when more than maxBytes arrive before a NUL, and TcpError
    // when the peer closes ("Connection Closed Gracefully.") or the connection fails; the
    // bytes of an unfinished message are then lost.
    std::string readUntilNul(std::size_t maxBytes = 16384);

    // Sends all bytes as one write. Throws TcpError on failure.
    void write(std::string_view bytes);

    // Closes the socket; later reads and writes throw. Idempotent.
    void close();
    bool isOpen() const;

    // Shuts the socket down without closing it, so that a read or write blocked on the serving
    // thread returns at once; the serving thread then closes it. Used by the server's stop.
    void abort();

private:
    void discardUnread();

    asio::ip::tcp::socket m_socket;
    mutable std::mutex m_stateMutex; // guards the open/closed state against abort()
    bool m_open = true;
    std::string m_pending; // received bytes not yet returned
};
