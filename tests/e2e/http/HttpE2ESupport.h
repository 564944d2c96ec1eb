#pragma once
// Thread-safety: one test thread.

#include "HttpClient.h"
#include "ServerProcess.h"

#include <cstdint>
#include <string>

// The real server with its HTTP listener on a free port, a few console files in its www/ and
// Accounts.ini holding one account of each kind that the tests sign in with.
class HttpServer {
public:
    static constexpr const char* DeskName = "Desk1";
    static constexpr const char* DeskPassword = "correct horse 42";

    HttpServer();

    ServerProcess& process() { return m_server; }
    uint16_t port() const { return m_port; }
    // The token of the account "monitor" (role audit).
    const std::string& token() const { return m_token; }

    // Starts the server and waits until the HTTP listener runs.
    void start();
    HttpClient client(HttpClient::Options options = {}) const;
    // Signs DeskName in; the cookie's "doorlock_session=..." part.
    std::string signIn(HttpClient& client) const;

private:
    ServerProcess m_server;
    uint16_t m_port;
    std::string m_token;
};

// Every byte of a file (its -wal beside it too, for an SQLite file); "" when missing.
std::string fileBytes(const std::string& path);
