#pragma once
// Thread-safety: exchange() from the load's client threads, each with its own client number
// (each client's kept connection is touched by that client's thread only).

#include <cstdint>
#include <string>
#include <vector>

// How the bench's clients talk HTTP/1.1 to the server over loopback: a complete request sent,
// the response read as far as its framing says (Boost.Beast's parser reads it). Either a new
// connection for every request, as a script or a PMS that closes after each call does, or one
// connection per client kept open between its requests, as an integration with a connection
// pool does; a kept connection the server closed is replaced by a new one at the next request.
class HttpExchange {
public:
    HttpExchange(uint16_t port, int clients, bool keepConnections);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // `request` is the whole request (head and body). The answer is the status code, a line
    // break and the body, so that a check sees both; false when no whole response came.
    bool exchange(int client, const std::string& request, std::string& answer);

    // A request for the JSON API with its framing headers: Host, the Bearer token, the body's
    // length and type, and "Connection: close" unless connections are kept.
    std::string request(const std::string& method, const std::string& target,
                        const std::string& token, const std::string& jsonBody) const;

private:
    int connect() const;

    uint16_t m_port;
    bool m_keep;
    std::vector<int> m_sockets; // each client's kept connection, or -1
};
