// The console's administrative routes over a real HTTP socket of the real QJR7Doorlock, where no
// browser is needed: Option.ini after a save compared with what the options dialog's and
// Upkeeper's own writers make of the same file, the refusals that keep a save from losing
// another's change, the operation log followed from an offset, and the last admin account kept.

#include "AccountStore.h"
#include "BaseItemsOptionUnit.h"
#include "HttpE2ESupport.h"
#include "OptionUnit.h"
#include "platform/DateTime.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <regex>

using nlohmann::json;
using Response = HttpClient::Response;

namespace {

// Lines of our own and of no one's, which every save must keep as they are.
const std::string HandEdited =
    "; kept by hand\r\n[Front desk]\r\nPrinter=" + utf8ToGbk("前台打印机") +
    "\r\n[DoorlockOption]\r\nPortName=com3\r\n";

class ConsoleApiE2E : public ::testing::Test {
protected:
    void SetUp() override {
        AccountStore accounts(m_server.process().file("Accounts.ini"));
        accounts.addUser("itadmin", AccountRole::Admin, "correct horse 7",
                         "2026-12-15T22:52:00+01:00");
        m_admin = accounts.addToken("robot", AccountRole::Admin, "2026-12-16T01:00:00+00:00");
        accounts.save();
        m_server.start();
        writeFile(optionIni(), HandEdited + readFile(optionIni()));
    }

    std::string optionIni() { return m_server.process().file("Option.ini"); }

    Response call(const std::string& method, const std::string& target,
                  const std::string& body = {}, HttpClient::Headers headers = {}) {
        headers.emplace_back("Authorization", "Bearer " + m_admin);
        if (!body.empty()) {
            headers.emplace_back("Content-Type", "application/json");
        }
        return m_client.request(method, target, headers, body);
    }

    // A copy of Option.ini as it is now, in a folder of its own.
    std::string copyOfOptionIni() {
        const std::string copy = m_copies.file("Option.ini");
        writeFile(copy, readFile(optionIni()));
        return copy;
    }

    HttpServer m_server;
    HttpClient m_client = m_server.client();
    TempFolder m_copies;
    std::string m_admin;
};

} // namespace

