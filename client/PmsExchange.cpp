#include "client/PmsExchange.h"

#include "platform/TlsContext.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl/error.hpp>
#include <asio/ssl/host_name_verification.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include <openssl/ssl.h>

namespace {

using Outcome = PmsExchange::Outcome;

// The request out and the response in, on a connected stream, plain or TLS.
struct Conversation {
    PmsExchange& result;
    std::string message;
    std::string received;
    bool finished = false;

    void fail(Outcome how, const asio::error_code& cause, const std::string& prefix = {}) {
        result.outcome = how;
        result.detail = prefix + cause.message();
        finished = true;
    }

    template <typename Stream> void run(Stream& stream) {
        asio::async_write(
            stream, asio::buffer(message),
            [this, &stream](asio::error_code writeError, std::size_t) {
                if (writeError) {
                    // The server may have closed at once; whatever it said is read below anyway.
                    result.detail = writeError.message();
                }
                asio::async_read_until(
                    stream, asio::dynamic_buffer(received), '\0',
                    [this](asio::error_code readError, std::size_t length) {
                        if (readError) {
                            result.response = received;
                            // A TLS server that just closes (without its close notice) has closed.
                            const bool closed = readError == asio::error::eof ||
                                                readError == asio::error::connection_reset ||
                                                readError == asio::ssl::error::stream_truncated;
                            fail(closed ? Outcome::ClosedUnanswered : Outcome::Failed, readError);
                            return;
                        }
                        result.outcome = Outcome::Answered;
                        result.response = received.substr(0, length - 1);
                        result.detail.clear();
                        finished = true;
                    });
            });
    }
};

bool isAddress(const std::string& host) {
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

} // namespace

PmsExchange PmsExchange::run(const std::string& host, uint16_t port, std::string_view request,
                             std::chrono::seconds timeout, const std::shared_ptr<TlsContext>& tls) {
    PmsExchange result;
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto endpoints = resolver.resolve(host, std::to_string(port), error);
    if (error) {
        result.detail = "cannot resolve " + host + ": " + error.message();
        return result;
    }

    asio::ip::tcp::socket socket(io);
    std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tlsStream;
    if (tls) {
        tlsStream =
            std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket, tls->native());
        if (tls->verifiesPeer()) {
            tlsStream->set_verify_callback(asio::ssl::host_name_verification(host));
        }
        if (!isAddress(host)) {
            // The name the server's certificate is chosen by.
            SSL_set_tlsext_host_name(tlsStream->native_handle(), host.c_str());
        }
    }
    Conversation conversation{result, std::string(request) + '\0', {}};

    asio::async_connect(socket, endpoints, [&](asio::error_code connectError, const auto&) {
        if (connectError) {
            conversation.fail(connectError == asio::error::connection_refused ? Outcome::Refused
                                                                              : Outcome::Failed,
                              connectError);
            return;
        }
        if (!tlsStream) {
            conversation.run(socket);
            return;
        }
        tlsStream->async_handshake(
            asio::ssl::stream_base::client, [&](asio::error_code handshakeError) {
                if (handshakeError) {
                    conversation.fail(Outcome::Failed, handshakeError, "TLS handshake failed: ");
                    return;
                }
                conversation.run(*tlsStream);
            });
    });

    if (timeout.count() > 0) {
        io.run_for(timeout);
    } else {
        io.run();
    }
    if (!conversation.finished) {
        result.outcome = Outcome::TimedOut;
        result.detail.clear();
    }
    return result;
}
