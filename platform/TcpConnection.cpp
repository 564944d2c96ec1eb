// What a connection does on every platform: framing by NUL, the idle clock, the peer's name.
// How bytes are received and sent is each platform's own (TcpConnectionPosix.cpp,
// TcpConnectionWindows.cpp).

#include "platform/TcpConnection.h"

#include "platform/AddressFilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

namespace {

// The peer's address without and with its port.
std::pair<std::string, std::string> describe(const asio::ip::tcp::endpoint& peer) {
    const asio::ip::address address = AddressFilter::unmapped(peer.address());
    const std::string host = address.to_string();
    const std::string port = std::to_string(peer.port());
    return {host, address.is_v6() ? "[" + host + "]:" + port : host + ":" + port};
}

} // namespace

void TcpConnection::describePeer(const asio::ip::tcp::endpoint& peer) {
    std::tie(m_peerHost, m_peerAddress) = describe(peer);
}

void TcpConnection::describePeer(const asio::ip::tcp::socket& socket,
                                 std::optional<asio::ip::tcp::endpoint> peer) {
    if (!peer) {
        asio::error_code error;
        peer = socket.remote_endpoint(error);
        if (error) {
            // Gone already: the connection is served without a name (and ends at its first read).
            return;
        }
    }
    describePeer(*peer);
}

void TcpConnection::markWaiting() {
    m_waitingSince = std::chrono::steady_clock::now().time_since_epoch().count();
}

bool TcpConnection::idleLongerThan(std::chrono::steady_clock::duration limit,
                                   std::chrono::steady_clock::time_point now) const {
    const auto since = m_waitingSince.load();
    return since != 0 && now.time_since_epoch().count() - since > limit.count();
}

std::string TcpConnection::readUntilNul(std::size_t maxBytes) {
    if (m_waitingSince.load() == 0) {
        markWaiting();
    }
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
            m_waitingSince = 0;
            m_servedRequest = true;
            return message;
        }
        scanned = m_pending.size();

        // A small stack buffer: an idle connection holds no receive buffer of its own.
        std::array<char, 4096> chunk;
        asio::error_code error;
        std::size_t received = readSome(chunk.data(), chunk.size(), error);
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

std::size_t
TcpConnection::readSomeBefore(char* data, std::size_t size,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!m_reading && m_waitingSince.load() == 0) {
        markWaiting();
    }
    if (!m_pending.empty()) {
        // Left over from readUntilNul: handed out first, in order.
        const std::size_t count = std::min(size, m_pending.size());
        std::memcpy(data, m_pending.data(), count);
        m_pending.erase(0, count);
        return count;
    }
    asio::error_code error;
    const std::size_t received =
        deadline ? readSomeUntil(data, size, *deadline, error) : readSome(data, size, error);
    if (error) {
        if (error == asio::error::eof) {
            throw TcpError("Connection Closed Gracefully.");
        }
        throw TcpError(error.message());
    }
    return received;
}

bool TcpConnection::isOpen() const {
    std::lock_guard lock(m_stateMutex);
    return m_open;
}
