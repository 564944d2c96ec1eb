#include "platform/TcpConnection.h"

#include "platform/TlsContext.h"

#include <asio/read.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

struct TcpConnection::TlsStream {
    TlsStream(asio::ip::tcp::socket& socket, TlsContext& context)
        : stream(socket, context.native()) {}
    asio::ssl::stream<asio::ip::tcp::socket&> stream;
};

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> tls,
                             std::optional<asio::ip::tcp::endpoint> peer)
    : m_tlsContext(std::move(tls)) {
    describePeer(socket, peer);
    asio::error_code error;
    if (m_tlsContext) {
        m_socket.emplace(std::move(socket));
        m_descriptor = m_socket->native_handle();
        m_tls = std::make_unique<TlsStream>(*m_socket, *m_tlsContext);
    } else if (socket.is_open()) {
        m_descriptor = socket.release(error);
        if (error) {
            m_descriptor = -1;
        }
    }
    m_open = m_descriptor >= 0;
    markWaiting();
}

TcpConnection::TcpConnection(int descriptor, const asio::ip::tcp::endpoint& peer)
    : m_descriptor(descriptor) {
    describePeer(peer);
    m_open = m_descriptor >= 0;
    markWaiting();
}

TcpConnection::~TcpConnection() {
    close();
}

void TcpConnection::handshake() {
    if (!m_tls) {
        return;
    }
    asio::error_code error;
    m_tls->stream.handshake(asio::ssl::stream_base::server, error);
    if (error) {
        throw TcpError(error.message());
    }
    m_tlsEstablished = true;
}

std::size_t TcpConnection::readSome(char* data, std::size_t size, asio::error_code& error) {
    if (m_tls) {
        const std::size_t received = m_tls->stream.read_some(asio::buffer(data, size), error);
        // A TLS peer that just closes the socket, without its close notice, has closed too.
        if (error == asio::ssl::error::stream_truncated) {
            error = asio::error::eof;
        }
        return received;
    }
    for (;;) {
        const ssize_t received = ::recv(m_descriptor, data, size, 0);
        if (received > 0) {
            return static_cast<std::size_t>(received);
        }
        if (received == 0) {
            error = asio::error::eof;
            return 0;
        }
        if (errno != EINTR) {
            error = asio::error_code(errno, asio::error::get_system_category());
            return 0;
        }
    }
}

namespace {

// Waits until `descriptor` can be read or `deadline` passes; false when it passed.
bool pollReadable(int descriptor, std::chrono::steady_clock::time_point deadline,
                  asio::error_code& error) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{descriptor, POLLIN, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60 * 60 * 1000)));
        if (ready > 0) {
            // Readable, closed or failed: the read that follows tells which.
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            error = asio::error_code(errno, asio::error::get_system_category());
            return false;
        }
    }
}

} // namespace

std::size_t TcpConnection::readSomeUntil(char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline,
                                         asio::error_code& error) {
    if (!m_tls) {
        if (!pollReadable(m_descriptor, deadline, error)) {
            return 0;
        }
        return readSome(data, size, error);
    }
    // Inside TLS a readable socket may hold only part of a record, and a blocking read would then
    // wait for the rest however long the peer takes: the read is made without blocking, and the
    // wait is the poll's, up to the deadline. The TLS stream keeps what it has taken in between.
    m_socket->non_blocking(true, error);
    if (error) {
        return 0;
    }
    std::size_t received = 0;
    for (;;) {
        received = m_tls->stream.read_some(asio::buffer(data, size), error);
        if (error == asio::ssl::error::stream_truncated) {
            error = asio::error::eof;
        }
        if (error != asio::error::would_block && error != asio::error::try_again) {
            break;
        }
        error.clear();
        if (!pollReadable(m_descriptor, deadline, error)) {
            received = 0;
            break;
        }
    }
    // Writes stay blocking.
    asio::error_code ignored;
    m_socket->non_blocking(false, ignored);
    return received;
}

void TcpConnection::write(std::string_view bytes) {
    if (m_tls) {
        asio::error_code error;
        asio::write(m_tls->stream, asio::buffer(bytes.data(), bytes.size()), error);
        if (error) {
            throw TcpError(error.message());
        }
        return;
    }
    while (!bytes.empty()) {
        // No SIGPIPE for a peer that has gone: the error is reported here instead.
        const ssize_t sent = ::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw TcpError(std::system_category().message(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TcpConnection::close() {
    std::lock_guard lock(m_stateMutex);
    if (!m_open) {
        return;
    }
    m_open = false;
    m_waitingSince = 0;
    discardUnread();
    if (m_socket) {
        asio::error_code ignored;
        if (m_tlsEstablished) {
            // The close notice goes out on the socket that discardUnread left non-blocking: a
            // peer that reads nothing or never answers the notice cannot hold the thread (or
            // stop()).
            m_tls->stream.shutdown(ignored);
        }
        m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket->close(ignored);
    } else {
        ::close(m_descriptor);
    }
    // A later read or write fails instead of reaching a descriptor the system has reused.
    m_descriptor = -1;
}

void TcpConnection::discardUnread() {
    // Closing with unread bytes would reset the connection, and a reset can make the peer lose
    // the response it has not yet read. Bytes already received are dropped first; the amount is
    // bounded so that a peer that keeps sending cannot hold the close.
    if (m_socket) {
        asio::error_code ignored;
        m_socket->non_blocking(true, ignored);
    }
    std::array<char, 4096> chunk;
    for (int i = 0; i < 16; ++i) {
        if (::recv(m_descriptor, chunk.data(), chunk.size(), MSG_DONTWAIT) <= 0) {
            break;
        }
    }
}

void TcpConnection::abort() {
    std::lock_guard lock(m_stateMutex);
    if (m_open) {
        ::shutdown(m_descriptor, SHUT_RDWR);
    }
}
