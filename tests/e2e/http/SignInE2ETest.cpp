// Signing in at the real server's HTTP listener: the session cookie, the Origin rules, tokens,
// the lockout, the key journal's sign-in entries, and secrets kept out of every file.

#include "AccountStore.h"
#include "DatabaseRows.h"
#include "HttpE2ESupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Response = HttpClient::Response;
using Headers = HttpClient::Headers;

std::string credentials(const std::string& name, const std::string& password) {
    return R"({"name":")" + name + R"(","password":")" + password + R"("})";
}

Response signIn(HttpClient& client, const std::string& name, const std::string& password,
                Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return client.request("POST", "/api/v1/session", headers, credentials(name, password));
}

std::string ownOrigin(const HttpClient& client) {
    return "http://" + client.hostHeader();
}

TEST(SignIn, givesASessionCookieThatTheSessionRoutesAccept) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    // The name's letter case does not matter; the answer names the account as it was made.
    const Response answer = signIn(client, "desk1", HttpServer::DeskPassword);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_NE(answer.body.find(R"("name":"Desk1")"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(R"("role":"desk")"), std::string::npos) << answer.body;
    // Local time with its offset, 12 hours on.
    EXPECT_TRUE(answer.body.find(R"("expires":")") != std::string::npos) << answer.body;
    const std::string expires = answer.body.substr(answer.body.find(R"("expires":")") + 11, 25);
    EXPECT_EQ(expires.size(), 25u);
    EXPECT_EQ(expires[10], 'T');
    EXPECT_TRUE(expires[19] == '+' || expires[19] == '-') << expires;

    const std::string setCookie = answer.header("Set-Cookie");
    const std::string value = setCookie.substr(0, setCookie.find(';'));
    ASSERT_EQ(value.rfind("doorlock_session=", 0), 0u) << setCookie;
    EXPECT_EQ(value.size(), std::string("doorlock_session=").size() + 43);
    EXPECT_EQ(setCookie.substr(value.size()),
              "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200"); // no Secure without TLS

    const Response current = client.get("/api/v1/session", {{"Cookie", "x=1; " + value}});
    EXPECT_EQ(current.status, 200);
    EXPECT_NE(current.body.find(R"("name":"Desk1")"), std::string::npos);
    EXPECT_EQ(current.header("Cache-Control"), "no-store");

    // Signing out needs our own Origin like every other change made with the cookie.
    EXPECT_EQ(client.request("DELETE", "/api/v1/session", {{"Cookie", value}}).status, 403);
    const Response out = client.request("DELETE", "/api/v1/session",
                                        {{"Cookie", value}, {"Origin", ownOrigin(client)}});
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(out.header("Set-Cookie"),
              "doorlock_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_EQ(out.header("Content-Length"), "");
    const Response after = client.get("/api/v1/session", {{"Cookie", value}});
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.header("WWW-Authenticate"), "Bearer realm=\"doorlock\"");
}

TEST(SignIn, refusesAWrongPasswordAndAnUnknownNameAlike) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const Response wrong = signIn(client, HttpServer::DeskName, "wrong password");
    const Response unknown = signIn(client, "nobody", "wrong password");
    const Response token = signIn(client, "monitor", server.token()); // a token is no password
    for (const Response* answer : {&wrong, &unknown, &token}) {
        EXPECT_EQ(answer->status, 401);
        EXPECT_EQ(answer->header("WWW-Authenticate"), "Bearer realm=\"doorlock\"");
        EXPECT_EQ(answer->header("Content-Type"), "application/problem+json; charset=utf-8");
        EXPECT_EQ(answer->header("Set-Cookie"), "");
        EXPECT_EQ(answer->body, wrong.body);
    }
    for (const std::string& body : {std::string("not json"), std::string(R"({"name":"Desk1"})"),
                                    std::string(R"({"name":1,"password":"x"})")}) {
        EXPECT_EQ(
            client.request("POST", "/api/v1/session", {{"Content-Type", "application/json"}}, body)
                .status,
            400)
            << body;
    }
    const Response put =
        client.request("PUT", "/api/v1/session", {{"Content-Type", "application/json"}}, "{}");
    EXPECT_EQ(put.status, 405);
    EXPECT_EQ(put.header("Allow"), "GET, HEAD, POST, DELETE");
}

TEST(SignIn, holdsTheCookieToItsOwnOrigin) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const std::string cookie = server.signIn(client);
    const std::string own = ownOrigin(client);
    const std::string other = "http://evil.example";
    struct Case {
        const char* what;
        std::string method;
        Headers headers;
        int status; // 404: the API's stub answered, the request got through
    };
    const Case cases[] = {
        {"GET without Origin", "GET", {{"Cookie", cookie}}, 404},
        {"GET from our origin", "GET", {{"Cookie", cookie}, {"Origin", own}}, 404},
        {"GET from another origin", "GET", {{"Cookie", cookie}, {"Origin", other}}, 403},
        {"POST without Origin", "POST", {{"Cookie", cookie}}, 403},
        {"POST from another origin", "POST", {{"Cookie", cookie}, {"Origin", other}}, 403},
        {"POST from https of our host",
         "POST",
         {{"Cookie", cookie}, {"Origin", "https://" + client.hostHeader()}},
         403},
        {"POST from our origin", "POST", {{"Cookie", cookie}, {"Origin", own}}, 404},
        {"DELETE from our origin", "DELETE", {{"Cookie", cookie}, {"Origin", own}}, 404},
        // Without a cookie there is nothing to forge: the API decides.
        {"POST without cookie", "POST", {{"Origin", other}}, 404},
        // A token wins over the cookie, and the Origin rule is the cookie's.
        {"POST with token and cookie",
         "POST",
         {{"Cookie", cookie}, {"Authorization", "Bearer " + server.token()}},
         404},
    };
    for (const Case& c : cases) {
        Headers headers = c.headers;
        headers.emplace_back("Content-Type", "application/json");
        const Response answer = client.request(c.method, "/api/v1/cards", headers, "{}");
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        if (c.status == 403) {
            EXPECT_EQ(answer.header("Content-Type"), "application/problem+json; charset=utf-8");
        }
    }
    // A sign-in started by a page of another site.
    EXPECT_EQ(
        signIn(client, HttpServer::DeskName, HttpServer::DeskPassword, {{"Origin", other}}).status,
        403);
    EXPECT_EQ(
        signIn(client, HttpServer::DeskName, HttpServer::DeskPassword, {{"Origin", own}}).status,
        200);
}

