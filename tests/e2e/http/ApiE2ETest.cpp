// The JSON API over a real HTTP socket of the real QJR7Doorlock: a hub with a FIAS link and a
// station (a second real server serving its encoder), the key journal after XML, FIAS and HTTP
// card operations, the metrics as promtool reads them, and the served OpenAPI document as a
// linter no one here wrote reads it, with the sign-in's examples answered as documented.

#include "FiasPmsPeer.h"
#include "HttpE2ESupport.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

using nlohmann::json;
using namespace std::chrono_literals;
using Response = HttpClient::Response;

namespace {

// Upper bound for each wait on the PMS peer: accepting the hub's link, the handshake and the KA
// answer.
constexpr auto Limit = 30s;

// A date `days` from today in yyyy-mm-dd form; `days` is added straight to now(), so localDate(1)
// is the check-out date that follows a check-in of localDate(0).
std::string localDate(int days) {
    return formatDateTime("yyyy-mm-dd", now() + days);
}

// Builds a KR for encoder kc, workstation ws and room, with key type N; then come the fields of
// FiasPmsPeer::stamped("KR"), guest number 7001, GA as today and GD two days on in yymmdd form, DT
// 11:00 and the name.
FiasRecord keyRequest(const std::string& kc, const std::string& ws, const std::string& room) {
    FiasRecord record("KR");
    record.add("KC", kc).add("KT", "N").add("RN", room).add("WS", ws);
    // Only the stamp's Fields are appended, so they follow WS and come before G#; the stamp's own
    // record code is not used.
    const FiasRecord stamp = FiasPmsPeer::stamped("KR");
    record.Fields.insert(record.Fields.end(), stamp.Fields.begin(), stamp.Fields.end());
    record.add("G#", "7001").add("GA", formatDateTime("yymmdd", now()));
    record.add("GD", formatDateTime("yymmdd", now() + 2)).add("DT", "11:00");
    return record.add("GN", "Guest");
}

// Parses without throwing (no callback, exceptions off), so a body that is not JSON gives a
// discarded value that fails the comparison it meets instead of aborting the test.
json body(const Response& response) {
    return json::parse(response.body, nullptr, false);
}

// A hub: the HTTP listener, a FIAS link to a PMS on loopback, its own encoder "1" and a
// station's "2".
class ApiE2E : public ::testing::Test {
protected:
    // The station is started and its service port confirmed in its log before the hub starts, so
    // encoder "2" in the hub's Encoders.ini is already listening. The peer then accepts the hub's
    // FIAS link and completes the handshake, so the test's KR goes over a live link.
    void SetUp() override {
        m_station.setOption("SysOption", "EncoderServicePort", std::to_string(m_servicePort));
        // Lets the hub, connecting from loopback, use the station's encoder service.
        m_station.setOption("SysOption", "AllowedClients", "127.0.0.1");
        ServerProcess& hub = m_hub.process();
        hub.setOption("FiasOption", "Host", "127.0.0.1");
        hub.setOption("FiasOption", "Port", std::to_string(m_pms.port()));
        hub.setOption("FiasOption", "Encoders", "Encoders.ini");
        // Room 101 maps to building 00, floor 01, room 01, the same codes the XML and HTTP issues
        // use.
        writeFile(hub.file("Rooms.ini"),
                  "[101]\r\nBuildingCode=00\r\nFloorCode=01\r\nRoomCode=01\r\n");
        // Encoder 1 is the hub's own, which the journal and metrics name "local"; encoder 2 is
        // reached at the station's service port and keeps the name "2".
        writeFile(hub.file("Encoders.ini"),
                  "[Encoders]\r\n1=local\r\n2=127.0.0.1:" + std::to_string(m_servicePort) + "\r\n");
        m_station.start();
        m_station.waitForLog("发卡器服务已启动：端口" + std::to_string(m_servicePort));
        m_hub.start();
        ASSERT_TRUE(m_pms.accept(Limit));
        ASSERT_TRUE(m_pms.handshake(Limit));
    }

    // A bearer token from m_hub.token(), used for the journal, CSV, metrics and status reads,
    // apart from the desk's cookie session.
    HttpClient::Headers asAuditor() const { return {{"Authorization", "Bearer " + m_hub.token()}}; }

    // Picked before SetUp, so the station's option and the hub's Encoders.ini get the same port.
    uint16_t m_servicePort = freeTcpPort();
    ServerProcess m_station;
    HttpServer m_hub;
    FiasPmsPeer m_pms;
};

} // namespace

