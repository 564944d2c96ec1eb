// Fuzz target: bytes as a browser or a PMS's HTTP client sends them on one connection, through
// the HTTP listener's own loop for a connection (Beast's parser with the header, body and time
// limits, the sign-in and the session cookie, the token check, the API's routes over the
// simulated encoder library, the records and the key journal on a scratch folder, the console's
// files) and back.
//
// Each input is one connection over loopback: the bytes are sent, the sending side is shut
// down, and the connection is served until the server closes it, so one input may hold several
// requests on a kept connection. The answers must read back, one after another, as complete
// HTTP/1.1 responses with nothing left over; a JSON or problem body must be JSON, a problem's
// `status` the response's own; no more answers may say a card was written than the simulated
// encoder wrote; and neither an answer nor the log may hold the token itself, nor an answer a
// file from outside the console's folder.
//
// The scratch folder's Accounts.ini holds one token of the admin role (the seeds in
// fuzz/corpus/http carry it), so that the API's routes are reached past the token check; a wrong
// token, a cookie and the sign-in are reached too.
//
// Thread-safety: libFuzzer calls the entry point on one thread.

#include "ApiService.h"
#include "FuzzScratch.h"
#include "FuzzServer.h"
#include "HttpListener.h"
#include "HttpSite.h"
#include "KeyJournal.h"
#include "TimerSignalHeld.h"
#include "platform/TcpConnection.h"

#include <asio.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace http = boost::beast::http;

// The token the seeds carry, and its SHA-256 as Accounts.ini keeps it.
constexpr std::string_view Token = "CxDFeOAuPxk6tIDNs5CyEkbncSA_Hy4EGWvZXUmS8l4";
constexpr std::string_view TokenHash =
    "5987a45f6e5314b7082e0d6214d48bcf4579fc146613cf90463bea82f6ba3f57";
// Written in a file beside the console's folder: no answer may ever hold it.
constexpr std::string_view OutsideMarker = "outside-the-console-folder-7f3a9c";

[[noreturn]] void fail(const char* what, std::string_view detail) {
    fuzzFinding("http_request_fuzzer", what, detail);
}

std::string readFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The server's objects over the scratch folder with the key journal, the accounts and the
// console's files beside them, released in reverse order at exit.
class ServerObjects {
public:
    ServerObjects() {
        const std::string& folder = m_server.folder();
        std::ofstream(folder + "Accounts.ini", std::ios::binary)
            << "token fuzz admin " << TokenHash << " 2026-12-16T00:00:00+00:00\n";
        std::filesystem::create_directories(folder + "www/app");
        std::ofstream(folder + "www/index.html", std::ios::binary)
            << "<!doctype html><title>console</title>\n";
        std::ofstream(folder + "www/app/console.js", std::ios::binary) << "'use strict';\n";
        std::ofstream(folder + "secret.txt", std::ios::binary) << OutsideMarker << "\n";

        TSysOption& sysOption = m_server.sysOption();
        sysOption.UseNativeDoorlockDb = true;
        sysOption.SaveDoorlockRecord = true;
        // As the server does with the HTTP listener on: every card operation is journalled.
        sysOption.KeyJournal = true;
        OpenKeyJournal(folder, sysOption);
        m_site = std::make_unique<HttpSite>(m_api, folder + "Accounts.ini", folder + "www/");
    }

    ~ServerObjects() {
        m_site.reset();
        CloseKeyJournal();
    }

    ServerObjects(const ServerObjects&) = delete;
    ServerObjects& operator=(const ServerObjects&) = delete;

    // Every input starts from the same encoder and log; the journal keeps growing, as it does.
    void reset() { m_server.resetEncoderAndLog(); }

    HttpSite& site() { return *m_site; }
    std::string log() const { return readFile(m_server.logFile()); }
    // The cards the simulated encoder wrote since the input began.
    std::size_t cardsWritten() const {
        std::istringstream journal(readFile(m_server.folder() + "EncoderSim.log"));
        std::size_t written = 0;
        for (std::string line; std::getline(journal, line);) {
            const bool write = line.rfind("QJSDK_WriteGuestCard(", 0) == 0;
            written += write && line.size() > 4 && line.compare(line.size() - 4, 4, " = 0") == 0;
        }
        return written;
    }

    // A connected pair over loopback: the client's end and the server's end.
    std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connect() { return m_server.connect(); }

private:
    // First made, last released: the journal and the site go before the server's objects.
    FuzzServer m_server{"http_request_fuzzer", "http-fuzz"};
    ApiService m_api;
    std::unique_ptr<HttpSite> m_site;
};

