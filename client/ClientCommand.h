#pragma once
// Thread-safety: any thread (a plain value).

#include "client/RequestBuilder.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One run of doorlock-client, as its command line asks for it.
struct ClientCommand {
    enum class Kind { Help, Issue, Read, Erase, Send };

    // A command line that cannot be carried out; the message says why.
    class UsageError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    Kind kind = Kind::Help;
    std::string host = "127.0.0.1";
    uint16_t port = 8886;
    int timeoutSeconds = 30; // 0 waits without limit
    IssueCardFields issue;   // Kind::Issue
    std::string file;        // Kind::Send

    // TLS: the server's port speaks TLS. caFile verifies the server (empty: the system's
    // authorities); certFile and keyFile are the client's certificate; insecure skips checking
    // the server at all.
    bool tls = false;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    bool insecure = false;

    // The arguments after the program name. Throws UsageError.
    static ClientCommand parse(const std::vector<std::string>& args);

    // The text --help prints.
    static const char* usage();
};
