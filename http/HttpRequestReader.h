#pragma once
// Thread-safety: one reader per connection, used only on the connection's own thread.

#include "HttpMessage.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class TcpConnection;

// Reads the requests of one connection, one after the other, with Beast's HTTP/1.1 parser fed
// from the connection's bytes; an absolute-form target ("GET http://host/path") is read as its
// path and query. Bytes after a request (a client that sends the next one at once)
// are kept for the next call.
class HttpRequestReader {
public:
    static constexpr std::size_t HeaderLimit = 16 * 1024;
    static constexpr std::size_t BodyLimit = 64 * 1024;
    // From a request's first byte to its last. Ten seconds is far more than any client on the
    // hotel's network needs for 64 KiB, and short enough that a sender that trickles bytes holds
    // a connection thread only briefly.
    static constexpr std::chrono::seconds RequestTime{10};

    explicit HttpRequestReader(TcpConnection& connection);

    struct Result {
        // The request, when one was read whole.
        std::optional<HttpRequest> request;
        bool keepAlive = false; // what the request asks for the connection
        bool head = false;      // a HEAD: the answer goes without its body
        // No request: the status to answer with before closing (400, 408, 413, 431, 501, 505), or
        // 0 when the client closed the connection (or the server stopped it) and nothing is sent.
        // 400 also for framing that two readers could take differently: a Transfer-Encoding
        // whose last coding is not chunked, one beside Content-Length or from HTTP/1.0, two Host
        // fields, a Host that differs from an absolute-form target; 501 for a coding before
        // chunked.
        int errorStatus = 0;
    };

    // Waits without time limit for a request to begin (the listener's idle timeout and its stop
    // end that wait), then at most RequestTime for the rest. Answers "Expect: 100-continue".
    Result next();

private:
    TcpConnection& m_connection;
    std::string m_buffer; // received, not yet parsed
};
