/*
 * Holds a blocking request-and-answer conversation with a station on top of asio. Each step
 * (resolve and connect, TLS handshake, write, read up to a NUL) starts an asynchronous operation
 * whose handler sets a local flag, and runUntil drives the private io_context for that step's time
 * limit. open connects and sends a Hello request, accepting the station only when it answers Ok
 * with our version. exchange opens when needed, then sends one NUL-terminated message and reads
 * one NUL-terminated answer. A timeout or error closes the socket and drops the TLS stream and
 * receive buffer, so the next open starts afresh; m_reachable records whether the last open or
 * exchange worked.
 */
#include "StationConnection.h"

#include "EncoderServiceAnswer.h"
#include "EncoderServiceRequest.h"
#include "platform/TcpConnection.h"
#include "platform/TlsClientStream.h"

#include <asio/connect.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <functional>

StationConnection::StationConnection(Settings settings)
    : m_settings(std::move(settings)), m_name((m_settings.tls ? "tls://" : "") + m_settings.host +
                                              ":" + std::to_string(m_settings.port)),
      m_socket(m_io) {}

StationConnection::~StationConnection() {
    close();
}

// Errors are ignored, so this works on a socket that was never opened or is already closed;
// clearing m_received discards any partial answer.
void StationConnection::close() {
    m_open = false;
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_tls.reset();
    m_received.clear();
}

// The restart is needed because an earlier run leaves the io_context stopped. Handlers set `done`
// by reference on this thread while the loop runs. On timeout, closing the socket and calling
// `cancel` make pending handlers finish as aborted, and the unlimited run() drains them, so none
// of them touches the caller's locals after it returns.
bool StationConnection::runUntil(const bool& done, std::chrono::milliseconds limit,
                                 const std::function<void()>& cancel) {
    m_io.restart();
    m_io.run_for(limit);
    if (done) {
        return true;
    }
    // Closing the socket ends every operation on it; their handlers run (and let go of the TLS
    // stream) before the stream goes.
    asio::error_code ignored;
    m_socket.close(ignored);
    if (cancel) {
        cancel();
    }
    m_io.restart();
    m_io.run();
    close();
    return false;
}

// The station never speaks first: a connection that has something to read while we wait for
// nothing has been closed by the station (its stop, its idle timeout, a restart).
bool StationConnection::stale() {
    return socketHasInput(m_socket);
}

// Starting with close ensures a reconnect never reuses an old socket, TLS stream or buffered
// bytes. The connect is chained inside the resolve handler, and both handlers report through the
// same `failure` and `done`.
bool StationConnection::connect(std::string& error) {
    close();
    asio::ip::tcp::resolver resolver(m_io);
    bool done = false;
    asio::error_code failure;
    resolver.async_resolve(
        m_settings.host, std::to_string(m_settings.port),
        [&](const asio::error_code& e, const asio::ip::tcp::resolver::results_type& found) {
            if (e) {
                failure = e;
                done = true;
                return;
            }
            asio::async_connect(m_socket, found,
                                [&](const asio::error_code& e2, const asio::ip::tcp::endpoint&) {
                                    failure = e2;
                                    done = true;
                                });
        });
    // The resolver lives in this frame, so only this wait can cancel it; on timeout runUntil has
    // already closed everything.
    if (!runUntil(done, m_settings.connectTimeout, [&resolver] { resolver.cancel(); })) {
        error = "connection timed out";
        return false;
    }
    if (failure) {
        close();
        error = failure.message();
        return false;
    }
    asio::error_code ignored;
    // Each message is short and then waits for an answer, so Nagle's delay is turned off to send
    // it at once.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!m_settings.tls) {
        return true;
    }
    try {
        // Construction may throw TcpError, which is turned into an ordinary failure with the
        // connection closed.
        m_tls = TlsClientStream::make(m_socket, *m_settings.tls, m_settings.host);
    } catch (const TcpError& refused) {
        close();
        error = refused.what();
        return false;
    }
    // `done` is reused for the handshake.
    done = false;
    m_tls->asyncHandshake([&](const asio::error_code& e) {
        failure = e;
        done = true;
    });
    if (!runUntil(done, m_settings.connectTimeout)) {
        error = "TLS handshake timed out";
        return false;
    }
    if (failure) {
        close();
        error = "TLS handshake failed: " + failure.message();
        return false;
    }
    return true;
}

