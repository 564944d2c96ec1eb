/*
 * Runs one PMS request and its response over a new TCP connection on a private io_context: a
 * synchronous resolve, then an asynchronous connect, an optional TLS handshake, and a Conversation
 * that writes the request with its NUL and reads up to the next NUL. Each handler writes its
 * outcome into the PmsExchange that run returns and sets the Conversation's finished flag. Every
 * handler captures run's locals by reference and runs only inside the io.run or run_for call
 * below. When the time ends before any handler sets finished, run reports TimedOut.
 */
#include "client/PmsExchange.h"

#include "platform/TcpConnection.h"
#include "platform/TlsClientStream.h"
#include "platform/TlsContext.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

namespace {

using Outcome = PmsExchange::Outcome;

// The request out and the response in, on a connected stream, plain or TLS.
struct Conversation {
    // The enclosing run's result, filled in directly by the handlers.
    PmsExchange& result;
    // The request plus its terminating NUL. It is a member so that it stays alive until the
    // asynchronous write completes.
    std::string message;
    // Grows as bytes arrive through the dynamic buffer, and may hold bytes past the NUL.
    std::string received;
    // Set by every final path (fail or Answered). It stays false only when the time runs out
    // first.
    bool finished = false;

    // Records the outcome and a detail made of the prefix and the system's message, and ends the
    // conversation.
    void fail(Outcome how, const asio::error_code& cause, const std::string& prefix = {}) {
        result.outcome = how;
        result.detail = prefix + cause.message();
        finished = true;
    }

    // On the plain socket, or inside TLS when `tls` is set.
    void run(asio::ip::tcp::socket& socket, TlsClientStream* tls) {
        // Runs when the write completes, with or without an error, and starts the read.
        const auto read = [this, &socket, tls](asio::error_code writeError, std::size_t) {
            // A write error does not end the exchange. Its text stays in detail only until the
            // read's outcome replaces or clears it.
            if (writeError) {
                // The server may have closed at once; whatever it said is read below anyway.
                result.detail = writeError.message();
            }
            const auto done = [this](asio::error_code readError, std::size_t length) {
                // The partial bytes become the response, so that the caller can say how much
                // arrived before the close.
                if (readError) {
                    result.response = received;
                    // A TLS server that just closes (without its close notice) has closed.
                    const bool closed = readError == asio::error::eof ||
                                        readError == asio::error::connection_reset ||
                                        TlsClientStream::isTruncation(readError);
                    // An end of stream, a reset or a TLS truncation counts as the server closing.
                    // Any other read error is Failed.
                    fail(closed ? Outcome::ClosedUnanswered : Outcome::Failed, readError);
                    return;
                }
                result.outcome = Outcome::Answered;
                // The length counts through the delimiter, so length - 1 drops the NUL and
                // anything read past it. For example, "<R/>\0x" gives length 5 and the response
                // "<R/>".
                result.response = received.substr(0, length - 1);
                result.detail.clear();
                finished = true;
            };
            if (tls) {
                // A limit of max_size puts no cap on the response beyond what the string can hold.
                tls->asyncReadUntil(received, received.max_size(), '\0', done);
            } else {
                asio::async_read_until(socket, asio::dynamic_buffer(received), '\0', done);
            }
        };
        // The write starts here, and the read is chained in its completion handler.
        if (tls) {
            tls->asyncWrite(message, read);
        } else {
            asio::async_write(socket, asio::buffer(message), read);
        }
    }
};

} // namespace

PmsExchange PmsExchange::run(const std::string& host, uint16_t port, std::string_view request,
                             std::chrono::seconds timeout, const std::shared_ptr<TlsContext>& tls) {
    PmsExchange result;
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    // Resolves synchronously, before the io_context runs.
    auto endpoints = resolver.resolve(host, std::to_string(port), error);
    if (error) {
        result.detail = "cannot resolve " + host + ": " + error.message();
        // The outcome stays the default Failed, with the resolver's reason in detail.
        return result;
    }

    asio::ip::tcp::socket socket(io);
    // The name the server's certificate is chosen by goes with the handshake.
    std::unique_ptr<TlsClientStream> tlsStream;
    if (tls) {
        try {
            // The host goes into the handshake for server-name selection and certificate matching.
            // A TcpError here ends the exchange as Failed before any connection is made.
            tlsStream = TlsClientStream::make(socket, *tls, host);
        } catch (const TcpError& refused) {
            result.detail = refused.what();
            return result;
        }
    }
    // Aggregate initialisation: result by reference, the message with its NUL, an empty receive
    // buffer, and finished false.
    Conversation conversation{result, std::string(request) + '\0', {}};

    asio::async_connect(socket, endpoints, [&](asio::error_code connectError, const auto&) {
        if (connectError) {
            // Only connection_refused maps to Refused. Every other connect error is Failed.
            conversation.fail(connectError == asio::error::connection_refused ? Outcome::Refused
                                                                              : Outcome::Failed,
                              connectError);
            return;
        }
        if (!tlsStream) {
            conversation.run(socket, nullptr);
            return;
        }
        // The handshake starts only after the TCP connect succeeds. On success the same
        // conversation runs through the TLS stream.
        tlsStream->asyncHandshake([&](const asio::error_code& handshakeError) {
            if (handshakeError) {
                conversation.fail(Outcome::Failed, handshakeError, "TLS handshake failed: ");
                return;
            }
            conversation.run(socket, tlsStream.get());
        });
    });

    // A timeout of zero or below runs until no work is left. A positive timeout stops after it
    // even when handlers are still pending.
    if (timeout.count() > 0) {
        io.run_for(timeout);
    } else {
        io.run();
    }
    // No final path was reached. Clearing detail drops any write error that was recorded.
    if (!conversation.finished) {
        result.outcome = Outcome::TimedOut;
        result.detail.clear();
    }
    return result;
}
