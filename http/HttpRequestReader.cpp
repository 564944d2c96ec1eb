#include "HttpRequestReader.h"

#include "platform/TcpConnection.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <string_view>
#include <vector>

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

std::string trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

// Whether the codings of every Transfer-Encoding field together are "chunked" alone: 0 then,
// else the status to refuse with. Any other coding is one we do not speak (501), and a body
// whose last coding is not chunked has no length a server can find (400): served anyway, its
// bytes would be read as a request of their own.
int transferCodingFault(const http::request_parser<http::string_body>::value_type& message) {
    std::vector<std::string> codings;
    for (const auto& field : message) {
        if (field.name() != http::field::transfer_encoding) {
            continue;
        }
        std::string_view rest(field.value().data(), field.value().size());
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string coding = trimmed(rest.substr(0, comma));
            if (!coding.empty()) {
                codings.push_back(coding);
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    if (codings.empty()) {
        return 0;
    }
    if (!boost::beast::iequals(codings.back(), "chunked")) {
        return 400;
    }
    return codings.size() == 1 ? 0 : 501;
}

// What the head says about the framing and the host before a byte of the body is read: 0 when
// it may be read, else the status to refuse with (the connection is then closed).
int headFault(const http::request_parser<http::string_body>::value_type& message) {
    const bool encoded = message.find(http::field::transfer_encoding) != message.end();
    if (encoded &&
        (message.version() != 11 || message.find(http::field::content_length) != message.end())) {
        // Beside a length, or from an HTTP/1.0 client, the framing is ambiguous.
        return 400;
    }
    if (encoded) {
        if (const int fault = transferCodingFault(message)) {
            return fault;
        }
    }
    // Two Host fields name two servers: the Origin check could compare with either.
    if (message.count(http::field::host) > 1) {
        return 400;
    }
    return 0;
}

// The scheme and authority of an absolute-form target ("http://host:port/path?query"), cut off
// `target`; empty `authority` with `valid` false when the target is absolute but malformed.
struct AbsoluteTarget {
    bool absolute = false;
    bool valid = true;
    std::string authority;
    std::string rest; // the path and query, "/" when the target names none
};

AbsoluteTarget splitAbsolute(const std::string& target) {
    AbsoluteTarget split;
    if (target.empty() || target.front() == '/' || target == "*") {
        return split;
    }
    split.absolute = true;
    const std::size_t colon = target.find("://");
    const std::string scheme = target.substr(0, colon);
    if (colon == std::string::npos ||
        (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "https"))) {
        split.valid = false;
        return split;
    }
    const std::size_t begin = colon + 3;
    const std::size_t end = target.find_first_of("/?#", begin);
    split.authority = target.substr(begin, end == std::string::npos ? end : end - begin);
    // A user name in the authority is no host of ours, and hides what follows it.
    if (split.authority.empty() || split.authority.find('@') != std::string::npos) {
        split.valid = false;
        return split;
    }
    split.rest = end == std::string::npos ? "/" : target.substr(end);
    if (split.rest.front() == '?') {
        split.rest.insert(0, "/");
    }
    return split;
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
        m_connection.requestBegun();
    }
    bool continued = false;
    bool headChecked = false;
    for (;;) {
        if (!m_buffer.empty()) {
            boost::system::error_code error;
            const std::size_t used = parser.put(boost::asio::buffer(m_buffer), error);
            m_buffer.erase(0, used);
            if (error && error != http::error::need_more) {
                return failure(statusFor(error));
            }
            if (parser.is_header_done() && !headChecked) {
                headChecked = true;
                if (const int fault = headFault(parser.get())) {
                    return failure(fault);
                }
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
            m_connection.requestBegun();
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
    // A client may name the server in the target itself ("GET http://host/path"), as it would
    // to a proxy: the path is then what follows the authority, and Host, when sent, must agree.
    const AbsoluteTarget absolute = splitAbsolute(std::string(message.target()));
    const auto host = message.find(http::field::host);
    if (absolute.absolute &&
        (!absolute.valid ||
         (host != message.end() && !boost::beast::iequals(host->value(), absolute.authority)))) {
        return failure(400);
    }
    Result result;
    result.keepAlive = message.keep_alive();
    result.head = message.method() == http::verb::head;
    HttpRequest& request = result.request.emplace();
    request.method = std::string(message.method_string());
    const std::string target = absolute.absolute ? absolute.rest : std::string(message.target());
    const std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) {
        request.query = target.substr(question + 1);
    }
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (absolute.absolute && host == message.end()) {
        // An HTTP/1.0 client without Host: the target names the host the Origin check needs.
        request.headers.emplace_back("Host", absolute.authority);
    }
    request.body = std::move(message.body());
    request.peerHost = m_connection.peerHost();
    request.tls = m_connection.isTls();
    request.version = static_cast<int>(message.version());
    return result;
}
