// How the listener accepts on Windows: one connection at a time through the completion port,
// each served on its asio socket with blocking calls.

#include "platform/TcpServerImpl.h"

#include <winsock2.h>

void TcpServer::Impl::listen(asio::ip::tcp::acceptor& listener,
                             const asio::ip::tcp::endpoint& endpoint, asio::error_code& error) {
    listener.open(endpoint.protocol(), error);
    if (!error) {
        // Windows lets a second socket bind a port that another uses with address reuse:
        // exclusive use makes a taken port an error, as it is on Linux.
        const BOOL exclusive = TRUE;
        if (::setsockopt(listener.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
            error = asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
        }
    }
    if (!error) {
        listener.bind(endpoint, error);
    }
    if (!error) {
        listener.listen(asio::socket_base::max_listen_connections, error);
    }
}

void TcpServer::Impl::acceptNext() {
    // The accepted socket belongs to the io_context that is never run: it is used blocking only.
    acceptor->async_accept(
        connectionIo, [this](asio::error_code error, asio::ip::tcp::socket socket) {
            if (error == asio::error::operation_aborted || !acceptor->is_open()) {
                return;
            }
            if (error) {
                if (error == asio::error::connection_aborted) {
                    acceptNext();
                } else {
                    retryAcceptSoon();
                }
                return;
            }
            asio::error_code ignored;
            const asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
            if (!error && admit(AddressFilter::unmapped(peer.address()))) {
                // Each answer goes out at once, also the second of two requests sent back to back.
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                handOver(std::make_unique<TcpConnection>(std::move(socket), tls, peer));
            } else {
                socket.close(ignored);
            }
            acceptNext();
        });
}
