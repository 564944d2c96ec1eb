/*
 * Implements the client's TLS stream with asio's OpenSSL stream wrapped around a borrowed socket,
 * which must outlive it. make builds the stream, the constructor sets up host-name checking and
 * SNI, and each async call hands straight to asio's composed operations, which complete on the
 * socket's io_context. socketHasInput looks at the descriptor without waiting.
 */
#include "platform/TlsClientStream.h"

#include "platform/TlsContext.h"

#include <asio/read_until.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>
#include <poll.h>

namespace {

bool isAddress(const std::string& host) {
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

class OpenSslClientStream : public TlsClientStream {
public:
    OpenSslClientStream(asio::ip::tcp::socket& socket, TlsContext& context, const std::string& host)
        : m_stream(socket, context.native()) {
        if (context.verifiesPeer()) {
            // The certificate's name is checked against host only when the context verifies peers
            // at all.
            m_stream.set_verify_callback(asio::ssl::host_name_verification(host));
        }
        if (!isAddress(host)) {
            SSL_set_tlsext_host_name(m_stream.native_handle(), host.c_str());
        }
    }

    void asyncHandshake(std::function<void(const asio::error_code&)> handler) override {
        m_stream.async_handshake(asio::ssl::stream_base::client, std::move(handler));
    }

    void asyncWrite(const std::string& bytes, Handler handler) override {
        asio::async_write(m_stream, asio::buffer(bytes), std::move(handler));
    }

    void asyncReadUntil(std::string& received, std::size_t maxBytes, char delimiter,
                        Handler handler) override {
        asio::async_read_until(m_stream, asio::dynamic_buffer(received, maxBytes), delimiter,
                               std::move(handler));
    }

private:
    asio::ssl::stream<asio::ip::tcp::socket&> m_stream;
};

} // namespace

std::unique_ptr<TlsClientStream>
TlsClientStream::make(asio::ip::tcp::socket& socket, TlsContext& context, const std::string& host) {
    return std::make_unique<OpenSslClientStream>(socket, context, host);
}

bool TlsClientStream::isTruncation(const asio::error_code& error) {
    return error == asio::ssl::error::stream_truncated;
}

bool socketHasInput(asio::ip::tcp::socket& socket) {
    pollfd descriptor{};
    descriptor.fd = socket.native_handle();
    descriptor.events = POLLIN;
    // A timeout of 0 makes poll return at once, with 0 when nothing is pending.
    return ::poll(&descriptor, 1, 0) != 0;
}
