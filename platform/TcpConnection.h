#pragma once
// Thread-safety: one connection belongs to the thread that serves it; handshake, readUntilNul,
// readSomeBefore, requestBegun, requestComplete, write and close are called only there. abort(),
// isOpen(), idleLongerThan() and servedRequest() may be called from any thread; peerAddress() from
// any thread (it never changes).

#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class TlsContext;

// A failure of the listener or of one connection; the message is the text the system shows.
class TcpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One accepted PMS connection, served with blocking reads and writes, either plain or inside
// TLS: the request path above sees the same bytes either way. Messages are framed by a NUL byte
// in both directions. A plain connection is read and written with the system's own calls on its
// descriptor: a socket used only blocking needs nothing of an event loop.
class TcpConnection {
public:
    // With `tls`, handshake() must succeed before anything is read or written. `peer` is the
    // client's end when the caller has looked it up already; otherwise it is looked up here.
    explicit TcpConnection(asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> tls = nullptr,
                           std::optional<asio::ip::tcp::endpoint> peer = std::nullopt);
    // A plain connection on an accepted descriptor, which it then owns; `peer` as accept gave it.
    TcpConnection(int descriptor, const asio::ip::tcp::endpoint& peer);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    bool isTls() const { return m_tls != nullptr; }
    // The server side of the TLS handshake. Throws TcpError with OpenSSL's reason when it fails
    // (no or a wrong client certificate, a peer that does not speak TLS, ...).
    void handshake();

    // The bytes before the next NUL; the NUL is consumed and not returned. Bytes after it stay
    // buffered and begin the next message. Waits without time limit. Throws TcpError
    // "Max line length exceeded." when more than maxBytes arrive before a NUL, and TcpError
    // when the peer closes ("Connection Closed Gracefully.") or the connection fails; the
    // bytes of an unfinished message are then lost.
    std::string readUntilNul(std::size_t maxBytes = 16384);

    // For protocols framed by their own parser (HTTP): up to `size` bytes as soon as any have
    // arrived, waiting at most until `deadline` (none: without time limit). Returns 0 when the
    // deadline passed with nothing received. Throws TcpError like readUntilNul when the peer
    // closes or the connection fails. The idle clock runs from the first call after
    // requestComplete() (or from the accept) until the next requestComplete().
    std::size_t readSomeBefore(char* data, std::size_t size,
                               std::optional<std::chrono::steady_clock::time_point> deadline);
    // The first byte of a request read with readSomeBefore has come: the reader bounds the rest
    // itself, so the idle clock stops until requestComplete().
    void requestBegun() {
        m_reading = true;
        m_waitingSince = 0;
    }
    // The request read with readSomeBefore is whole: handling it does not count as idle.
    void requestComplete() {
        m_reading = false;
        m_servedRequest = true;
        m_waitingSince = 0;
    }

    // Sends all bytes as one write. Throws TcpError on failure.
    void write(std::string_view bytes);

    // Closes the socket (after TLS's close notice); later reads and writes throw. Idempotent.
    void close();
    bool isOpen() const;

    // Shuts the socket down without closing it, so that a read or write blocked on the serving
    // thread returns at once; the serving thread then closes it. Used by the server's stop and
    // its idle timeout.
    void abort();

    // The client as "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6); an IPv4 client on an IPv6
    // listener shows as IPv4. Empty when the peer was already gone at accept.
    const std::string& peerAddress() const { return m_peerAddress; }
    // The same without the port and brackets.
    const std::string& peerHost() const { return m_peerHost; }

    // True while the connection waits for a request (from its accept, or from the end of the
    // last request) and has done so for longer than `limit`. Handling a request does not count.
    bool idleLongerThan(std::chrono::steady_clock::duration limit,
                        std::chrono::steady_clock::time_point now) const;
    // Whether a whole request has been read on it (the idle time before the first may have a
    // limit of its own). Any thread.
    bool servedRequest() const { return m_servedRequest; }

private:
    struct TlsStream;

    void describePeer(const asio::ip::tcp::endpoint& peer);
    // The peer as accept gave it, or else as the socket tells it.
    void describePeer(const asio::ip::tcp::socket& socket,
                      std::optional<asio::ip::tcp::endpoint> peer);
    std::size_t readSome(char* data, std::size_t size, asio::error_code& error);
    // Each platform's own: as readSome, but 0 without an error when nothing arrived before
    // `deadline`.
    std::size_t readSomeUntil(char* data, std::size_t size,
                              std::chrono::steady_clock::time_point deadline,
                              asio::error_code& error);
    void discardUnread();
    void markWaiting();

    // Inside TLS only: the TLS stream reads and writes through it.
    std::optional<asio::ip::tcp::socket> m_socket;
    // The connection's descriptor (m_socket's when there is one); -1 once closed.
    int m_descriptor = -1;
    std::shared_ptr<TlsContext> m_tlsContext;
    std::unique_ptr<TlsStream> m_tls;
    bool m_tlsEstablished = false;
    std::string m_peerHost;
    std::string m_peerAddress;
    mutable std::mutex m_stateMutex; // guards the open/closed state against abort()
    bool m_open = true;
    // Set by abort(): where shutting the socket down does not wake a blocked read (Wine), the
    // read looks at it between short waits.
    std::atomic<bool> m_aborted{false};
    std::string m_pending; // received bytes not yet returned
    // steady_clock ticks since the connection began waiting for a request; 0 while handling.
    std::atomic<std::chrono::steady_clock::rep> m_waitingSince{0};
    bool m_reading = false; // between requestBegun() and requestComplete()
    std::atomic<bool> m_servedRequest{false};
};