TEST(SignIn, checksTokensAndNoticesAChangedAccountsFile) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const Headers good{{"Authorization", "Bearer " + server.token()}};
    EXPECT_EQ(client.get("/api/v1/status", good).status, 200); // reached the API
    EXPECT_EQ(client.get("/healthz").status, 200);             // no credentials: the API decides
    for (const std::string& authorization :
         {"Bearer " + std::string(43, 'A'), std::string("Bearer "), "Basic " + server.token(),
          server.token()}) {
        const Response answer = client.get("/metrics", {{"Authorization", authorization}});
        EXPECT_EQ(answer.status, 401) << authorization;
        EXPECT_EQ(answer.header("WWW-Authenticate"), "Bearer realm=\"doorlock\"");
    }
    // A wrong token is refused even with a good session cookie beside it.
    const std::string cookie = server.signIn(client);
    EXPECT_EQ(
        client.get("/api/v1/status", {{"Cookie", cookie}, {"Authorization", "Bearer x"}}).status,
        401);

    // A token made while the server runs works at once; one removed stops at once.
    std::string added;
    {
        AccountStore accounts(server.process().file("Accounts.ini"));
        added = accounts.addToken("pms", AccountRole::Desk, "2026-12-16T01:00:00+00:00");
        accounts.removeToken("monitor");
        accounts.save();
    }
    EXPECT_EQ(client.get("/api/v1/status", {{"Authorization", "Bearer " + added}}).status, 200);
    EXPECT_EQ(client.get("/api/v1/status", good).status, 401);

    // A file in disorder: logged once, every credential refused, the listener serves on.
    writeFile(server.process().file("Accounts.ini"), "nonsense here\n");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.get("/api/v1/status", {{"Authorization", "Bearer " + added}}).status, 401);
    }
    EXPECT_EQ(signIn(client, HttpServer::DeskName, HttpServer::DeskPassword).status, 401);
    EXPECT_EQ(client.get("/api/v1/session", {{"Cookie", cookie}}).status, 401);
    EXPECT_EQ(client.get("/robots.txt").status, 200);
    const auto entries = server.process().logEntries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) {
                                return e.rfind("账户文件有误", 0) == 0 &&
                                       e.find("Accounts.ini:1") != std::string::npos;
                            }),
              1);
}

TEST(SignIn, locksANameOutAfterFiveFailuresInAMinute) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    for (int i = 0; i < 5; ++i) {
        // Letter case does not tell the names apart.
        EXPECT_EQ(signIn(client, i % 2 ? "DESK1" : "desk1", "wrong password").status, 401);
    }
    const Response locked = signIn(client, HttpServer::DeskName, HttpServer::DeskPassword);
    EXPECT_EQ(locked.status, 429);
    const int retryAfter = std::stoi(locked.header("Retry-After"));
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_EQ(locked.header("Set-Cookie"), "");

    // An unknown name is locked the same way, and other names are not held up.
    for (int i = 0; i < 5; ++i) {
        signIn(client, "ghost", "wrong password");
    }
    EXPECT_EQ(signIn(client, "ghost", "wrong password").status, 429);
    AccountStore accounts(server.process().file("Accounts.ini"));
    accounts.addUser("night", AccountRole::Audit, "another password", "2026-12-15T22:52:00+01:00");
    accounts.save();
    EXPECT_EQ(signIn(client, "night", "another password").status, 200);
}

