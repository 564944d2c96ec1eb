#pragma once
// Thread-safety: one thread at a time, the one that runs the socket's io_context.

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class TlsContext;

// The client's side of TLS over a connected socket: the handshake (the peer's certificate
// checked as the context says, the host name sent when it is no address), then whole writes and
// reads up to a delimiter, each completed on the socket's io_context. Kept apart from its users
// so that a platform without TLS needs no TLS library to build them.
class TlsClientStream {
public:
    using Handler = std::function<void(const asio::error_code&, std::size_t)>;

    // Throws TcpError where the platform has no TLS.
    static std::unique_ptr<TlsClientStream> make(asio::ip::tcp::socket& socket, TlsContext& context,
                                                 const std::string& host);
    // Whether a read ended because the peer closed without TLS's close notice (which a peer
    // that simply closes does).
    static bool isTruncation(const asio::error_code& error);
    virtual ~TlsClientStream() = default;

    virtual void asyncHandshake(std::function<void(const asio::error_code&)> handler) = 0;
    // `bytes` stays alive until the handler has run.
    virtual void asyncWrite(const std::string& bytes, Handler handler) = 0;
    // Appends to `received` (at most `maxBytes` in all) until it holds `delimiter`; the handler
    // gets the length up to and including it.
    virtual void asyncReadUntil(std::string& received, std::size_t maxBytes, char delimiter,
                                Handler handler) = 0;
};

// Whether a connected socket has something to read (or has been closed by its peer) right now.
bool socketHasInput(asio::ip::tcp::socket& socket);
