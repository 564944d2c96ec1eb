// The HTTP listener of the real server over real sockets: keep-alive, the limits, the console's
// files, the headers every answer carries, HTTPS and the allow-list.

#include "HttpE2ESupport.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Response = HttpClient::Response;

// Starts from default Options and changes only the read timeout, for clients whose request is
// expected to fail or to wait long, so the call gives up after that many seconds.
HttpClient::Options withTimeout(std::chrono::seconds timeout) {
    HttpClient::Options options;
    options.timeout = timeout;
    return options;
}

// The server answers on a new connection: what went before left it unharmed.
void expectStillServing(const HttpServer& server) {
    // A client of its own, so a connection the test has just broken or had closed cannot hide
    // whether the server still takes new ones; robots.txt is copied into www/ by the HttpServer
    // constructor.
    HttpClient fresh = server.client();
    EXPECT_EQ(fresh.get("/robots.txt").status, 200);
}

TEST(HttpListener, keepsOneConnectionForManyRequestsUntilAskedToClose) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    // Four requests over one connection, including an API route with no handler and a missing
    // file, show that error answers keep the connection alive too; connectionsOpened() stays at 1.
    for (const char* path : {"/robots.txt", "/app.js", "/api/v1/nothing", "/missing.html"}) {
        const Response answer = client.get(path);
        EXPECT_EQ(answer.header("Connection"), "keep-alive") << path;
    }
    EXPECT_EQ(client.connectionsOpened(), 1);

    // A request asking to close gets "Connection: close" back, and the server then shuts the
    // socket itself.
    EXPECT_EQ(client.get("/robots.txt", {{"Connection", "close"}}).header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());

    // HTTP/1.0 closes unless it asks for keep-alive.
    HttpClient old = server.client();
    // With no Connection field, an HTTP/1.0 request is answered and then closed.
    old.sendRaw("GET /robots.txt HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.readResponse().status, 200);
    EXPECT_TRUE(old.closedByServer());
    HttpClient kept = server.client();
    kept.sendRaw("GET /robots.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(kept.readResponse().header("Connection"), "keep-alive");
    // The 300 ms wait only shows that the server did not close at once after answering.
    EXPECT_FALSE(kept.closedByServer(std::chrono::milliseconds(300)));

    // Two requests sent back to back are both answered, in order.
    HttpClient eager = server.client();
    // Both requests go out in one send; their different Content-Type values show the answers come
    // back in request order.
    eager.sendRaw(
        "GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\nGET /app.js HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(eager.readResponse().header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(eager.readResponse().header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(HttpListener, closesSilentAndIdleConnectionsByItsOwnTimesAndKeepsTheConnectionLimit) {
    HttpServer server;
    // The XML listener's idle timeout is not the HTTP listener's.
    server.process().setOption("SysOption", "IdleTimeoutSeconds", "1");
    // MaxConnections 2 admits first and second only; FirstByteSeconds 1 and KeepAliveSeconds 4 are
    // the HTTP listener's own times that the later waits are measured against.
    server.process().setOption("SysOption", "MaxConnections", "2");
    server.process().setOption("HttpOption", "FirstByteSeconds", "1");
    server.process().setOption("HttpOption", "KeepAliveSeconds", "4");
    server.start();
    HttpClient first = server.client();
    HttpClient second = server.client();
    EXPECT_EQ(first.get("/robots.txt").status, 200);
    EXPECT_EQ(second.get("/robots.txt").status, 200);
    // A third while both are open is closed at once.
    HttpClient third = server.client(withTimeout(std::chrono::seconds(2)));
    // The over-limit connection is closed without an answer, so get throws; the 2-second timeout
    // bounds the wait should the server instead leave it open.
    EXPECT_THROW(third.get("/robots.txt"), std::runtime_error);
    server.process().waitForLog("连接数已满");
    // Kept connections stay past the XML listener's second, and go after KeepAliveSeconds.
    EXPECT_FALSE(first.closedByServer(std::chrono::milliseconds(2500)));
    EXPECT_TRUE(first.closedByServer(std::chrono::seconds(6)));
    EXPECT_TRUE(second.closedByServer(std::chrono::seconds(6)));
    // Their threads count them until they have ended, a moment after the close is seen.
    int status = 0;
    // Up to 50 tries 20 ms apart, about one second: until the closed connections' threads have
    // ended, the limit of 2 may still refuse a new client, which shows as a runtime_error
    // swallowed here.
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        try {
            status = server.client().get("/robots.txt").status;
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_EQ(status, 200);
}

TEST(HttpListener, closesAConnectionThatSendsNothingAndLetsOneThatHasBegunFinish) {
    HttpServer server;
    server.process().setOption("HttpOption", "FirstByteSeconds", "1");
    server.start();
    // A connection that sends nothing goes after FirstByteSeconds; one whose request has begun
    // is given the request's own time to finish it.
    HttpClient silent = server.client();
    // Opens the connection without sending a byte.
    silent.sendRaw("");
    HttpClient begun = server.client(withTimeout(std::chrono::seconds(5)));
    // Only the request line, so the request has begun but its header block is unfinished.
    begun.sendRaw("GET /robots.txt HTTP/1.1\r\n");
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(4)));
    // FirstByteSeconds is 1, so the close should come well inside 3.5 s of opening.
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(3500));
    // By now the silent connection's first-byte deadline has passed; the begun request is still
    // answered below, so that deadline no longer applies once bytes have arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    begun.sendRaw("Host: a\r\n\r\n");
    EXPECT_EQ(begun.readResponse().status, 200);
}

