// doorlock-client: sends one request to the door-lock interface server and prints the answer.

#include "client/ClientCommand.h"
#include "client/PmsExchange.h"
#include "client/RequestBuilder.h"
#include "platform/TcpConnection.h"
#include "platform/TlsContext.h"
#include "platform/Xml.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

// Exit codes: 0 for result code 200 and for help, 1 for result code 500, 2 when no complete
// response arrived or any other exception reached main, 3 for an answer without either code, and
// 64 for a bad command line, an unreadable file or a failed TLS setup.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;
constexpr int ExitNoResponse = 2;
constexpr int ExitOddResponse = 3;
constexpr int ExitUsage = 64; // as sysexits' EX_USAGE, so that "no response" stays distinct

const char* const Name = "doorlock-client";

// Returns the text of the first root child named ResultCode. It returns empty when the response
// does not parse or has no such child, and empty matches neither code below.
std::string resultCode(const std::string& response) {
    XmlDocument document;
    if (!document.parse(response)) {
        return {};
    }
    XmlNode root = document.root();
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        if (root.child(i).name() == "ResultCode") {
            return root.childValue(i);
        }
    }
    return {};
}

int run(const std::vector<std::string>& args) {
    ClientCommand command;
    try {
        // Only UsageError is handled here. Any other exception from parse reaches main.
        command = ClientCommand::parse(args);
    } catch (const ClientCommand::UsageError& error) {
        std::cerr << Name << ": " << error.what() << "\nTry '" << Name << " --help'.\n";
        return ExitUsage;
    }

    std::string request;
    switch (command.kind) {
    // Help prints and returns before any request is built or any connection is made.
    case ClientCommand::Kind::Help:
        std::cout << ClientCommand::usage();
        return ExitSuccess;
    case ClientCommand::Kind::Issue:
        request = buildIssueCardRequest(command.issue);
        break;
    case ClientCommand::Kind::Read:
        request = buildReadCardRequest();
        break;
    case ClientCommand::Kind::Erase:
        request = buildEraseCardRequest();
        break;
    case ClientCommand::Kind::Send: {
        std::error_code ignored;
        std::ifstream file;
        // The error_code overload keeps a failed status check from throwing. A directory is never
        // opened, so it falls to the "cannot read" branch below.
        if (!std::filesystem::is_directory(command.file, ignored)) {
            file.open(command.file, std::ios::binary);
        }
        if (file) {
            // Reads the whole file as raw bytes and sends them unchanged.
            request.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        // A missing, unopenable or directory path, or a read that goes bad, ends with exit 64. An
        // empty file opens and sends an empty request.
        if (!file.is_open() || file.bad()) {
            std::cerr << Name << ": cannot read " << command.file << "\n";
            return ExitUsage;
        }
        break;
    }
    }

    std::shared_ptr<TlsContext> tls;
    if (command.tls) {
        // The warning is printed before the context is built, so it appears even when the setup
        // then fails.
        if (command.insecure) {
            std::cerr << Name
                      << ": warning: --insecure: the server's certificate is not checked; anyone "
                         "on the way can read and change this request\n";
        }
        try {
            // The last argument turns on verification of the server's certificate unless
            // --insecure was given.
            tls = TlsContext::forClient(command.caFile, command.certFile, command.keyFile,
                                        !command.insecure);
        } catch (const TcpError& error) {
            std::cerr << Name << ": " << error.what() << "\n";
            return ExitUsage;
        }
    }

    const std::string where = command.host + ":" + std::to_string(command.port);
    // A timeoutSeconds of 0 reaches PmsExchange as a zero timeout, which waits without limit.
    PmsExchange exchange = PmsExchange::run(command.host, command.port, request,
                                            std::chrono::seconds(command.timeoutSeconds), tls);
    switch (exchange.outcome) {
    case PmsExchange::Outcome::Answered:
        break;
    case PmsExchange::Outcome::Refused:
        std::cerr << Name << ": no response: connection refused by " << where << "\n";
        return ExitNoResponse;
    case PmsExchange::Outcome::ClosedUnanswered:
        std::cerr << Name << ": no response: " << where
                  << " closed the connection without answering";
        // For this outcome the response holds the partial bytes that arrived before the close.
        if (!exchange.response.empty()) {
            std::cerr << " (after " << exchange.response.size()
                      << " bytes of an unfinished response)";
        }
        std::cerr << "\n";
        return ExitNoResponse;
    case PmsExchange::Outcome::TimedOut:
        std::cerr << Name << ": no response from " << where << " within " << command.timeoutSeconds
                  << " s\n";
        return ExitNoResponse;
    case PmsExchange::Outcome::Failed:
        std::cerr << Name << ": no response from " << where << ": " << exchange.detail << "\n";
        return ExitNoResponse;
    }

    // The response is printed before its code is checked, so 500 and odd answers still reach
    // stdout. The flush puts it ahead of any stderr message that follows.
    std::cout << exchange.response << "\n" << std::flush;
    const std::string code = resultCode(exchange.response);
    // Compares the exact text, so only "200" and "500" count.
    if (code == "200") {
        return ExitSuccess;
    }
    if (code == "500") {
        return ExitFailure;
    }
    std::cerr << Name << ": the response has no result code 200 or 500\n";
    return ExitOddResponse;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << Name << ": " << error.what() << "\n";
        return ExitNoResponse;
    }
}
