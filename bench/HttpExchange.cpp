#include "HttpExchange.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http = boost::beast::http;

HttpExchange::HttpExchange(uint16_t port, int clients, bool keepConnections)
    : m_port(port), m_keep(keepConnections), m_sockets(static_cast<size_t>(clients), -1) {}

HttpExchange::~HttpExchange() {
    for (int fd : m_sockets) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int HttpExchange::connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // A request goes out whole at once, also the second on a kept connection.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string HttpExchange::request(const std::string& method, const std::string& target,
                                  const std::string& token, const std::string& jsonBody) const {
    std::string text = method + " " + target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                       "\r\nAuthorization: Bearer " + token + "\r\n";
    if (!jsonBody.empty()) {
        text +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(jsonBody.size()) +
            "\r\n";
    }
    text += m_keep ? "\r\n" : "Connection: close\r\n\r\n";
    return text + jsonBody;
}

bool HttpExchange::exchange(int client, const std::string& request, std::string& answer) {
    answer.clear();
    int& kept = m_sockets.at(static_cast<size_t>(client));
    int fd = m_keep && kept >= 0 ? kept : connect();
    if (fd < 0) {
        return false;
    }
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    // The answer to a HEAD gives the length of a body that does not follow.
    parser.skip(request.rfind("HEAD ", 0) == 0);
    char buffer[8192];
    size_t held = 0; // bytes received that the parser has not taken yet
    while (ok && !parser.is_done()) {
        const ssize_t n = ::recv(fd, buffer + held, sizeof buffer - held, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        boost::beast::error_code error;
        if (n == 0) {
            // An answer framed by the end of the connection ends here; any other is cut short.
            parser.put_eof(error);
            ok = !error && parser.is_done();
            break;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        held += static_cast<size_t>(n);
        // The parser takes the header only when it is whole; what it leaves waits for more.
        while (held > 0 && !parser.is_done()) {
            const size_t used = parser.put(boost::asio::buffer(buffer, held), error);
            std::memmove(buffer, buffer + used, held - used);
            held -= used;
            if (error == http::error::need_more) {
                break;
            }
            if (error) {
                ok = false;
                break;
            }
        }
        if (held == sizeof buffer) {
            ok = false; // a header larger than the bench ever expects
        }
    }
    const bool reuse = ok && m_keep && parser.is_done() && parser.get().keep_alive() && held == 0;
    if (reuse) {
        kept = fd;
    } else {
        ::close(fd);
        kept = -1;
    }
    if (!ok || !parser.is_done()) {
        return false;
    }
    answer = std::to_string(parser.get().result_int()) + "\n" + parser.get().body();
    return true;
}
