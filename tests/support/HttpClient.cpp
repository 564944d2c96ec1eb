/*
 * Sends HTTP/1.1 requests over one connection that is opened lazily and parses answers
 * incrementally. request() builds the request text, and sendRaw() connects when no connection is
 * held. readResponse() feeds the bytes in m_pending to Beast's parser, pulling more through
 * receive(), which waits with poll against one deadline. The connection is reset after a failed
 * send, a malformed answer, a close by the server or an answer without keep-alive. The next send
 * then reconnects, clears m_pending and counts one more connection.
 */
#include "HttpClient.h"

#include "platform/Text.h"

#include <arpa/inet.h>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace http = boost::beast::http;

namespace {} // namespace

// The TLS stream holds a reference to socket and is declared after it, so it is destroyed first;
// context and tls stay empty on plain connections.
struct HttpClient::Connection {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    std::optional<asio::ssl::context> context;
    std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tls;
};

std::string HttpClient::Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string> HttpClient::Response::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

HttpClient::HttpClient(uint16_t port) : HttpClient(port, Options()) {}

HttpClient::HttpClient(uint16_t port, Options options)
    : m_port(port), m_options(std::move(options)) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::hostHeader() const {
    const bool v6 = m_options.host.find(':') != std::string::npos;
    return (v6 ? "[" + m_options.host + "]" : m_options.host) + ":" + std::to_string(m_port);
}

void HttpClient::connect() {
    auto connection = std::make_unique<Connection>();
    const asio::ip::address address = asio::ip::make_address(m_options.host);
    connection->socket.open(address.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6());
    if (!m_options.source.empty()) {
        // Port 0 lets the system choose the local port; only the source address is fixed.
        connection->socket.bind({asio::ip::make_address(m_options.source), 0});
    }
    asio::error_code error;
    connection->socket.connect({address, m_port}, error);
    if (error) {
        throw std::runtime_error("cannot connect to " + hostHeader() + ": " + error.message());
    }
    // Turns off Nagle's delay, so small requests are sent at once.
    connection->socket.set_option(asio::ip::tcp::no_delay(true));
    if (m_options.tls) {
        connection->context.emplace(asio::ssl::context::tls_client);
        if (m_options.ca.empty()) {
            // With no authority file given, the system's default certificate store verifies the
            // server.
            connection->context->set_default_verify_paths();
        } else {
            connection->context->load_verify_file(m_options.ca);
        }
        connection->context->set_verify_mode(asio::ssl::verify_peer);
        // The certificate must match m_options.host, the same text that was connected to.
        connection->context->set_verify_callback(asio::ssl::host_name_verification(m_options.host));
        connection->tls.emplace(connection->socket, *connection->context);
        connection->tls->handshake(asio::ssl::stream_base::client, error);
        if (error) {
            throw std::runtime_error("TLS handshake with " + hostHeader() +
                                     " failed: " + error.message());
        }
    }
    m_connection = std::move(connection);
    // Bytes left over from a previous connection are dropped, so they are not parsed as the start
    // of this connection's answer.
    m_pending.clear();
    ++m_connectionsOpened;
}

void HttpClient::sendRaw(std::string_view bytes) {
    if (!m_connection) {
        connect();
    }
    asio::error_code error;
    if (m_connection->tls) {
        asio::write(*m_connection->tls, asio::buffer(bytes.data(), bytes.size()), error);
    } else {
        asio::write(m_connection->socket, asio::buffer(bytes.data(), bytes.size()), error);
    }
    if (error) {
        // Dropping the connection makes the next send open a new one.
        m_connection.reset();
        throw std::runtime_error("cannot send: " + error.message());
    }
}