TEST_F(ConsoleApiE2E, aSaveWritesExactlyWhatTheDialogOrUpkeeperWouldWrite) {
    struct Case {
        const char* what;
        json change;
        bool encoder; // the options dialog's OK; otherwise Upkeeper's
    };
    const Case cases[] = {
        {"encoder options only: Upkeeper's keys stay absent",
         {{"VerIDName", "PA版"}, {"AuthCode", "-7"}, {"CardTypeName", "M1卡"}},
         true},
        {"card timing only: the encoder keys stay as they are",
         {{"DelayMinutes", "30"}, {"DelayMinutes2", "-5"}, {"SaveDoorlockRecord", "1"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Response read = call("GET", "/api/v1/settings");
        ASSERT_EQ(read.status, 200) << read.body;
        const std::string expected = copyOfOptionIni();
        if (c.encoder) {
            TOption option(expected);
            option.Load();
            option.SetVerIDName(c.change["VerIDName"]);
            option.SetAuthCode(std::stoi(c.change["AuthCode"].get<std::string>()));
            option.SetCardTypeName(c.change["CardTypeName"]);
            // A stored "com3" is saved as the list item the dialog selects for it.
            option.SetPortName("COM3");
            option.Save();
        } else {
            TBaseItemsOption items(expected);
            items.Load();
            items.DelayMinutes = 30;
            items.DelayMinutes2 = -5;
            items.SaveDoorlockRecord = true;
            items.Save();
        }
        const Response saved =
            call("PUT", "/api/v1/settings", c.change.dump(), {{"If-Match", read.header("ETag")}});
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(readFile(optionIni()), readFile(expected));
        EXPECT_NE(saved.header("ETag"), read.header("ETag"));
    }
    // Upkeeper's default for a missing switch was written with its keys, as Upkeeper writes it.
    EXPECT_NE(readFile(optionIni()).find("UseNativeDoorlockDb=1\r\n"), std::string::npos);
}

TEST_F(ConsoleApiE2E, aSaveWithoutOrOverAnotherVersionIsRefusedAndWritesNothing) {
    const Response read = call("GET", "/api/v1/settings");
    ASSERT_EQ(read.status, 200);
    const std::string change = R"({"AuthCode":"5"})";

    EXPECT_EQ(call("PUT", "/api/v1/settings", change).status, 428);

    // Another writer (Upkeeper, doorlock-settings, a hand) changes the file meanwhile.
    std::string edited = readFile(optionIni());
    edited.insert(edited.find("PortName=com3\r\n") + 15, "DelayMinutes=9\r\n");
    writeFile(optionIni(), edited);
    const std::string changed = readFile(optionIni());
    const Response refused =
        call("PUT", "/api/v1/settings", change, {{"If-Match", read.header("ETag")}});
    ASSERT_EQ(refused.status, 412) << refused.body;
    const json problem = json::parse(refused.body);
    EXPECT_EQ(problem["code"], "changed");
    EXPECT_EQ(problem["current"]["records"]["DelayMinutes"], "9");
    EXPECT_EQ(readFile(optionIni()), changed);

    // A value the dialog refuses writes nothing, whatever else the request holds.
    const Response bad = call("PUT", "/api/v1/settings", R"({"DelayMinutes":"1","AuthCode":"x1"})",
                              {{"If-Match", refused.header("ETag")}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(json::parse(bad.body)["detail"], "'x1' is not a valid integer value");
    EXPECT_EQ(readFile(optionIni()), changed);
    for (const char* other : {R"({"Password":"x"})", R"({"PortName":"COM9"})"}) {
        EXPECT_EQ(
            call("PUT", "/api/v1/settings", other, {{"If-Match", refused.header("ETag")}}).status,
            400)
            << other;
    }
    EXPECT_EQ(readFile(optionIni()), changed);
}

TEST_F(ConsoleApiE2E, theLogIsFollowedFromAnOffsetAndADayIsNothingButADate) {
    const std::string day = formatDateTime("yyyy-mm-dd", now());
    const Response first = call("GET", "/api/v1/log/" + day);
    ASSERT_EQ(first.status, 200) << first.body;
    const int64_t next = json::parse(first.body)["next"];

    m_server.process().exchange(R"(<DoorRequest type="ReadCard"/>)");
    m_server.process().waitForLog("完成一次操作");
    const Response later = call("GET", "/api/v1/log/" + day + "?from=" + std::to_string(next));
    ASSERT_EQ(later.status, 200);
    const json entries = json::parse(later.body)["entries"];
    ASSERT_FALSE(entries.empty());
    // Only what came after, newest first: the request's last line leads, and the two answers
    // together are the whole file's entries.
    EXPECT_EQ(entries.front()["text"], "完成一次操作");
    const json whole = json::parse(call("GET", "/api/v1/log/" + day).body)["entries"];
    EXPECT_EQ(whole.size(), entries.size() + json::parse(first.body)["entries"].size());

    const Response file = call("GET", "/api/v1/log/" + day + "/file");
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(readFile(m_server.process().logFile()).rfind(file.body, 0), 0u);

    for (const char* bad : {"..%2FOption.ini", "2026-13-01", "2025-02-29", "20261218", "2026-1-01",
                            "2026-12-18%00"}) {
        EXPECT_EQ(call("GET", std::string("/api/v1/log/") + bad).status, 400) << bad;
        EXPECT_EQ(call("GET", std::string("/api/v1/log/") + bad + "/file").status, 400) << bad;
    }
    EXPECT_EQ(call("GET", "/api/v1/log/1999-01-01").status, 404);
}

TEST_F(ConsoleApiE2E, theLastAdminAccountIsNeitherRemovedNorDemoted) {
    const std::string before = readFile(m_server.process().file("Accounts.ini"));
    EXPECT_EQ(call("DELETE", "/api/v1/accounts/users/itadmin").status, 409);
    EXPECT_EQ(call("PATCH", "/api/v1/accounts/users/ITADMIN", R"({"role":"audit"})").status, 409);
    EXPECT_EQ(readFile(m_server.process().file("Accounts.ini")), before);

    // With a second admin the first may go; the second is then the last.
    ASSERT_EQ(call("POST", "/api/v1/accounts/users",
                   R"({"name":"second","role":"admin","password":"another horse 8"})")
                  .status,
              201);
    EXPECT_EQ(call("PATCH", "/api/v1/accounts/users/itadmin", R"({"role":"desk"})").status, 200);
    EXPECT_EQ(call("DELETE", "/api/v1/accounts/users/second").status, 409);
    const AccountStore store(m_server.process().file("Accounts.ini"));
    EXPECT_EQ(store.verifyPassword("itadmin", "correct horse 7"), AccountRole::Desk);
    EXPECT_EQ(store.verifyPassword("second", "another horse 8"), AccountRole::Admin);
    EXPECT_EQ(call("DELETE", "/api/v1/accounts/users/nobody").status, 404);

    // The list gives each account's creation time: the fixture's, the one just made (now, with
    // its offset), and null once the time is not known (an account made before times were kept).
    const auto listed = [&] {
        const auto answer = call("GET", "/api/v1/accounts");
        EXPECT_EQ(answer.status, 200) << answer.body;
        std::map<std::string, json> byName;
        const json body = json::parse(answer.body);
        for (const json& user : body.at("users")) {
            byName[user.at("name").get<std::string>()] = user.at("created");
        }
        return byName;
    };
    std::map<std::string, json> users = listed();
    EXPECT_EQ(users["itadmin"], "2026-12-15T22:52:00+01:00");
    ASSERT_TRUE(users["second"].is_string());
    EXPECT_TRUE(std::regex_match(users["second"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << users["second"];
    ASSERT_TRUE(std::filesystem::remove(m_server.process().file("Accounts.created")));
    users = listed();
    ASSERT_EQ(users.count("itadmin"), 1u);
    EXPECT_TRUE(users["itadmin"].is_null()) << users["itadmin"];
}
