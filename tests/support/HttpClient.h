#pragma once
// Thread-safety: one client per thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small blocking HTTP/1.1 client for tests, over a real socket to a server on this machine:
// plain or TLS, one connection kept open between requests (keep-alive) and opened again when the
// server has closed it. Answers are parsed with Beast's response parser.
//
//     HttpClient client(server.httpPort());
//     HttpClient::Response answer = client.get("/healthz");
//     EXPECT_EQ(answer.status, 200);
//     answer = client.request("POST", "/api/v1/session", {{"Content-Type", "application/json"}},
//                             R"({"name":"desk","password":"..."})");
//     std::string cookie = answer.header("Set-Cookie");
class HttpClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        std::string host = "127.0.0.1"; // an IPv4 or IPv6 address
        std::string source;             // the local address to connect from; empty: any
        bool tls = false;
        std::string ca; // TLS: the authority that signed the server's certificate (PEM)
        std::chrono::milliseconds timeout{std::chrono::seconds(10)}; // for each answer
    };

    struct Response {
        int status = 0;
        Headers headers; // as received, in order
        std::string body;
        // The first header of that name (letter case ignored); empty when there is none.
        std::string header(std::string_view name) const;
        // Every header of that name, in order.
        std::vector<std::string> headerValues(std::string_view name) const;
    };

    // Connects at the first request.
    explicit HttpClient(uint16_t port);
    HttpClient(uint16_t port, Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads its answer. Adds Host (the host and port it connects to) and,
    // when there is a body or the method is POST, PUT or PATCH, Content-Length; `headers` come
    // first and may set Host themselves. Throws std::runtime_error when the connection fails, the
    // answer is malformed or none came within the timeout.
    Response request(const std::string& method, const std::string& target,
                     const Headers& headers = {}, const std::string& body = {});
    Response get(const std::string& target, const Headers& headers = {}) {
        return request("GET", target, headers);
    }

    // For requests a well-behaved client would not send: the bytes as they are, then the answer
    // (`head`: the answer to a HEAD, without a body).
    void sendRaw(std::string_view bytes);
    Response readResponse(bool head = false);

    // Whether the server closes the connection within `limit` (reading and dropping anything it
    // still sends). False while it stays open.
    bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // How many connections this client has opened so far: one for requests kept alive.
    int connectionsOpened() const { return m_connectionsOpened; }
    // The text of Host that request() sends: "127.0.0.1:PORT".
    std::string hostHeader() const;

private:
    struct Connection;
    void connect();
    // Some received bytes; 0 when the server closed; throws on timeout or failure.
    std::size_t receive(char* data, std::size_t size, std::chrono::steady_clock::time_point until);

    uint16_t m_port;
    Options m_options;
    std::unique_ptr<Connection> m_connection;
    std::string m_pending; // received, not yet parsed
    int m_connectionsOpened = 0;
};