std::size_t HttpClient::receive(char* data, std::size_t size,
                                std::chrono::steady_clock::time_point until) {
    // Under TLS, OpenSSL may already hold decrypted bytes that poll on the socket cannot see;
    // waiting there could time out although data is ready, so such bytes are read without waiting.
    const bool buffered = m_connection->tls && SSL_pending(m_connection->tls->native_handle()) > 0;
    if (!buffered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd entry{m_connection->socket.native_handle(), POLLIN, 0};
        // When the deadline has already passed, poll is skipped and ready stays 0, which counts as
        // a timeout.
        const int ready = left.count() > 0 ? ::poll(&entry, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            throw std::runtime_error("no answer within the time limit");
        }
    }
    asio::error_code error;
    const std::size_t received =
        m_connection->tls ? m_connection->tls->read_some(asio::buffer(data, size), error)
                          : m_connection->socket.read_some(asio::buffer(data, size), error);
    // End of stream, a TLS close without close_notify and a reset all mean the server has gone,
    // reported as 0 received bytes.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
        error == asio::error::connection_reset) {
        return 0;
    }
    if (error) {
        throw std::runtime_error("cannot receive: " + error.message());
    }
    return received;
}

HttpClient::Response HttpClient::readResponse(bool head) {
    if (!m_connection) {
        throw std::runtime_error("no connection to read from");
    }
    http::response_parser<http::string_body> parser;
    // The body may be at most 64 MiB. Eager mode parses the body in the same put as the header.
    // skip(head) tells the parser that a HEAD answer has no body even when it carries a
    // Content-Length.
    parser.body_limit(64 * 1024 * 1024);
    parser.eager(true);
    parser.skip(head);
    // One deadline covers the whole answer, not each read.
    const auto until = std::chrono::steady_clock::now() + m_options.timeout;
    for (;;) {
        if (!m_pending.empty()) {
            boost::system::error_code error;
            // put consumes what it can parse and the unused rest stays in m_pending; need_more
            // only asks for more bytes.
            const std::size_t used = parser.put(boost::asio::buffer(m_pending), error);
            m_pending.erase(0, used);
            if (error && error != http::error::need_more) {
                m_connection.reset();
                throw std::runtime_error("malformed answer: " + error.message());
            }
            // Bytes past a complete answer stay in m_pending, so a later readResponse on the same
            // connection parses them first, as with pipelined requests sent through sendRaw.
            if (parser.is_done()) {
                break;
            }
        }
        char chunk[8192];
        const std::size_t received = receive(chunk, sizeof chunk, until);
        if (received == 0) {
            boost::system::error_code error;
            // put_eof completes an answer whose body runs until the close. With no bytes seen it
            // is not called, error stays clear and is_done is false, so that case throws.
            if (parser.got_some()) {
                parser.put_eof(error);
            }
            m_connection.reset();
            if (error || !parser.is_done()) {
                throw std::runtime_error("the server closed the connection without an answer");
            }
            break;
        }
        m_pending.append(chunk, received);
    }
    const http::response<http::string_body>& message = parser.get();
    Response response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = message.body();
    // An interim 1xx answer keeps the connection for the final answer, even without keep-alive.
    if (m_connection && !message.keep_alive() && response.status >= 200) {
        m_connection.reset();
    }
    return response;
}

HttpClient::Response HttpClient::request(const std::string& method, const std::string& target,
                                         const Headers& headers, const std::string& body) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto& [name, value] : headers) {
        hostGiven = hostGiven || equalsIgnoringCase(name, "Host");
        text += name + ": " + value + "\r\n";
    }
    if (!hostGiven) {
        text += "Host: " + hostHeader() + "\r\n";
    }
    // A POST with an empty body still sends "Content-Length: 0", so the server does not wait for a
    // body.
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    sendRaw(text);
    return readResponse(method == "HEAD");
}

// Reads and discards until receive reports a close (0 bytes) or throws. A timeout and a read
// failure both throw std::runtime_error, so either one gives false and keeps the connection.
bool HttpClient::closedByServer(std::chrono::milliseconds limit) {
    if (!m_connection) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    try {
        char chunk[8192];
        while (receive(chunk, sizeof chunk, until) > 0) {
        }
    } catch (const std::runtime_error&) {
        return false; // still open when the time was up
    }
    m_connection.reset();
    return true;
}