bool StationConnection::send(const std::string& message, std::string& error) {
    // A copy so the frame's NUL can be appended; it outlives the write because runUntil drains
    // every handler before returning.
    std::string bytes = message;
    bytes += '\0';
    bool done = false;
    asio::error_code failure;
    const auto handler = [&](const asio::error_code& e, std::size_t) {
        failure = e;
        done = true;
    };
    if (m_tls) {
        m_tls->asyncWrite(bytes, handler);
    } else {
        asio::async_write(m_socket, asio::buffer(bytes), handler);
    }
    if (!runUntil(done, m_settings.answerTimeout)) {
        error = "no answer in time";
        return false;
    }
    if (failure) {
        close();
        error = failure.message();
        return false;
    }
    return true;
}

bool StationConnection::receive(std::string& answer, std::string& error) {
    bool done = false;
    asio::error_code failure;
    std::size_t length = 0;
    const auto handler = [&](const asio::error_code& e, std::size_t n) {
        failure = e;
        length = n;
        done = true;
    };
    if (m_tls) {
        // The limit is the largest message plus its NUL; a longer stream makes the read fail
        // instead of buffering without end.
        m_tls->asyncReadUntil(m_received, EncoderServiceMaxBytes + 1, '\0', handler);
    } else {
        asio::async_read_until(
            m_socket, asio::dynamic_buffer(m_received, EncoderServiceMaxBytes + 1), '\0', handler);
    }
    if (!runUntil(done, m_settings.answerTimeout)) {
        error = "no answer in time";
        return false;
    }
    if (failure) {
        close();
        error =
            failure == asio::error::eof ? "the station closed the connection" : failure.message();
        return false;
    }
    // `length` counts through the NUL, so length - 1 drops it; bytes after the NUL stay in
    // m_received. For example "OK\0" gives length 3 and answer "OK".
    answer = m_received.substr(0, length - 1);
    m_received.erase(0, length);
    return true;
}

bool StationConnection::open(std::string& error) {
    // An open connection is reused only while the station has not closed it.
    if (m_open && !stale()) {
        return true;
    }
    // The lambda lets every path end at the single m_reachable update below.
    const bool ok = [&] {
        if (!connect(error)) {
            return false;
        }
        EncoderServiceRequest hello;
        std::string text;
        if (!send(hello.encode(), error) || !receive(text, error)) {
            close();
            return false;
        }
        EncoderServiceAnswer answer;
        if (!EncoderServiceAnswer::decode(text, answer, error)) {
            close();
            error = "the station's answer is malformed: " + error;
            return false;
        }
        // A different version is treated as a refusal, and the error text comes from the station's
        // answer.
        if (answer.outcome != EncoderServiceAnswer::Outcome::Ok ||
            answer.Version != EncoderServiceVersion) {
            close();
            error = "the station refused: " + answer.Text;
            return false;
        }
        m_open = true;
        return true;
    }();
    m_reachable.Set(ok);
    return ok;
}

StationConnection::Result StationConnection::exchange(const std::string& message,
                                                      std::string& answer, std::string& error) {
    if (!open(error)) {
        return Result::Unreachable;
    }
    // A failed send or receive also marks the station unreachable, so reachable() turns false as
    // soon as an exchange is lost.
    if (!send(message, error) || !receive(answer, error)) {
        close();
        m_reachable.Set(false);
        return Result::Lost;
    }
    return Result::Answered;
}
