#pragma once
// Thread-safety: one client per thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The PMS side of one TCP connection to the server on 127.0.0.1, speaking NUL-framed messages.
class PmsClient {
public:
    // Connects; throws std::runtime_error when the connection is refused.
    explicit PmsClient(uint16_t port);
    // Connects to `host` (an IPv4 or IPv6 loopback address) from the local address `source`
    // (empty: any), so that a test can be a client at 127.0.0.2, 127.0.0.3, ...
    PmsClient(const std::string& host, uint16_t port, const std::string& source = {});
    ~PmsClient();
    PmsClient(const PmsClient&) = delete;
    PmsClient& operator=(const PmsClient&) = delete;

    // Sends the bytes as they are (add the NUL yourself); throws when the connection is gone.
    void send(std::string_view bytes);

    // What came back: a message (its bytes without the NUL), the server closing the connection
    // first (`text` then holds any bytes of an unfinished message), or nothing within the time.
    struct Reply {
        enum Kind { Message, Closed, Timeout } kind = Timeout;
        std::string text;
    };
    Reply read(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void connectTo(const std::string& host, uint16_t port, const std::string& source);

    int m_socket = -1;
    std::string m_pending; // bytes after the last message's NUL
};

// Sends one request followed by a NUL on a new connection and reads the reply.
PmsClient::Reply exchange(uint16_t port, std::string_view request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// An IssueCard request with one child per value, at positions 0, 1, ... (named P0, P1, ...: the
// server reads children by position, not by name).
std::string issueRequest(const std::vector<std::string>& values);