TEST_F(ApiE2E, journalAtTheHubHoldsEveryChannelAndTheMetricsCountThem) {
    // XML on the hub's own encoder.
    const auto xml = m_hub.process().exchange(
        issueRequest({"hotel", "R001", "00", "01", "01", "张三", localDate(0), "14:00:00",
                      localDate(1), "12:00:00", "0"}));
    // The XML answer is only searched as text for a 200 result code; the whole answer is printed
    // on failure.
    ASSERT_NE(xml.text.find("<ResultCode>200</ResultCode>"), std::string::npos) << xml.text;
    // FIAS on the station's encoder.
    m_pms.send(keyRequest("2", "FO2", "101"));
    // receiveOf waits up to Limit for a KA record; an empty result stops the test here before it
    // is dereferenced.
    const auto fias = m_pms.receiveOf("KA", Limit);
    ASSERT_TRUE(fias);
    ASSERT_EQ(fias->field("AS"), "OK") << fias->toText();
    // HTTP at the desk, signed in: a card on the station's encoder, then the hub's card read.
    HttpClient desk = m_hub.client();
    // The sign-in cookie plus an Origin equal to the client's own host; the sign-in test shows
    // that a foreign Origin is refused.
    const HttpClient::Headers session = {{"Cookie", m_hub.signIn(desk)},
                                         {"Origin", "http://" + desk.hostHeader()},
                                         {"Content-Type", "application/json"}};
    const json stay = {{"building", "00"},
                       {"floor", "01"},
                       {"room", "01"},
                       {"checkIn", localDate(0) + "T14:00:00"},
                       {"checkOut", localDate(1) + "T12:00:00"}};
    // The card goes to encoder 2 over HTTP; the read that follows names encoder 1 as "local".
    const Response issued = desk.request("POST", "/api/v1/encoders/2/cards", session, stay.dump());
    ASSERT_EQ(issued.status, 201) << issued.body;
    const Response read = desk.request("GET", "/api/v1/encoders/local/card", session);
    ASSERT_EQ(read.status, 200) << read.body;

    HttpClient auditor = m_hub.client();
    const Response journal = auditor.get("/api/v1/journal", asAuditor());
    ASSERT_EQ(journal.status, 200) << journal.body;
    // Each entry is cut down to channel, who, encoder, operation and outcome. Sign-in entries are
    // left out, so only the four card operations are compared.
    std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
    const json entries = body(journal)["entries"];
    for (const json& entry : entries) {
        if (entry["operation"] != "signin") {
            seen.emplace_back(entry["channel"], entry["who"], entry["encoder"], entry["operation"],
                              entry["outcome"]);
        }
    }
    // Newest first, the reverse of the order the test made them. "who" is the desk's account name
    // for HTTP, the workstation FO2 for FIAS and the client address for XML.
    const decltype(seen) expected = {
        {"http", HttpServer::DeskName, "local", "read", "ok"},
        {"http", HttpServer::DeskName, "2", "issue", "ok"},
        {"fias", "FO2", "2", "issue", "ok"},
        {"xml", "127.0.0.1", "local", "issue", "ok"},
    };
    EXPECT_EQ(seen, expected) << journal.body;
    // entries[0] is the newest entry, the read, because the sign-in came before both HTTP calls.
    EXPECT_EQ(body(read)["cardNo"], entries[0]["cardNo"]); // the read names the card it found

    // asAuditor()[0] is its one Authorization header, sent beside Accept: text/csv.
    const Response csv =
        auditor.get("/api/v1/journal?channel=http", {{"Accept", "text/csv"}, asAuditor()[0]});
    ASSERT_EQ(csv.status, 200);
    // rfind at position 0 is a prefix test: the CSV has to start with the UTF-8 byte order mark.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF", 0), 0u);
    // One header line plus one line for each HTTP entry.
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 1 + 3) // signin, issue, read
        << csv.body;

    const Response metrics = auditor.get("/metrics", asAuditor());
    ASSERT_EQ(metrics.status, 200);
    const auto promtool =
        runProgramWithInput("/usr/bin/promtool", {"check", "metrics"}, metrics.body);
    EXPECT_EQ(promtool.exitCode, 0) << promtool.output << metrics.body;
    // Each series is searched with a newline on each side, so longer text that merely begins with
    // it, such as a value of 10, does not match.
    for (const std::string series :
         {R"(doorlock_card_operations_total{channel="xml",operation="issue",outcome="ok"} 1)",
          R"(doorlock_card_operations_total{channel="fias",operation="issue",outcome="ok"} 1)",
          R"(doorlock_card_operations_total{channel="http",operation="issue",outcome="ok"} 1)",
          R"(doorlock_card_operation_seconds_count{channel="http",operation="read"} 1)",
          R"(doorlock_encoder_up{encoder="local"} 1)", R"(doorlock_encoder_up{encoder="2"} 1)",
          "doorlock_fias_link_up 1", "doorlock_xml_listener_up 1"}) {
        EXPECT_NE(metrics.body.find("\n" + series + "\n"), std::string::npos) << series;
    }

    const json status = body(auditor.get("/api/v1/status", asAuditor()));
    // The FIAS link counts as connected because SetUp completed the handshake.
    EXPECT_EQ(status["fias"], json({{"configured", true}, {"connected", true}}));
    EXPECT_EQ(status["xmlListener"]["port"], m_hub.process().port());
    // The encoders are checked in the order Encoders.ini lists them; the second one's "where" is
    // the station's address.
    ASSERT_EQ(status["encoders"].size(), 2u);
    EXPECT_EQ(status["encoders"][1]["where"], "127.0.0.1:" + std::to_string(m_servicePort));
    // Called with no credentials.
    EXPECT_EQ(auditor.get("/healthz").body, R"({"status":"ok"})");
}