TEST(SignIn, locksAnAddressOutThatTriesManyNames) {
    HttpServer server;
    server.start();
    HttpClient::Options fromGuesser;
    fromGuesser.source = "127.0.0.3";
    HttpClient guesser = server.client(fromGuesser);
    // A new name each time: no name is locked, the address is.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(signIn(guesser, "guess" + std::to_string(i), "wrong password").status, 401);
    }
    const Response locked = signIn(guesser, HttpServer::DeskName, HttpServer::DeskPassword);
    EXPECT_EQ(locked.status, 429);
    EXPECT_FALSE(locked.header("Retry-After").empty());
    // Another desk signs in as ever.
    HttpClient desk = server.client();
    EXPECT_EQ(signIn(desk, HttpServer::DeskName, HttpServer::DeskPassword).status, 200);
    EXPECT_EQ(server.process().stop(), 0);
    const auto refusals = databaseRows(server.process().file("KeyJournal.db"),
                                       "SELECT Who FROM KeyJournal WHERE Code = '429'");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0][0], HttpServer::DeskName);
}

TEST(SignIn, ignoresCredentialsOnTheRoutesThatNeedNone) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const std::string cookie = server.signIn(client);
    const Headers credentials[] = {
        {{"Authorization", "Bearer " + std::string(43, 'A')}},
        {{"Authorization", "Basic ZGVzazpwYXNzd29yZA=="}},
        {{"Authorization", "Bearer " + server.token()}},
        {{"Cookie", cookie}, {"Origin", "http://evil.example"}},
        {{"Cookie", "doorlock_session=expired"}},
    };
    for (const char* path : {"/healthz", "/api/v1/console", "/api/v1/openapi.json"}) {
        for (const Headers& headers : credentials) {
            const Response answer = client.get(path, headers);
            EXPECT_EQ(answer.status, 200) << path << " " << headers[0].second;
            EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8") << path;
        }
    }
    // A route that needs credentials still refuses a wrong one.
    EXPECT_EQ(client.get("/api/v1/status", credentials[0]).status, 401);
}

TEST(SignIn, journalsEverySignInAndKeepsSecretsOutOfEveryFile) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const std::string cookie = server.signIn(client);
    signIn(client, HttpServer::DeskName, "wrong password 1");
    signIn(client, std::string(100, 'n'), "wrong password 2");
    signIn(client, HttpServer::DeskName, "wrong password 3", {{"Origin", "http://evil.example"}});
    client.get("/api/v1/status", {{"Authorization", "Bearer " + server.token()}});
    // Sent as a form: refused as not JSON, and an entry all the same.
    EXPECT_EQ(client
                  .request("POST", "/api/v1/session",
                           {{"Content-Type", "application/x-www-form-urlencoded"}},
                           "name=Desk1&password=wrong+password+4")
                  .status,
              415);
    EXPECT_EQ(server.process().stop(), 0);

    const auto rows = databaseRows(server.process().file("KeyJournal.db"),
                                   "SELECT Channel, Who, Encoder, Operation, Room, CardNo, "
                                   "CheckIn, CheckOut, Outcome, Code FROM KeyJournal ORDER BY Id");
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::string> ok{"http", "Desk1", "", "signin", "", "", "", "", "ok", "200"};
    EXPECT_EQ(rows[0], ok);
    EXPECT_EQ(rows[1][1], "Desk1");
    EXPECT_EQ(rows[1][8], "failed");
    EXPECT_EQ(rows[1][9], "401");
    EXPECT_EQ(rows[2][1], std::string(64, 'n')); // the name as typed, bounded
    EXPECT_EQ(rows[2][8], "failed");
    EXPECT_EQ(rows[3][1], "Desk1");
    EXPECT_EQ(rows[3][9], "403");
    EXPECT_EQ(rows[4][8], "failed");
    EXPECT_EQ(rows[4][9], "415");

    const std::string sessionId = cookie.substr(cookie.find('=') + 1);
    const std::string files =
        fileBytes(server.process().logFile()) + fileBytes(server.process().file("KeyJournal.db")) +
        fileBytes(server.process().file("Option.ini")) + server.process().errorOutput();
    for (const std::string& secret : {std::string(HttpServer::DeskPassword),
                                      std::string("wrong password"), server.token(), sessionId}) {
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    }
}

// Every sign-in is a journal entry: while the journal cannot be written nobody is signed in (and
// no password is tried); once it can, the sign-in works and is journalled.
TEST(SignIn, waitsForAJournalThatCannotBeWritten) {
    HttpServer server;
    const std::string journalFile = server.process().file("KeyJournal.db");
    std::filesystem::create_directory(journalFile); // in the file's way
    server.start();
    HttpClient client = server.client();
    const Response refused = signIn(client, HttpServer::DeskName, HttpServer::DeskPassword);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.header("Retry-After"), "60");
    EXPECT_EQ(refused.header("Set-Cookie"), "");
    EXPECT_NE(refused.body.find("卡片日志无法写入"), std::string::npos) << refused.body;

    std::filesystem::remove(journalFile);
    const Response accepted = signIn(client, HttpServer::DeskName, HttpServer::DeskPassword);
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(server.process().stop(), 0);
    const auto rows = databaseRows(journalFile, "SELECT Operation, Outcome FROM KeyJournal");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"signin", "ok"}));
}

} // namespace
