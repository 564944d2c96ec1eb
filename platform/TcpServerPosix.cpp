// How the listener accepts on Linux: every waiting connection taken with the system's accept4
// on one wake-up, and a plain connection served on its bare descriptor.

#include "platform/TcpServerImpl.h"

#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Linux caps the backlog at net.core.somaxconn: asking for the most gives the system's maximum.
constexpr int Backlog = INT_MAX;

} // namespace

void TcpServer::Impl::listen(asio::ip::tcp::acceptor& listener,
                             const asio::ip::tcp::endpoint& endpoint, asio::error_code& error) {
    listener.open(endpoint.protocol(), error);
    if (!error) {
        // A restart right after a stop binds at once; Linux still refuses a port that another
        // socket listens on.
        listener.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        listener.bind(endpoint, error);
    }
    if (!error) {
        // Each answer goes out at once, also the second of two requests sent back to back.
        // Linux gives every accepted socket the listener's TCP_NODELAY: set once here, it saves
        // a system call on every connection.
        listener.set_option(asio::ip::tcp::no_delay(true), error);
    }
    if (!error) {
        listener.listen(Backlog, error);
    }
    if (!error) {
        // Lets the accept handler take the waiting connections without blocking.
        listener.non_blocking(true, error);
    }
}

void TcpServer::Impl::acceptNext() {
    acceptor->async_wait(asio::ip::tcp::acceptor::wait_read, [this](asio::error_code error) {
        if (error == asio::error::operation_aborted || !acceptor->is_open()) {
            return;
        }
        // Every connection already waiting is taken on one wake-up. The system's accept gives
        // the peer's address with the descriptor, so no second look-up is needed.
        while (!error) {
            asio::ip::tcp::endpoint peer;
            auto length = static_cast<socklen_t>(peer.capacity());
            const int descriptor =
                ::accept4(acceptor->native_handle(), peer.data(), &length, SOCK_CLOEXEC);
            if (descriptor < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    acceptNext();
                    return;
                }
                if (errno != EINTR && errno != ECONNABORTED) {
                    error = asio::error_code(errno, asio::error::get_system_category());
                }
                continue;
            }
            peer.resize(length);
            if (!admit(AddressFilter::unmapped(peer.address()))) {
                ::close(descriptor);
                continue;
            }
            if (!tls) {
                handOver(std::make_unique<TcpConnection>(descriptor, peer));
                continue;
            }
            // Only TLS needs an asio socket (its stream reads and writes through one).
            asio::error_code assignError;
            asio::ip::tcp::socket socket(connectionIo);
            socket.assign(peer.protocol(), descriptor, assignError);
            if (assignError) {
                ::close(descriptor);
                continue;
            }
            handOver(std::make_unique<TcpConnection>(std::move(socket), tls, peer));
        }
        retryAcceptSoon();
    });
}