// The bytes one connection brings back for `request` until the server closes it (or `limit`
// passes), on a raw socket: every answer, also one that should never have been given.
struct RawExchange {
    // Everything read from the socket: status lines, headers and bodies of every answer, in order.
    std::string received;
    // True only when recv reported the peer's close; false when the deadline ran out first.
    bool closed = false;
    int answers() const {
        int count = 0;
        // Counts each occurrence of "HTTP/1.1 " anywhere in the bytes, stepping one past each find
        // so none is counted twice.
        for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
             at = received.find("HTTP/1.1 ", at + 1)) {
            ++count;
        }
        return count;
    }
    // The status is the three characters after "HTTP/1.1 ", at offsets 9 to 11; for example
    // "HTTP/1.1 400 Bad Request" gives 400, and fewer than 13 bytes gives 0.
    int firstStatus() const { return received.size() > 12 ? std::stoi(received.substr(9, 3)) : 0; }
};

// Unlike HttpClient, this keeps reading past the first answer, so a second answer, given to a
// smuggled request, would be seen.
RawExchange rawExchange(uint16_t port, const std::string& request,
                        std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawExchange exchange;
    // A failed connect, or a send that writes fewer bytes than the request holds, throws after
    // closing the socket.
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        ::close(socket);
        throw std::runtime_error("cannot send the request");
    }
    // One deadline for the whole exchange; each poll waits only the milliseconds still left.
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        // A timeout or a poll error ends the read with closed still false, the sign that the
        // server kept the connection open.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        // recv returning 0 is the server's orderly close; an error is counted as closed too.
        if (n <= 0) {
            exchange.closed = true;
            break;
        }
        exchange.received.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(socket);
    return exchange;
}

