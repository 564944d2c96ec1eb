#pragma once
// Thread-safety: open, exchange and close from one thread at a time (the encoder's request
// worker); reachable() and name() from any thread.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "ReachableState.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TlsClientStream;
class TlsContext;

// A hub's connection to one station's encoder service: opened when needed (connect and TLS
// handshake within the connect time, then Hello with our version), kept open between messages,
// and opened again when the station has closed it (a station restarted meanwhile is used again).
// Every wait has a limit; a late answer counts as none, and the connection is then dropped.
class StationConnection {
public:
    struct Settings {
        std::string host;
        uint16_t port = 0;
        // Null: plain TCP. Otherwise the station's certificate is checked against the context's
        // authority and must name `host`.
        std::shared_ptr<TlsContext> tls;
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(5);
        std::chrono::milliseconds answerTimeout = std::chrono::seconds(30);
    };

    enum class Result {
        Answered,    // `answer` holds the station's answer
        Unreachable, // no connection: nothing was sent
        Lost,        // the message went out, but no answer came in time or the station dropped
    };

    explicit StationConnection(Settings settings);
    ~StationConnection();
    StationConnection(const StationConnection&) = delete;
    StationConnection& operator=(const StationConnection&) = delete;

    // Opens the connection unless it is open and the station has not closed it. False with
    // `error` when the station cannot be reached, its certificate is not trusted, or it refuses
    // our Hello.
    bool open(std::string& error);
    // Sends one message (without its NUL) and waits for the answer (without its NUL).
    Result exchange(const std::string& message, std::string& answer, std::string& error);
    void close();

    // Whether the last attempt to open or use the connection worked.
    bool reachable() const { return m_reachable.Reachable(); }
    // When that last changed (or the connection was made), as UTC milliseconds.
    int64_t reachableSinceUtcMs() const { return m_reachable.SinceUtcMs(); }
    // "HOST:PORT", or "tls://HOST:PORT".
    const std::string& name() const { return m_name; }

private:
    bool stale();
    bool connect(std::string& error);
    bool send(const std::string& message, std::string& error);
    bool receive(std::string& answer, std::string& error);
    // Runs the loop until `done` or `limit`; an operation still running then is cancelled (the
    // connection closed) and false returned.
    bool runUntil(const bool& done, std::chrono::milliseconds limit,
                  const std::function<void()>& cancel = {});

    Settings m_settings;
    std::string m_name;
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    std::unique_ptr<TlsClientStream> m_tls;
    std::string m_received;
    bool m_open = false;
    ReachableState m_reachable;
};
