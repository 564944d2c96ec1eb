#include "HttpRequestReader.h"

#include "platform/TcpConnection.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>

namespace http = boost::beast::http;

namespace {

int statusFor(const boost::system::error_code& error) {
    if (error == http::error::header_limit) {
        return 431;
    }
    if (error == http::error::body_limit) {
        return 413;
    }
    return 400;
}

HttpRequestReader::Result failure(int status) {
    HttpRequestReader::Result result;
    result.errorStatus = status;
    return result;
}

bool expectsContinue(const http::request<http::string_body>& message) {
    const auto expect = message[http::field::expect];
    return message.version() == 11 && boost::beast::iequals(expect, "100-continue");
}

} // namespace

HttpRequestReader::HttpRequestReader(TcpConnection& connection) : m_connection(connection) {}

HttpRequestReader::Result HttpRequestReader::next() {
    http::request_parser<http::string_body> parser;
    parser.header_limit(HeaderLimit);
    parser.body_limit(BodyLimit);
    // The whole request in one go: its body is small and goes to one handler.
    parser.eager(true);

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (!m_buffer.empty()) {
        deadline = std::chrono::steady_clock::now() + RequestTime;
    }
    bool continued = false;
    for (;;) {
        if (!m_buffer.empty()) {
            boost::system::error_code error;
            const std::size_t used = parser.put(boost::asio::buffer(m_buffer), error);
            m_buffer.erase(0, used);
            if (error && error != http::error::need_more) {
                return failure(statusFor(error));
            }
            if (parser.is_done()) {
                break;
            }
            if (parser.is_header_done() && !continued && expectsContinue(parser.get())) {
                continued = true;
                m_connection.write("HTTP/1.1 100 Continue\r\n\r\n");
            }
        }
        std::array<char, 8192> chunk;
        std::size_t received = 0;
        try {
            received = m_connection.readSomeBefore(chunk.data(), chunk.size(), deadline);
        } catch (const TcpError&) {
            // Closed by the client, or by the listener's idle timeout or stop: nobody to answer.
            return failure(0);
        }
        if (received == 0) {
            return failure(408);
        }
        if (!deadline) {
            deadline = std::chrono::steady_clock::now() + RequestTime;
        }
        m_buffer.append(chunk.data(), received);
    }
    m_connection.requestComplete();

    http::request<http::string_body> message = parser.release();
    if (message.version() != 10 && message.version() != 11) {
        return failure(505);
    }
    // HTTP/1.1 requires it, and the Origin check compares with it.
    if (message.version() == 11 && message.find(http::field::host) == message.end()) {
        return failure(400);
    }
    Result result;
    result.keepAlive = message.keep_alive();
    result.head = message.method() == http::verb::head;
    HttpRequest& request = result.request.emplace();
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
        request.query = target.substr(question + 1);
    }
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.peerHost = m_connection.peerHost();
    request.tls = m_connection.isTls();
    request.version = static_cast<int>(message.version());
    return result;
}