TEST(HttpListener, refusesAmbiguousFramingWithOneAnswerAndACloseSoNothingIsSmuggled) {
    HttpServer server;
    server.start();
    // Sent behind each case: a reader that takes the framing otherwise serves it as a request.
    const std::string smuggled = "GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string post =
        "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    // Each head gets the smuggled GET appended; a single answer plus the close show that the bytes
    // after the refused head were never parsed as a request. The case with a coding before chunked
    // is expected to get 501 rather than 400, and is still closed.
    const Case cases[] = {
        {"chunked, identity", post + "Transfer-Encoding: chunked, identity\r\n\r\n", 400},
        {"gzip alone", post + "Transfer-Encoding: gzip\r\n\r\n", 400},
        {"xchunked beside Content-Length: 0",
         post + "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n", 400},
        {"Content-Length beside chunked",
         post + "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunked, then identity in a second field",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n", 400},
        {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501},
        {"chunked from HTTP/1.0",
         "POST /api/v1/session HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"two Host fields", "GET /robots.txt HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"an absolute target naming another host",
         "GET http://b/robots.txt HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"an absolute target with a user", "GET http://x@a/robots.txt HTTP/1.1\r\nHost: a\r\n\r\n",
         400},
        {"an absolute target of another scheme",
         "GET ftp://a/robots.txt HTTP/1.1\r\nHost: a\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        const RawExchange exchange = rawExchange(server.port(), c.head + smuggled);
        EXPECT_EQ(exchange.firstStatus(), c.status) << c.what << "\n" << exchange.received;
        EXPECT_EQ(exchange.answers(), 1) << c.what << "\n" << exchange.received;
        EXPECT_NE(exchange.received.find("Connection: close"), std::string::npos) << c.what;
        EXPECT_TRUE(exchange.closed) << c.what;
    }
    expectStillServing(server);
}

TEST(HttpListener, servesAbsoluteTargetsAndRefusesBodiesThatAreNotJsonOnTheApi) {
    HttpServer server;
    server.start();
    const std::string next = "GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\n";
    // Builds a POST whose Content-Length is the body's size; an empty type leaves the Content-Type
    // field out entirely.
    const auto post = [](const std::string& path, const std::string& type,
                         const std::string& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: a\r\n" +
               (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
        const char* bodyPart;
    };
    // A 400 whose body mentions "name" shows the body was decoded and reached the session route,
    // while a 415 naming application/json shows it was refused for its type; the media type is
    // matched regardless of case and a charset parameter is accepted.
    const Case cases[] = {
        {"an absolute target", "GET http://a/robots.txt HTTP/1.1\r\nHost: a\r\n\r\n", 200,
         "Disallow"},
        {"an absolute target in capitals with a query",
         "GET HTTP://A/robots.txt?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", 200, "Disallow"},
        {"an absolute target without a path", "GET http://a HTTP/1.1\r\nHost: a\r\n\r\n", 200,
         "console"},
        {"an absolute target from HTTP/1.0 without Host",
         "GET http://a/robots.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "Disallow"},
        {"a chunked JSON body",
         "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         400, "name"},
        {"JSON with its charset", post("/api/v1/session", "Application/JSON; charset=utf-8", "{}"),
         400, "name"},
        {"a form",
         post("/api/v1/session", "application/x-www-form-urlencoded", "name=a&password=b"), 415,
         "application/json"},
        {"text", post("/api/v1/session", "text/plain", "{}"), 415, "application/json"},
        {"no type", post("/api/v1/session", "", "{}"), 415, "application/json"},
        {"text to the card route", post("/api/v1/encoders/local/cards", "text/plain", "{}"), 415,
         "application/json"},
    };
    for (const Case& c : cases) {
        // Each request is followed by the GET in `next`; two answers show the connection was not
        // closed after the first answer, even a 400 or 415.
        const RawExchange exchange = rawExchange(server.port(), c.request + next);
        EXPECT_EQ(exchange.firstStatus(), c.status) << c.what << "\n" << exchange.received;
        // Served, and the connection serves on.
        EXPECT_EQ(exchange.answers(), 2) << c.what << "\n" << exchange.received;
        EXPECT_NE(exchange.received.find(c.bodyPart), std::string::npos) << c.what;
    }
}

TEST(HttpListener, refusesWhatItCannotReadAndServesOn) {
    HttpServer server;
    server.start();
    // 17 KiB of header value is beyond the 16 KiB the header block may take.
    const std::string bigHeader(17 * 1024, 'x');
    const std::string bigBody(65 * 1024, 'y');
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // The announced Content-Length of 70000 exceeds 65536, so that case is refused from the head
    // alone, with no body sent.
    const Case cases[] = {
        {"headers over 16 KiB", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + bigHeader + "\r\n\r\n",
         431},
        {"a body announced over 64 KiB",
         "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Length: 70000\r\n\r\n", 413},
        {"a chunked body over 64 KiB",
         "POST /api/v1/session HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n10400\r\n" +
             bigBody + "\r\n0\r\n\r\n",
         413},
        {"no request line", "HELLO\r\n\r\n", 400},
        {"a broken header", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"a bad Content-Length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        // A new client for each case, since every refusal here closes its connection.
        HttpClient client = server.client();
        client.sendRaw(c.request);
        const Response answer = client.readResponse();
        EXPECT_EQ(answer.status, c.status) << c.what;
        // Every refusal carries a problem+json body and ends with a close.
        EXPECT_EQ(answer.header("Content-Type"), "application/problem+json; charset=utf-8")
            << c.what;
        EXPECT_EQ(answer.header("Connection"), "close") << c.what;
        EXPECT_TRUE(client.closedByServer()) << c.what;
    }
    expectStillServing(server);
}

TEST(HttpListener, answersASenderThatStopsHalfwayWith408) {
    HttpServer server;
    server.start();
    // The 20-second timeout lets readResponse outlast the server's own wait for the unfinished
    // header block.
    HttpClient slow = server.client(withTimeout(std::chrono::seconds(20)));
    slow.sendRaw("GET /robots.txt HTTP/1.1\r\nHost: a\r\n");
    // Meanwhile others are served.
    expectStillServing(server);
    const auto sent = std::chrono::steady_clock::now();
    const Response answer = slow.readResponse();
    EXPECT_EQ(answer.status, 408);
    // The 408 comes no sooner than 8 s after the partial head was sent.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::seconds(8));
    EXPECT_TRUE(slow.closedByServer());
    expectStillServing(server);
}

TEST(HttpListener, answersExpectContinueBeforeTheBody) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    // The body is held back until the interim 100 answer has been read; the final 400 then answers
    // the empty JSON object.
    client.sendRaw("POST /api/v1/session HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                   "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.readResponse().status, 100);
    client.sendRaw("{}");
    EXPECT_EQ(client.readResponse().status, 400);
}

TEST(HttpListener, servesTheConsoleFilesAndNothingElse) {
    HttpServer server;
    // A link inside www/ to a file outside it.
    std::filesystem::create_symlink(server.process().file("Option.ini"),
                                    server.process().file("www/settings.txt"));
    server.start();
    struct Case {
        const char* path;
        int status;
        const char* type; // for 200
        const char* body;
    };
    // Percent escapes are decoded before the lookup (%6c is "l"), but traversal out of www/, a
    // directory, the .md file and the symlink all give 404, while a backslash, an encoded NUL or a
    // malformed escape gives 400.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8", "<!doctype html><title>console</title>"},
        {"/app.js", 200, "text/javascript; charset=utf-8", "console.log(1);"},
        {"/img/logo.svg", 200, "image/svg+xml", "<svg/>"},
        {"/robots.txt", 200, "text/plain; charset=utf-8", "User-agent: *\nDisallow: /\n"},
        {"/img/%6cogo.svg", 200, "image/svg+xml", "<svg/>"},
        {"/missing.html", 404, "", ""},
        {"/notes.md", 404, "", ""},
        {"/img/", 404, "", ""},
        {"/../Option.ini", 404, "", ""},
        {"/img/../../Option.ini", 404, "", ""},
        {"/%2e%2e/Option.ini", 404, "", ""},
        {"/%2E%2E%2fOption.ini", 404, "", ""},
        {"/settings.txt", 404, "", ""},
        {"/..%5cOption.ini", 400, "", ""},
        {"/img\\logo.svg", 400, "", ""},
        {"/app.js%00.txt", 400, "", ""},
        {"/%zz", 400, "", ""},
    };
    HttpClient client = server.client();
    for (const Case& c : cases) {
        const Response answer = client.get(c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(answer.header("Content-Type"), c.type) << c.path;
            EXPECT_EQ(answer.body, c.body) << c.path;
        } else {
            EXPECT_EQ(answer.body.find("[SysOption]"), std::string::npos) << c.path;
        }
    }

    const Response head = client.request("HEAD", "/app.js");
    EXPECT_EQ(head.status, 200);
    // 15 is the byte length of "console.log(1);", the length a GET of /app.js sends.
    EXPECT_EQ(head.header("Content-Length"), "15");
    EXPECT_TRUE(head.body.empty());
    // The connection still frames the next answer right after a HEAD.
    EXPECT_EQ(client.get("/app.js").body, "console.log(1);");

    const Response put = client.request("PUT", "/app.js", {}, "x");
    EXPECT_EQ(put.status, 405);
    // A method other than GET or HEAD on a file gets 405, and the Allow field lists those two.
    EXPECT_EQ(put.header("Allow"), "GET, HEAD");
}

TEST(HttpListener, givesEveryAnswerItsSecurityHeaders) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const Response file = client.get("/app.js");
    const Response api = client.get("/api/v1/nothing");
    const Response bad = client.request("PATCH", "/", {}, "x");
    // A file, an API 404 and a PATCH refusal all carry the same fixed security headers, an exact
    // Content-Length and a Date; Strict-Transport-Security is absent on plain HTTP.
    for (const Response* answer : {&file, &api, &bad}) {
        EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(answer->header("X-Frame-Options"), "DENY");
        EXPECT_EQ(answer->header("Content-Security-Policy"),
                  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; object-src 'none'; frame-ancestors 'none'; "
                  "base-uri 'none'; form-action 'self'");
        EXPECT_EQ(answer->header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(answer->header("Content-Length"), std::to_string(answer->body.size()));
        EXPECT_FALSE(answer->header("Date").empty());
        EXPECT_EQ(answer->header("Strict-Transport-Security"), "");
    }
    // Only the API and error answers are checked for no-store here; console files are answered
    // with no-cache instead.
    EXPECT_EQ(api.header("Cache-Control"), "no-store");
    EXPECT_EQ(bad.header("Cache-Control"), "no-store");
    EXPECT_EQ(api.status, 404); // the API's own answer reached through the listener
}

TEST(HttpListener, speaksHttpsWithTheServersCertificate) {
    TestCertificates certificates;
    HttpServer server;
    // The test CA's server certificate and key are copied into the server's folder, and the
    // SysOption entries name them by these relative paths.
    std::filesystem::copy_file(certificates.serverCertificate(),
                               server.process().file("server.pem"));
    std::filesystem::copy_file(certificates.serverKey(), server.process().file("server.key"));
    server.process().setOption("SysOption", "TlsCertificate", "server.pem");
    server.process().setOption("SysOption", "TlsPrivateKey", "server.key");
    server.process().setOption("HttpOption", "Tls", "1");
    server.process().setOption("HttpOption", "FirstByteSeconds", "2");
    // process().start() rather than HttpServer::start(), because the ready log line here carries
    // an HTTPS suffix after the port.
    server.process().start();
    server.process().waitForLog("HTTP服务已启动：端口" + std::to_string(server.port()) +
                                "（HTTPS）");
    // A connection that never begins its handshake goes after FirstByteSeconds.
    HttpClient silent = server.client();
    // Opens a TCP connection that never sends a TLS handshake.
    silent.sendRaw("");

    HttpClient::Options tls;
    tls.tls = true;
    tls.ca = certificates.ca();
    HttpClient client = server.client(tls);
    const Response file = client.get("/robots.txt");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "User-agent: *\nDisallow: /\n");
    // 31536000 s is 365 × 86400, one year; the field is set over HTTPS, unlike the plain answers
    // of the security-header test.
    EXPECT_EQ(file.header("Strict-Transport-Security"), "max-age=31536000");
    // Kept alive inside TLS too.
    const Response signIn = client.request(
        "POST", "/api/v1/session",
        {{"Origin", "https://" + client.hostHeader()}, {"Content-Type", "application/json"}},
        R"({"name":"Desk1","password":"correct horse 42"})");
    EXPECT_EQ(signIn.status, 200);
    EXPECT_NE(signIn.header("Set-Cookie").find("; Secure"), std::string::npos);
    EXPECT_EQ(client.connectionsOpened(), 1);

    // FirstByteSeconds 2 applies before the handshake too, so the silent connection is closed
    // within 6 s.
    EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(6)));

    // Plain text on the HTTPS port gets no answer.
    HttpClient plain = server.client(withTimeout(std::chrono::seconds(3)));
    plain.sendRaw("GET /robots.txt HTTP/1.1\r\nHost: a\r\n\r\n");
    // Nothing a plain client can read comes back, so readResponse throws, at the latest when its
    // 3-second timeout passes.
    EXPECT_THROW(plain.readResponse(), std::runtime_error);
}

TEST(HttpListener, appliesTheAllowList) {
    HttpServer server;
    server.process().setOption("SysOption", "AllowedClients", "127.0.0.2");
    server.process().setOption("HttpOption", "Address", "0.0.0.0");
    server.start();
    HttpClient stranger = server.client();
    EXPECT_THROW(stranger.get("/robots.txt"), std::runtime_error);
    HttpClient::Options fromListed;
    fromListed.source = "127.0.0.2";
    HttpClient listed = server.client(fromListed);
    EXPECT_EQ(listed.get("/robots.txt").status, 200);
    server.process().waitForLog("拒绝连接：127.0.0.1");
}

TEST(HttpListener, listensOnItsOwnAddressOrElseTheXmlListeners) {
    HttpServer own;
    own.process().setOption("SysOption", "ListenAddress", "127.0.0.1");
    own.process().setOption("HttpOption", "Address", "127.0.0.2");
    own.start();
    HttpClient::Options second;
    second.host = "127.0.0.2";
    EXPECT_EQ(own.client(second).get("/robots.txt").status, 200);
    EXPECT_THROW(own.client().get("/robots.txt"), std::runtime_error);

    HttpServer inherited;
    inherited.process().setOption("SysOption", "ListenAddress", "127.0.0.2");
    inherited.process().launch();
    inherited.process().waitForLog("HTTP服务已启动：端口" + std::to_string(inherited.port()));
    EXPECT_EQ(inherited.client(second).get("/robots.txt").status, 200);
    EXPECT_THROW(inherited.client().get("/robots.txt"), std::runtime_error);
}

TEST(HttpListener, showsAPortItCannotBindAndTheRestServesOn) {
    HttpServer server;
    // Another program holds the HTTP port.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    // Not start(): it would take the message for its own port's and try another.
    server.process().launch();
    server.process().waitForLog(
        "HTTP服务无法启动：Could not bind socket. Address and port are already in use.");
    EXPECT_TRUE(server.process().waitForOutput("HTTP服务无法启动"));
    // The XML side still answers a ReadCard request although the HTTP listener failed to start.
    EXPECT_EQ(server.process().exchange(R"(<DoorRequest type="ReadCard"/>)").kind,
              PmsClient::Reply::Message);
    ::close(holder);
}

TEST(HttpListener, leavesEverythingAsItWasWithItsPortUnset) {
    // A bare ServerProcess, unlike HttpServer, writes no HttpOption section and no Accounts.ini.
    ServerProcess server;
    server.start();
    EXPECT_EQ(server.exchange(R"(<DoorRequest type="ReadCard"/>)").kind, PmsClient::Reply::Message);
    EXPECT_EQ(server.stop(), 0);
    for (const std::string& entry : server.logEntries()) {
        EXPECT_EQ(entry.find("HTTP"), std::string::npos) << entry;
    }
    // With no HTTP listener the key journal is never created, and Option.ini gains no HttpOption
    // section.
    EXPECT_FALSE(fileExists(server.file("KeyJournal.db")));
    EXPECT_FALSE(fileExists(server.file("Accounts.ini")));
    EXPECT_EQ(readFile(server.file("Option.ini")).find("HttpOption"), std::string::npos);
}

TEST(HttpListener, logsItsStartAndStop) {
    HttpServer server;
    server.start();
    EXPECT_EQ(server.process().stop(), 0);
    const auto entries = server.process().logEntries();
    // Exactly one start entry and one stop entry, matched as whole log entries.
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         "HTTP服务已启动：端口" + std::to_string(server.port())),
              1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "HTTP服务已停止"), 1);
    // The listener keeps the key journal on: the sign-ins are entries.
    EXPECT_TRUE(fileExists(server.process().file("KeyJournal.db")));
}

} // namespace