// One response's body, by its type.
void checkBody(int status, const std::string& type, const std::string& body) {
    const bool problem = type.rfind("application/problem+json", 0) == 0;
    if (!problem && type.rfind("application/json", 0) != 0) {
        return;
    }
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) {
        fail("a JSON answer that is no JSON", body);
    }
    if (problem &&
        (!document.is_object() || !document.contains("status") || document["status"] != status)) {
        fail("a problem whose status is not the answer's", body);
    }
}

// The length of the whole response at the front of `replies` (0 when there is none), read with
// `head` telling whether it answers a HEAD (a length but no body).
std::size_t readResponse(std::string_view replies, bool head,
                         http::response_parser<http::string_body>& parser) {
    parser.eager(true);
    parser.skip(head);
    boost::beast::error_code error;
    const std::size_t used = parser.put(boost::asio::buffer(replies.data(), replies.size()), error);
    if ((error && error != http::error::need_more) || !parser.is_header_done()) {
        return 0;
    }
    if (!parser.is_done() && !parser.get().has_content_length() && !parser.chunked()) {
        // A body framed by the end of the connection: all that is left.
        parser.put_eof(error);
    }
    return !error && parser.is_done() ? used : 0;
}

// Reads the answers one after another; each must be whole, and nothing may follow the last.
// Gives the number of answers that say a card was written (201 with its card number).
std::size_t checkAnswers(std::string_view replies) {
    std::size_t cardsAnswered = 0;
    while (!replies.empty()) {
        auto parser = std::make_unique<http::response_parser<http::string_body>>();
        parser->body_limit(16 * 1024 * 1024);
        std::size_t used = readResponse(replies, false, *parser);
        // An answer to a HEAD carries the length of a body it does not send: its "body" is then
        // missing, or is the next answer.
        const bool head = parser->is_header_done() && parser->get().has_content_length() &&
                          (used == 0 || parser->get().body().rfind("HTTP/1.", 0) == 0);
        if (head) {
            parser = std::make_unique<http::response_parser<http::string_body>>();
            used = readResponse(replies, true, *parser);
        }
        if (used == 0) {
            fail("an answer that is not a whole HTTP response", replies);
        }
        const int status = static_cast<int>(parser->get().result_int());
        if (status > 599 || (status < 200 && status != 100)) {
            fail("an answer with an unknown status", replies.substr(0, used));
        }
        if (!head) {
            checkBody(status, std::string(parser->get()[http::field::content_type]),
                      parser->get().body());
        }
        cardsAnswered +=
            status == 201 && parser->get().body().find("\"cardNo\"") != std::string::npos;
        replies.remove_prefix(used);
    }
    return cardsAnswered;
}

// Whether every time the token is in the input it is the credentials of an Authorization header
// (then it must never be written anywhere); a token sent in a path or a body may be echoed.
bool tokenOnlyAsCredentials(std::string_view input) {
    const std::string bearer = "Bearer " + std::string(Token);
    std::size_t tokens = 0;
    std::size_t credentials = 0;
    for (std::size_t at = input.find(Token); at != std::string_view::npos;
         at = input.find(Token, at + 1)) {
        ++tokens;
    }
    for (std::size_t at = input.find(bearer); at != std::string_view::npos;
         at = input.find(bearer, at + 1)) {
        ++credentials;
    }
    return tokens == credentials;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TimerSignalHeld timerSignalHeld;
    static ServerObjects objects;
    objects.reset();

    auto [client, server] = objects.connect();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    asio::write(client, asio::buffer(input.data(), input.size()));
    client.shutdown(asio::ip::tcp::socket::shutdown_send);

    {
        TcpConnection connection(std::move(server), nullptr);
        HttpListener::serve(connection, objects.site());
    }

    std::string replies;
    std::error_code error;
    char buffer[4096];
    for (;;) {
        const std::size_t n = client.read_some(asio::buffer(buffer), error);
        if (error) {
            break;
        }
        replies.append(buffer, n);
    }
    if (error != asio::error::eof) {
        fail("reading the answers failed", error.message());
    }
    // Never a card answered as written that the encoder did not write.
    if (checkAnswers(replies) > objects.cardsWritten()) {
        fail("a card answered as written that the encoder did not write", replies);
    }
    // An answer may echo what was sent (a path in a 404's detail, say).
    if (input.find(OutsideMarker) == std::string_view::npos &&
        replies.find(OutsideMarker) != std::string::npos) {
        fail("a file from outside the console's folder was served", input);
    }
    if (tokenOnlyAsCredentials(input)) {
        if (replies.find(Token) != std::string::npos) {
            fail("the token in an answer", replies);
        }
        if (objects.log().find(Token) != std::string::npos) {
            fail("the token in the log", objects.log());
        }
    }
    return 0;
}