TEST(ApiDocumentE2E, servedDocumentPassesTheLinterAndItsSignInExamplesHold) {
    HttpServer server;
    server.start();
    HttpClient client = server.client();
    const Response served = client.get("/api/v1/openapi.json");
    ASSERT_EQ(served.status, 200);
    const std::string file = server.process().file("openapi.json");
    writeFile(file, served.body);
    // redocly from the repository's build/node-tools lints a copy of the served document written
    // in the server's folder.
    const auto lint = runProgram(std::string(DOORLOCK_SOURCE_FOLDER) +
                                     "build/node-tools/node_modules/.bin/redocly",
                                 {"lint", file});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    // The sign-in's documented answers, from their real causes.
    const json document = body(served);
    const json& responses = document["paths"]["/api/v1/session"]["post"]["responses"];
    // Returns the example of the first media type under that status; the loop returns on its first
    // pass, and with no content it gives null.
    const auto example = [&](const char* status) {
        for (const auto& [type, content] : responses[status]["content"].items()) {
            return content["example"];
        }
        return json();
    };
    const std::string origin = "http://" + client.hostHeader();
    // The body is sent as given, so "{}" reaches the server as it stands.
    const auto signIn = [&](const std::string& text, const std::string& from) {
        return client.request("POST", "/api/v1/session",
                              {{"Content-Type", "application/json"}, {"Origin", from}}, text);
    };
    const auto credentials = [](const std::string& password) {
        return json({{"name", HttpServer::DeskName}, {"password", password}}).dump();
    };

    const Response ok = signIn(credentials(HttpServer::DeskPassword), origin);
    ASSERT_EQ(ok.status, 200) << ok.body;
    const json shape = body(ok);
    const json documented = example("200");
    // Only the presence of each documented key is checked; role is the one value compared.
    for (const auto& [key, value] : documented.items()) {
        EXPECT_TRUE(shape.contains(key)) << key;
    }
    EXPECT_EQ(shape["role"], documented["role"]);
    EXPECT_NE(ok.header("Set-Cookie").find("doorlock_session="), std::string::npos);

    // Each refusal has its real cause: 400 for a body with no name or password, 401 for a wrong
    // password, and 403 for the right one from a foreign Origin. Each body must equal that
    // status's documented example.
    const std::tuple<const char*, std::string, std::string> refusals[] = {
        {"400", "{}", origin},
        {"401", credentials("wrong"), origin},
        {"403", credentials(HttpServer::DeskPassword), "http://elsewhere.example"},
    };
    for (const auto& [status, text, from] : refusals) {
        const Response refused = signIn(text, from);
        EXPECT_EQ(std::to_string(refused.status), status) << refused.body;
        EXPECT_EQ(body(refused), example(status)) << status;
    }
    // The 401 above was the first failure. After these four, even the right password is answered
    // 429.
    for (int i = 0; i < 4; ++i) { // five failures in all
        signIn(credentials("wrong"), origin);
    }
    const Response throttled = signIn(credentials(HttpServer::DeskPassword), origin);
    EXPECT_EQ(throttled.status, 429) << throttled.body;
    EXPECT_FALSE(throttled.header("Retry-After").empty());
    json expected = example("429");
    json actual = body(throttled);
    // The wait counts down; the rest is as documented.
    ASSERT_TRUE(actual["detail"].get<std::string>().rfind("登录失败次数过多，请", 0) == 0);
    actual.erase("detail");
    expected.erase("detail");
    EXPECT_EQ(actual, expected);

    // A protected route asked with no credentials answers 401 with a Bearer challenge.
    const Response unauthenticated = client.get("/api/v1/status");
    EXPECT_EQ(unauthenticated.status, 401);
    EXPECT_EQ(unauthenticated.header("WWW-Authenticate"), "Bearer realm=\"doorlock\"");
}
