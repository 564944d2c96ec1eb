#include "platform/TcpConnection.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstring>

TcpConnection::TcpConnection(asio::ip::tcp::socket socket) : m_socket(std::move(socket)) {}

TcpConnection::~TcpConnection() {
    close();
}

std::string TcpConnection::readUntilNul(std::size_t maxBytes) {
    std::size_t scanned = 0;
    for (;;) {
        const void* nul = std::memchr(m_pending.data() + scanned, '\0', m_pending.size() - scanned);
        std::size_t end = nul ? static_cast<const char*>(nul) - m_pending.data() : m_pending.size();
        if (end > maxBytes) {
            // The connection is given up: what follows can no longer be framed reliably.
            m_pending.clear();
            throw TcpError("Max line length exceeded.");
        }
        if (nul) {
            std::string message = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (m_pending.empty() && m_pending.capacity() > 4096) {
                // An idle connection keeps no large buffer.
                std::string().swap(m_pending);
            }
            return message;
        }
        scanned = m_pending.size();

        // A small stack buffer: an idle connection holds no receive buffer of its own.
        std::array<char, 4096> chunk;
        asio::error_code error;
        std::size_t received = m_socket.read_some(asio::buffer(chunk), error);
        if (error) {
            m_pending.clear();
            if (error == asio::error::eof) {
                throw TcpError("Connection Closed Gracefully.");
            }
            throw TcpError(error.message());
        }
        m_pending.append(chunk.data(), received);
    }
}

void TcpConnection::write(std::string_view bytes) {
    asio::error_code error;
    asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()), error);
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
    asio::error_code ignored;
    discardUnread();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void TcpConnection::discardUnread() {
    // Closing with unread bytes would reset the connection, and a reset can make the peer lose
    // the response it has not yet read. Bytes already received are dropped first; the amount is
    // bounded so that a peer that keeps sending cannot hold the close.
    asio::error_code error;
    m_socket.non_blocking(true, error);
    std::array<char, 4096> chunk;
    for (int i = 0; i < 16 && !error; ++i) {
        m_socket.read_some(asio::buffer(chunk), error);
    }
}

bool TcpConnection::isOpen() const {
    std::lock_guard lock(m_stateMutex);
    return m_open;
}

void TcpConnection::abort() {
    std::lock_guard lock(m_stateMutex);
    if (m_open) {
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
}
