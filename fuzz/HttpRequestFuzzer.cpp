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
// encoder wrote; no more answers than the input holds whole requests, framed strictly (a body
// read as a request of its own is a smuggled request); and neither an answer nor the log may hold
// the token itself, nor an answer a file from outside the console's folder.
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
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// What the answers on one connection were.
struct Answers {
    std::size_t cardsAnswered = 0; // 201 with a card number
    std::size_t final = 0;         // every answer but 100 Continue
    bool closedAfterError = false; // the last is a refusal that closes the connection
};

// Reads the answers one after another; each must be whole, and nothing may follow the last.
Answers checkAnswers(std::string_view replies) {
    Answers answers;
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
        answers.cardsAnswered +=
            status == 201 && parser->get().body().find("\"cardNo\"") != std::string::npos;
        if (status >= 200) {
            ++answers.final;
            answers.closedAfterError = status >= 400 && !parser->get().keep_alive();
        }
        replies.remove_prefix(used);
    }
    return answers;
}

bool sameText(std::string_view a, std::string_view b) {
    return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                                 boost::beast::string_view(b.data(), b.size()));
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// How many whole requests the input holds, framed as strictly as HTTP/1.1 allows and written
// apart from the listener's reader: each head up to its empty line, then a body by one
// Content-Length or by the chunked coding alone. The count stops at the first request framed in
// any other way, since a reader cannot know where its body ends; the server may answer that one
// with a refusal and must then close.
std::size_t wholeRequests(std::string_view input) {
    std::size_t count = 0;
    for (;;) {
        while (input.substr(0, 2) == "\r\n") {
            input.remove_prefix(2);
        }
        const std::size_t end = input.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            return count;
        }
        std::string_view fields = input.substr(0, end + 2);
        input.remove_prefix(end + 4);
        fields.remove_prefix(fields.find("\r\n") + 2); // the request line
        // A field continued on a line that begins with a blank (obsolete folding) is one field,
        // its parts joined by a space, as HTTP/1.1 lets a server read it.
        std::string unfolded;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields.substr(i, 2) == "\r\n" && i + 2 < fields.size() &&
                (fields[i + 2] == ' ' || fields[i + 2] == '\t')) {
                unfolded += ' ';
                ++i;
                continue;
            }
            unfolded += fields[i];
        }
        std::string_view head = unfolded;
        std::optional<std::string_view> length;
        std::vector<std::string_view> codings;
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head.remove_prefix(eol + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                return count;
            }
            const std::string_view name = line.substr(0, colon);
            std::string_view value = trimmed(line.substr(colon + 1));
            if (sameText(name, "Content-Length")) {
                if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
                    value.size() > 9 || (length && *length != value)) {
                    return count;
                }
                length = value;
            } else if (sameText(name, "Transfer-Encoding")) {
                for (;;) {
                    const std::size_t comma = value.find(',');
                    if (const std::string_view coding = trimmed(value.substr(0, comma));
                        !coding.empty()) {
                        codings.push_back(coding);
                    }
                    if (comma == std::string_view::npos) {
                        break;
                    }
                    value.remove_prefix(comma + 1);
                }
            }
        }
        const bool chunked = codings.size() == 1 && sameText(codings.front(), "chunked");
        if (!codings.empty() && (!chunked || length)) {
            return count;
        }
        if (chunked) {
            for (;;) {
                const std::size_t eol = input.find("\r\n");
                if (eol == std::string_view::npos) {
                    return count;
                }
                const std::string_view digits =
                    trimmed(input.substr(0, eol).substr(0, input.substr(0, eol).find(';')));
                if (digits.empty() || digits.size() > 8 ||
                    digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    return count;
                }
                const std::size_t size = std::stoul(std::string(digits), nullptr, 16);
                input.remove_prefix(eol + 2);
                if (size == 0) {
                    // The trailer fields, up to their empty line.
                    const std::size_t trailerEnd =
                        input.substr(0, 2) == "\r\n" ? 0 : input.find("\r\n\r\n");
                    if (trailerEnd == std::string_view::npos) {
                        return count;
                    }
                    input.remove_prefix(trailerEnd == 0 ? 2 : trailerEnd + 4);
                    break;
                }
                if (input.size() < size + 2 || input.substr(size, 2) != "\r\n") {
                    return count;
                }
                input.remove_prefix(size + 2);
            }
        } else if (length) {
            const std::size_t size = std::stoul(std::string(*length));
            if (input.size() < size) {
                return count;
            }
            input.remove_prefix(size);
        }
        ++count;
    }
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
    const Answers answers = checkAnswers(replies);
    // Never a card answered as written that the encoder did not write.
    if (answers.cardsAnswered > objects.cardsWritten()) {
        fail("a card answered as written that the encoder did not write", replies);
    }
    // Never more answers than requests were sent: bytes inside a body read as a request of their
    // own are a request smuggled past whatever checked the first.
    if (answers.final - (answers.closedAfterError ? 1 : 0) > wholeRequests(input)) {
        fail("more answers than whole requests on one connection", input);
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
