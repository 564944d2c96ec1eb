// How a connection receives and sends on Windows: blocking calls on its asio socket. The station
// for Windows serves its hub without TLS (its allow-list is the guard), so no TLS stream exists.

#include "platform/TcpConnection.h"

#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <windows.h>
#include <winsock2.h>

struct TcpConnection::TlsStream {};

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> tls,
                             std::optional<asio::ip::tcp::endpoint> peer) {
    if (tls) {
        throw TcpError("TLS is not available at the station for Windows.");
    }
    describePeer(socket, peer);
    m_socket.emplace(std::move(socket));
    m_open = m_socket->is_open();
    markWaiting();
}

TcpConnection::~TcpConnection() {
    close();
}

void TcpConnection::handshake() {}

std::size_t TcpConnection::readSome(char* data, std::size_t size, asio::error_code& error) {
    // One blocking receive: waiting in select first and receiving after it costs several more
    // calls into the system per message (under Wine above all). abort() ends a receive that
    // waits by cancelling it, since a shutdown alone does not wake it everywhere (not under
    // Wine); a receive begun after the shutdown returns at once.
    if (m_aborted) {
        error = asio::error::operation_aborted;
        return 0;
    }
    const int received = ::recv(m_socket->native_handle(), data,
                                static_cast<int>(std::min<std::size_t>(size, 1u << 30)), 0);
    if (received > 0) {
        return static_cast<std::size_t>(received);
    }
    const int code = received == 0 ? 0 : ::WSAGetLastError();
    if (m_aborted) {
        error = asio::error::operation_aborted;
    } else if (received == 0) {
        error = asio::error::eof;
    } else {
        error = asio::error_code(code, asio::error::get_system_category());
    }
    return 0;
}

std::size_t TcpConnection::readSomeUntil(char* data, std::size_t size,
                                         std::chrono::steady_clock::time_point deadline,
                                         asio::error_code& error) {
    // Short waits as in readSome, so that abort() is seen between them too.
    const SOCKET handle = m_socket->native_handle();
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_aborted) {
            error = asio::error::operation_aborted;
            return 0;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval wait{0, 100 * 1000};
        const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR) {
            error = asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
            return 0;
        }
        if (ready > 0) {
            return m_socket->read_some(asio::buffer(data, size), error);
        }
    }
    return 0;
}

void TcpConnection::write(std::string_view bytes) {
    asio::error_code error;
    asio::write(*m_socket, asio::buffer(bytes.data(), bytes.size()), error);
    if (error) {
        throw TcpError(error.message());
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
    asio::error_code ignored;
    m_socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket->close(ignored);
}

void TcpConnection::discardUnread() {
    // Closing with unread bytes would reset the connection, and a reset can make the peer lose
    // the answer it has not yet read. Bytes already received are dropped first, a bounded amount.
    asio::error_code ignored;
    m_socket->non_blocking(true, ignored);
    std::array<char, 4096> chunk;
    for (int i = 0; i < 16; ++i) {
        asio::error_code error;
        m_socket->read_some(asio::buffer(chunk), error);
        if (error) {
            break;
        }
    }
}

void TcpConnection::abort() {
    std::lock_guard lock(m_stateMutex);
    if (m_open) {
        m_aborted = true;
        // On the bare socket: the serving thread may be blocked in a receive on it. The shutdown
        // comes first, so that a receive the cancel just misses returns at once.
        ::shutdown(m_socket->native_handle(), SD_BOTH);
        const SOCKET handle = m_socket->native_handle();
        ::CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
    }
}
