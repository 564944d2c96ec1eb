// The served contract from the outside: real answers of the real server (the simulated encoder
// in each of its states) on every route, with valid and invalid input, each role and none, are
// checked by a JSON Schema validator no one here wrote (ajv with ajv-formats, from tests/node's
// lock file) against the OpenAPI document the server itself serves: no answer may fall outside it.

#include "AccountStore.h"
#include "HttpE2ESupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>

using nlohmann::json;
using Response = HttpClient::Response;

namespace {

// One fixed stay of a single night, used for every card request, so a keyed replay of it matches
// its first request byte for byte.
const std::string Stay = R"({"building":"00","floor":"01","room":"01",)"
                         R"("checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-17T12:00:00"})";

// Header names are recorded lowercased because HTTP names are case-insensitive. The cast to
// unsigned char keeps bytes above 127 from reaching tolower as negative values.
std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace

TEST(ConformanceE2E, everyAnswerOnEveryRouteIsInsideTheServedDocument) {
    HttpServer server;
    std::string deskToken;
    std::string adminToken;
    {
        // The tokens are written to Accounts.ini before start. The scope saves the store and
        // destroys it before the server starts.
        AccountStore accounts(server.process().file("Accounts.ini"));
        deskToken = accounts.addToken("pms", AccountRole::Desk, "2026-12-16T01:00:00+00:00");
        adminToken = accounts.addToken("it", AccountRole::Admin, "2026-12-16T01:00:00+00:00");
        accounts.save();
    }
    server.start();
    HttpClient client = server.client();
    const std::string origin = "http://" + client.hostHeader();
    const auto bearer = [](const std::string& token) {
        return HttpClient::Headers{{"Authorization", "Bearer " + token}};
    };
    const HttpClient::Headers none;
    const HttpClient::Headers desk = bearer(deskToken);
    const HttpClient::Headers admin = bearer(adminToken);
    const HttpClient::Headers audit = bearer(server.token());
    // A string that is no issued token, to draw the answer for a bad credential.
    const HttpClient::Headers bad = bearer("not-a-token");
    // Appends more's headers after headers' own; both are taken by value, so the callers' lists
    // stay as they are.
    const auto with = [](HttpClient::Headers headers, HttpClient::Headers more) {
        headers.insert(headers.end(), more.begin(), more.end());
        return headers;
    };
    const HttpClient::Headers asJson = {{"Content-Type", "application/json"}};
    // Every state starts from a reset simulator, so nothing from an earlier call carries over. An
    // empty list leaves it just reset.
    const auto encoder = [&](std::vector<std::string> args) {
        server.process().encoderSimOk({"reset"});
        if (!args.empty()) {
            server.process().encoderSimOk(args);
        }
    };

    // The validator checks every answer gathered here, whatever its status: method, target,
    // status, content type, lowercased headers and raw body.
    json answers = json::array();
    const auto ask = [&](const std::string& method, const std::string& target,
                         const HttpClient::Headers& headers, const std::string& body = {}) {
        const Response response = client.request(method, target, headers, body);
        json seen = json::object();
        for (const auto& [name, value] : response.headers) {
            seen[lower(name)] = value;
        }
        answers.push_back({{"method", method},
                           {"target", target},
                           {"status", response.status},
                           {"contentType", response.header("Content-Type")},
                           {"headers", seen},
                           {"body", response.body}});
        return response;
    };

    // The open routes, with each role's credentials, a token that is not one, and none.
    for (const auto& who : {none, desk, audit, admin, bad}) {
        for (const char* target : {"/healthz", "/api/v1/console", "/api/v1/openapi.json"}) {
            ask("GET", target, who);
        }
        for (const char* target : {"/metrics", "/api/v1/status", "/api/v1/journal"}) {
            ask("GET", target, who);
        }
    }
    // POST on routes that are read with GET, with a valid token, to draw the wrong-method answers.
    for (const char* target : {"/healthz", "/metrics", "/api/v1/status", "/api/v1/console",
                               "/api/v1/openapi.json", "/api/v1/journal"}) {
        ask("POST", target, audit);
    }

    // The session.
    const std::string signIn =
        json({{"name", HttpServer::DeskName}, {"password", HttpServer::DeskPassword}}).dump();
    const Response signedIn =
        ask("POST", "/api/v1/session", with(asJson, {{"Origin", origin}}), signIn);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body;
    // Only the name=value part before the first ';' is sent back, without the cookie's attributes.
    const std::string cookieText = signedIn.header("Set-Cookie");
    const HttpClient::Headers cookie = {{"Cookie", cookieText.substr(0, cookieText.find(';'))}};
    // Then an empty object, truncated JSON, a wrong password and a foreign Origin.
    ask("POST", "/api/v1/session", with(asJson, {{"Origin", origin}}), "{}");
    ask("POST", "/api/v1/session", with(asJson, {{"Origin", origin}}), "[1,2");
    ask("POST", "/api/v1/session", with(asJson, {{"Origin", origin}}),
        json({{"name", HttpServer::DeskName}, {"password", "wrong"}}).dump());
    ask("POST", "/api/v1/session", with(asJson, {{"Origin", "http://elsewhere.example"}}), signIn);
    ask("GET", "/api/v1/session", cookie);
    ask("GET", "/api/v1/session", none);
    // Sign-out with a foreign Origin, then with no credentials.
    ask("DELETE", "/api/v1/session", with(cookie, {{"Origin", "http://elsewhere.example"}}));
    ask("DELETE", "/api/v1/session", none);

    // The card routes: each role, good and bad input, and the encoder in its states.
    const std::string cards = "/api/v1/encoders/local/cards";
    const std::string card = "/api/v1/encoders/local/card";
    // Issue, read and clear for each credential set, each group on a freshly reset encoder.
    for (const auto& who : {none, desk, audit, admin, bad}) {
        encoder({});
        ask("POST", cards, with(who, asJson), Stay);
        ask("GET", card, who);
        ask("DELETE", card, who);
    }
    encoder({});
    // Not JSON, an array, missing fields, a date that does not parse, check-in after check-out,
    // and an unknown Copy field.
    for (const std::string& body :
         {std::string("not json"), std::string("[]"), std::string(R"({"room":"01"})"),
          std::string(R"({"building":"00","floor":"01","room":"01","checkIn":"today",)"
                      R"("checkOut":"2026-12-17T12:00:00"})"),
          std::string(R"({"building":"00","floor":"01","room":"01","checkIn":)"
                      R"("2026-12-18T14:00:00","checkOut":"2026-12-17T12:00:00"})"),
          std::string(R"({"building":"00","floor":"01","room":"01","checkIn":)"
                      R"("2026-12-16T14:00:00","checkOut":"2026-12-17T12:00:00","Copy":true})")}) {
        ask("POST", cards, with(desk, asJson), body);
    }
    // A wrong content type, an unknown encoder name, and methods a route does not have.
    ask("POST", cards, with(desk, {{"Content-Type", "text/plain"}}), Stay);
    ask("POST", "/api/v1/encoders/desk9/cards", with(desk, asJson), Stay);
    ask("GET", "/api/v1/encoders/desk9/card", desk);
    ask("DELETE", "/api/v1/encoders/desk9/card", desk);
    ask("GET", cards, desk);
    ask("PUT", card, desk);
    // Retries with a key: the first, its replay, another body, a malformed key.
    const HttpClient::Headers keyed = with(with(desk, asJson), {{"Idempotency-Key", "\"c-1\""}});
    ask("POST", cards, keyed, Stay);
    ask("POST", cards, keyed, Stay);
    ask("POST", cards, keyed,
        R"({"building":"00","floor":"01","room":"02",)"
        R"("checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-17T12:00:00"})");
    ask("POST", cards, with(with(desk, asJson), {{"Idempotency-Key", "two words"}}), Stay);
    // Each state is passed to the simulator as it stands: a removed card, a blank card, an
    // unplugged encoder, and failures with the given codes on write, read or clear.
    const std::vector<std::vector<std::string>> states = {
        {"remove"},
        {"blank"},
        {"unplug"},
        {"fail", "25", "--on", "write"},
        {"fail", "24", "--on", "read"},
        {"fail", "25", "--on", "clear"},
        {"fail", "34", "--on", "write"},
        {"fail", "34", "--on", "read"},
        {"fail", "35", "--on", "clear"},
        {"fail", "39", "--on", "read"},
        {"fail", "30", "--on", "read"},
        {"fail", "21", "--on", "write"},
    };
    // The state is set again before each call, so each of the three calls meets it freshly set
    // rather than as the previous call left it.
    for (const auto& state : states) {
        encoder(state);
        ask("POST", cards, with(desk, asJson), Stay);
        encoder(state);
        ask("GET", card, desk);
        encoder(state);
        ask("DELETE", card, desk);
    }
    // Reset before the journal queries.
    encoder({});

    // The journal: pages, filters, the CSV, bad parameters.
    for (const char* query : {"", "?limit=1", "?room=000101", "?channel=http&operation=issue",
                              "?from=2026-01-01&to=2030-01-01", "?limit=0", "?rom=1", "?after=x",
                              "?channel=fax", "?from=yesterday"}) {
        ask("GET", std::string("/api/v1/journal") + query, audit);
    }
    ask("GET", "/api/v1/journal", with(audit, {{"Accept", "text/csv"}}));
    ask("GET", "/api/v1/journal", with(admin, {{"Accept", "text/csv"}}));

    // What the listener refuses before any route, each on a connection of its own (it closes it).
    const auto askRaw = [&](const std::string& method, const std::string& target,
                            const std::string& rest) {
        HttpClient raw = server.client();
        raw.sendRaw(method + " " + target + " HTTP/1.1\r\nHost: " + raw.hostHeader() + "\r\n" +
                    rest);
        const Response response = raw.readResponse();
        json seen = json::object();
        for (const auto& [name, value] : response.headers) {
            seen[lower(name)] = value;
        }
        answers.push_back({{"method", method},
                           {"target", target},
                           {"status", response.status},
                           {"contentType", response.header("Content-Type")},
                           {"headers", seen},
                           {"body", response.body}});
    };
    // Chunked not last, Content-Length beside chunked, a body of 70000 bytes, a 17 KiB header, and
    // a body on a GET.
    askRaw("POST", cards, "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n");
    askRaw("POST", cards, "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n");
    askRaw("POST", cards, "Content-Length: 70000\r\n\r\n");
    askRaw("GET", "/api/v1/status", "X-Big: " + std::string(17 * 1024, 'x') + "\r\n\r\n");
    askRaw("GET", "/api/v1/journal", "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}");

    // Fetched apart from ask, so the document itself is not among the answers.
    const Response document = client.get("/api/v1/openapi.json");
    ASSERT_EQ(document.status, 200);
    const std::string documentFile = server.process().file("served-openapi.json");
    const std::string answersFile = server.process().file("answers.json");
    writeFile(documentFile, document.body);
    writeFile(answersFile, answers.dump());
    const std::string source = DOORLOCK_SOURCE_FOLDER;
    // Runs through env so NODE_PATH points node at build/node-tools' modules; conformance.js gets
    // the served document and the answers file.
    const auto checked = runProgram(
        "/usr/bin/env", {"NODE_PATH=" + source + "build/node-tools/node_modules", "node",
                         source + "tests/node/conformance.js", documentFile, answersFile});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    // The count reported must equal answers.size(), so a run that checked fewer answers fails
    // here.
    EXPECT_NE(checked.output.find(std::to_string(answers.size()) + " answers checked"),
              std::string::npos)
        << checked.output;
}
