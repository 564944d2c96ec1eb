// The JSON API's routes through ApiService::Handle, each answer from its real cause: the real
// driver over the simulated encoder (a card written, no card, a blank card, an unplugged encoder),
// a real KeyJournal.db (and one that cannot be written), and a real station, the server binary
// serving its encoder (answering, slowed past the hub's timeout after the write went out, gone).

#include "ApiService.h"
#include "AccountStore.h"
#include "CardOperationMetrics.h"
#include "EncoderSimTool.h"
#include "FiasInterface.h"
#include "KeyJournal.h"
#include "LogFileUnit.h"
#include "OptionUnit.h"
#include "QJLOCKSDK_R7Dll.h"
#include "QJR7DoorlockUnit.h"
#include "ServerProcess.h"
#include "ServerState.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "platform/DateTime.h"
#include "platform/Gbk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

using nlohmann::json;

namespace {

// Desk may issue, read and erase cards but is refused the journal. Audit may read the journal,
// status and metrics but gets 403 on every card route, as accountsRolesPathsAndMethods expects.
const HttpCaller Desk{"frontdesk", AccountRole::Desk};
const HttpCaller Audit{"security", AccountRole::Audit};

// The stay every issue sends unless a test changes one member. With DelayMinutes=10 and
// DelayMinutes2=30 the card comes back as 13:50 to 12:30 the next day: check-in 10 minutes
// earlier, check-out 30 minutes later.
const json Stay = {{"building", "00"},
                   {"floor", "01"},
                   {"room", "01"},
                   {"checkIn", "2026-12-16T14:00:00"},
                   {"checkOut", "2026-12-17T12:00:00"},
                   {"guest", "Zhang San"},
                   {"registerId", "R1001"}};

// Tests call start() themselves, after choosing settings or m_journalFile. SetUp only points the
// encoder simulator at this test's folder and closes the SDK port, so start() opens it anew.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ENCODER_SIM_DIR", m_folder.path().c_str(), 1);
        QJSDK_ClosePort();
    }

    // Settings first (the sections' lines of Option.ini), then the server's parts over them.
    void start(const std::string& sysOption = {}, const std::string& fiasOption = {},
               const std::string& doorlockOption = {}) {
        // All three sections are always written, even when empty. Each argument's lines must end
        // with \r\n because the next section header is appended straight after them.
        writeFile(m_folder.file("Option.ini"), "[SysOption]\r\n" + sysOption +
                                                   "[DoorlockOption]\r\n" + doorlockOption +
                                                   "[FiasOption]\r\n" + fiasOption);
        // Each settings object is loaded before its global is set, so readers of SysOption and
        // Option get the lines written above.
        m_sysOption = std::make_unique<TSysOption>(m_folder.file("Option.ini"));
        m_sysOption->Load();
        SysOption = m_sysOption.get();
        m_option = std::make_unique<TOption>(m_folder.file("Option.ini"));
        m_option->Load();
        Option = m_option.get();
        // The log takes the settings object, so it is made after it.
        m_log = std::make_unique<TLogFile>(m_folder.file("test.LOG"), m_sysOption.get());
        LogFile = m_log.get();
        // ASSERT_TRUE inside a helper only returns from start(). The test body goes on with the
        // failure recorded and the later globals unset.
        ASSERT_TRUE(m_driver.OpenPort());
        Doorlock = &m_driver;
        // The journal is opened on m_journalFile, which a test may point elsewhere before start().
        // The global holds it until CloseKeyJournal runs in TearDown or in a step's cause.
        TheKeyJournal = new KeyJournal(m_journalFile, 400);
        // Records the XML listener as port 8886 and listening; statusConsoleAndTheDocument reads
        // both back.
        TheServerState.SetXmlListener(8886, true);
        m_fias = std::make_unique<TFiasInterface>(m_folder.file("Option.ini"));
        // FIAS is started and published last, once settings, log, driver and journal are set.
        m_fias->Start();
        FiasInterface = m_fias.get();
    }

    // Globals are set to null before or as their objects go, so no handler reaches a freed one.
    // The listener returns to port 0, not listening, and the SDK port is closed for the next test.
    void TearDown() override {
        FiasInterface = nullptr;
        m_fias.reset();
        CloseKeyJournal();
        TheServerState.SetXmlListener(0, false);
        Doorlock = nullptr;
        QJSDK_ClosePort();
        LogFile = nullptr;
        m_log.reset();
        Option = nullptr;
        SysOption = nullptr;
        ::unsetenv("ENCODER_SIM_DIR");
    }

    // Builds the request the listener would hand to ApiService::Handle, with no socket in between.
    // The target is split at its first '?': "/api/v1/journal?limit=5" gives path "/api/v1/journal"
    // and query "limit=5", and with no '?' the query is empty. caller defaults to Desk;
    // std::nullopt is a request without credentials, which protected routes answer with 401.
    HttpResponse call(const std::string& method, const std::string& target,
                      const std::string& body = {}, std::optional<HttpCaller> caller = Desk,
                      const std::string& accept = {},
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        HttpRequest request;
        request.headers = headers;
        request.method = method;
        const std::size_t question = target.find('?');
        request.path = target.substr(0, question);
        request.query = question == std::string::npos ? "" : target.substr(question + 1);
        request.body = body;
        // Accept is added after the caller's headers, and only when given, as the CSV export
        // needs.
        if (!accept.empty()) {
            request.headers.emplace_back("Accept", accept);
        }
        HttpResponse response = m_api.Handle(request, caller);
        // Status and headers come from Handle; the streamed pieces are appended to whatever body
        // Handle set.
        if (response.stream) {
            // The listener sends a streamed body piece by piece; here it is gathered whole.
            response.stream([&](std::string_view piece) { response.body.append(piece); });
        }
        return response;
    }

    // Parses without exceptions: a body that is not JSON gives nlohmann's discarded value instead
    // of throwing here.
    static json parsed(const HttpResponse& response) {
        return json::parse(response.body, nullptr, false);
    }

    // Exact, case-sensitive match on the name. Returns the first value, or empty when the header
    // is absent, which the Retry-After checks rely on.
    static std::string header(const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }

    // Counts the SDK write calls that reached the simulated encoder. These are the lines from
    // journalLines for this folder that start with the write function's name; rfind at 0 is a
    // starts-with test. Refused requests must leave the count unchanged.
    std::size_t writesOnEncoder() const {
        std::size_t count = 0;
        for (const std::string& line : journalLines(m_folder.path())) {
            count += line.rfind("QJSDK_WriteGuestCard(", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    void encoder(const std::vector<std::string>& args) const { encoderSim(m_folder.path(), args); }

    // Declared before m_journalFile, whose initializer calls m_folder.file. Members are built in
    // declaration order, so this order must stay.
    TempFolder m_folder;
    std::string m_journalFile = m_folder.file("KeyJournal.db");
    std::unique_ptr<TSysOption> m_sysOption;
    std::unique_ptr<TOption> m_option;
    std::unique_ptr<TLogFile> m_log;
    // A plain driver, not a spy: start() opens its port and points Doorlock at it.
    TQJR7Doorlock m_driver;
    std::unique_ptr<TFiasInterface> m_fias;
    ApiService m_api;
};

} // namespace

// Issue, read and erase on the local encoder, each answered from the simulator and journaled once;
// the journal lists newest first.
TEST_F(Api, cardIssuedReadAndErasedWithTheDelaysAndOneJournalEntryEach) {
    start({}, {}, "DelayMinutes=10\r\nDelayMinutes2=30\r\n");
    const HttpResponse issued = call("POST", "/api/v1/encoders/local/cards", Stay.dump());
    ASSERT_EQ(issued.status, 201) << issued.body;
    const json card = parsed(issued);
    EXPECT_EQ(card["encoder"], "local");
    // Delays applied: 14:00 minus 10 minutes, and 12:00 the next day plus 30 minutes.
    EXPECT_EQ(card["checkIn"], "2026-12-16T13:50:00");
    EXPECT_EQ(card["checkOut"], "2026-12-17T12:30:00");
    const std::string cardNo = card["cardNo"];
    ASSERT_FALSE(cardNo.empty());
    // The card number is non-empty and made only of decimal digits.
    EXPECT_EQ(cardNo.find_first_not_of("0123456789"), std::string::npos) << cardNo;

    // Encoder names match regardless of case: LOCAL reaches local, and the answer names it local.
    const HttpResponse read = call("GET", "/api/v1/encoders/LOCAL/card");
    ASSERT_EQ(read.status, 200) << read.body;
    // lockId is the room's lock code "01". The card carries 13:00 and a length of 1 day rather
    // than the issued 13:50 to 12:30 next day.
    EXPECT_EQ(parsed(read), json({{"encoder", "local"},
                                  {"cardNo", cardNo},
                                  {"lockId", "01"},
                                  {"start", "2026-12-16T13:00:00"},
                                  {"length", 1},
                                  {"unit", "days"}}));

    EXPECT_EQ(call("DELETE", "/api/v1/encoders/local/card").status, 204);
    // encoderStatus reads the simulator's own state, so the erase is checked on the card itself,
    // not just by the 204.
    EXPECT_EQ(encoderStatus(m_folder.path())["Card"], "erased");

    const HttpResponse journal = call("GET", "/api/v1/journal", {}, Audit);
    ASSERT_EQ(journal.status, 200) << journal.body;
    const json entries = parsed(journal)["entries"];
    // Three entries, one per card call; the journal read itself adds none.
    ASSERT_EQ(entries.size(), 3u) << journal.body;
    // Newest first, so the order is the reverse of the calls.
    const char* const operations[] = {"erase", "read", "issue"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i]["operation"], operations[i]);
        EXPECT_EQ(entries[i]["channel"], "http");
        EXPECT_EQ(entries[i]["who"], "frontdesk");
        EXPECT_EQ(entries[i]["encoder"], "local");
        EXPECT_EQ(entries[i]["outcome"], "ok");
    }
    // The read and the erase say which card they saw and, by its issue, which room it opens.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i]["cardNo"], cardNo);
        EXPECT_EQ(entries[i]["lockCode"], "01");
        EXPECT_EQ(entries[i]["room"], "000101");
        EXPECT_EQ(entries[i]["checkIn"], "2026-12-16T13:00:00"); // the hour the card holds
    }
    // The issue entry carries the requested times after the delays, unlike the read and the erase.
    EXPECT_EQ(entries[2]["lockCode"], "01");
    EXPECT_EQ(entries[2]["room"], "000101");
    EXPECT_EQ(entries[2]["cardNo"], cardNo);
    EXPECT_EQ(entries[2]["checkIn"], "2026-12-16T13:50:00");
    EXPECT_EQ(entries[2]["checkOut"], "2026-12-17T12:30:00");
    // next is null because all three entries fit the default page.
    EXPECT_EQ(parsed(journal)["next"], nullptr);
}

TEST_F(Api, encoderFailuresAnswerTheirStatusAndNeverA2xx) {
    start();
    struct Case {
        std::vector<std::string> encoderState;
        std::string method, path;
        int status;
        std::string code, detail;
    };
    const std::string cards = "/api/v1/encoders/local/cards";
    const std::string card = "/api/v1/encoders/local/card";
    // Status follows the cause: no card on the pad or a blank card gives 409, a failed write 500,
    // and an unplugged encoder 503. "fail 25 --on write" makes the simulator's write fail with
    // code 25.
    const Case cases[] = {
        {{"remove"}, "POST", cards, 409, "22", "发卡失败:没有找到可用的卡片"},
        {{"blank"}, "GET", card, 409, "31", "读卡失败:这张卡是新的用户卡"},
        {{"remove"}, "DELETE", card, 409, "22", "注销卡失败:没有找到可用的卡片"},
        {{"fail", "25", "--on", "write"}, "POST", cards, 500, "25", "发卡失败:写卡失败"},
        {{"unplug"}, "POST", cards, 503, "20", "发卡失败:没有找到读卡机"},
        {{"unplug"}, "GET", card, 503, "20", "读卡失败:没有找到读卡机"},
    };
    for (const Case& c : cases) {
        // Reset first, so no earlier case's state carries over.
        encoder({"reset"});
        encoder(c.encoderState);
        const HttpResponse response = call(c.method, c.path, Stay.dump());
        const json problem = parsed(response);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.encoderState[0];
        EXPECT_EQ(response.contentType, "application/problem+json; charset=utf-8");
        EXPECT_EQ(problem["code"], c.code) << response.body;
        EXPECT_EQ(problem["detail"], c.detail) << response.body;
        EXPECT_EQ(problem["status"], c.status);
        // Compares booleans so both directions hold: Retry-After is sent on every 503 and on no
        // other status.
        EXPECT_EQ(header(response, "Retry-After").empty(), c.status != 503) << response.body;
    }
    // An unplugged encoder makes the server unhealthy, plugged in again healthy, at its next use.
    encoder({"unplug"});
    // Its answer is ignored; the read is only there so the server uses the unplugged encoder
    // before /healthz is asked.
    call("GET", card);
    const HttpResponse unhealthy = call("GET", "/healthz", {}, std::nullopt);
    EXPECT_EQ(unhealthy.status, 503);
    EXPECT_EQ(parsed(unhealthy)["detail"], "本机发卡器无法使用：没有找到读卡机");
    encoder({"plug"});
    EXPECT_EQ(call("DELETE", card).status, 204);
    EXPECT_EQ(call("GET", "/healthz", {}, std::nullopt).body, R"({"status":"ok"})");

    // limit=500 keeps every entry on one page.
    const json entries = parsed(call("GET", "/api/v1/journal?limit=500", {}, Audit))["entries"];
    // Six cases, plus the read at the unplugged encoder and the final erase. Newest first: entry 0
    // is that erase, entry 1 the read, and entries 2 onward are the six cases, all failed.
    ASSERT_EQ(entries.size(), std::size(cases) + 2);
    for (std::size_t i = 2; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["outcome"], "failed") << entries[i].dump();
    }
    // The last entry is the oldest, the first case: an issue with no card, code 22.
    EXPECT_EQ(entries.back()["code"], "22");
    EXPECT_EQ(entries.back()["message"], "发卡失败:没有找到可用的卡片");
}

// Malformed issue bodies answer 400 naming the offending member. None reaches the encoder except
// the one whose room the encoder itself refuses.
TEST_F(Api, badRequestsNameTheFieldAndTouchNoEncoder) {
    start();
    // A copy of Stay with one member replaced.
    const auto with = [](const char* key, const json& value) {
        json body = Stay;
        body[key] = value;
        return body.dump();
    };
    json withoutRoom = Stay;
    withoutRoom.erase("room");
    // One member is wrong in each: missing, empty, a number for text, a space instead of 'T', a
    // February 30, text for the boolean copy, an unknown member differing from copy only in case,
    // and null for text. The field named is the member as sent, "Copy" included.
    const std::pair<std::string, std::string> cases[] = {
        {withoutRoom.dump(), "room"},
        {with("room", ""), "room"},
        {with("floor", 1), "floor"},
        {with("checkIn", "2026-12-16 14:00:00"), "checkIn"},
        {with("checkOut", "2026-02-30T12:00:00"), "checkOut"},
        {with("copy", "yes"), "copy"},
        {with("Copy", true), "Copy"},
        {with("guest", nullptr), "guest"},
    };
    for (const auto& [body, field] : cases) {
        const HttpResponse response = call("POST", "/api/v1/encoders/local/cards", body);
        EXPECT_EQ(response.status, 400) << body;
        EXPECT_EQ(parsed(response)["field"], field) << response.body;
    }
    // Bodies that are not a JSON object at all: empty, cut off, an array, a string. Only the
    // status is checked, as there is no member to name.
    for (const std::string body : {"", "{", "[1]", "\"room\""}) {
        EXPECT_EQ(call("POST", "/api/v1/encoders/local/cards", body).status, 400) << body;
    }
    // A room code that is no lock code reaches the encoder, which refuses it.
    const HttpResponse badLock = call("POST", "/api/v1/encoders/local/cards", with("room", "1/2"));
    // The encoder's refusal still answers 400 with the field, and carries the SDK code 34.
    EXPECT_EQ(badLock.status, 400);
    EXPECT_EQ(parsed(badLock)["field"], "room");
    EXPECT_EQ(parsed(badLock)["code"], "34");
    // Exactly one write reached the encoder, the "1/2" one; every earlier body was refused before
    // it.
    EXPECT_EQ(writesOnEncoder(), 1u);
}

TEST_F(Api, accountsRolesPathsAndMethods) {
    start();
    const HttpCaller admin{"it", AccountRole::Admin};
    struct Case {
        std::string method, path;
        std::optional<HttpCaller> caller;
        int status;
    };
    // Without credentials, protected routes give 401, and only /healthz, /api/v1/console and
    // /api/v1/openapi.json answer. An unknown path gives 404 even with no caller, so it is
    // answered before credentials are asked for. A known path with a wrong method gives 405; an
    // unknown encoder, sub-path or API version gives 404.
    const Case cases[] = {
        {"GET", "/api/v1/status", std::nullopt, 401},
        {"GET", "/metrics", std::nullopt, 401},
        {"GET", "/api/v1/journal", std::nullopt, 401},
        {"GET", "/api/v1/encoders/local/card", Audit, 403},
        {"POST", "/api/v1/encoders/local/cards", Audit, 403},
        {"GET", "/api/v1/journal", Desk, 403},
        {"GET", "/api/v1/journal", admin, 200},
        {"GET", "/api/v1/status", Audit, 200},
        {"GET", "/metrics", Audit, 200},
        {"GET", "/api/v1/encoders/desk9/card", Desk, 404},
        {"GET", "/api/v1/encoders/local/cardz", Desk, 404},
        {"GET", "/api/v1/nothing", std::nullopt, 404},
        {"GET", "/api/v2/status", admin, 404},
        {"DELETE", "/api/v1/status", admin, 405},
        {"GET", "/api/v1/encoders/local/cards", Desk, 405},
        {"PUT", "/api/v1/encoders/local/card", Desk, 405},
        {"GET", "/healthz", std::nullopt, 200},
        {"GET", "/api/v1/console", std::nullopt, 200},
        {"GET", "/api/v1/openapi.json", std::nullopt, 200},
    };
    for (const Case& c : cases) {
        const HttpResponse response = call(c.method, c.path, {}, c.caller);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << response.body;
        // Every 401 names the Bearer scheme and the realm.
        if (c.status == 401) {
            EXPECT_EQ(header(response, "WWW-Authenticate"), "Bearer realm=\"doorlock\"");
        }
    }
    // The Allow header on a 405 lists the path's methods: the single card takes GET and DELETE,
    // the card collection only POST.
    EXPECT_EQ(header(call("PUT", "/api/v1/encoders/local/card"), "Allow"), "GET, DELETE");
    EXPECT_EQ(header(call("GET", "/api/v1/encoders/local/cards"), "Allow"), "POST");
    // An unknown encoder's detail names it as requested.
    EXPECT_EQ(parsed(call("GET", "/api/v1/encoders/desk9/card"))["detail"], "发卡器不存在：desk9");
    // Refused requests reached no encoder and left no entry.
    EXPECT_EQ(writesOnEncoder(), 0u);
    // Even the admin's successful journal reads leave no entry.
    EXPECT_TRUE(parsed(call("GET", "/api/v1/journal", {}, admin))["entries"].empty());
}

TEST_F(Api, noCardOperationWhileTheJournalCannotBeWritten) {
    // Set before start(), so the journal opens in a folder that is never created and cannot be
    // written.
    m_journalFile = m_folder.file("missing-folder/KeyJournal.db");
    start();
    const HttpResponse refused = call("POST", "/api/v1/encoders/local/cards", Stay.dump());
    // 503 with Retry-After, for an erase as for an issue.
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(parsed(refused)["detail"], "卡片日志无法写入");
    EXPECT_FALSE(header(refused, "Retry-After").empty());
    EXPECT_EQ(call("DELETE", "/api/v1/encoders/local/card").status, 503);
    // No write reached the encoder and the card stays blank: the refusal comes before any card
    // operation.
    EXPECT_EQ(writesOnEncoder(), 0u);
    EXPECT_EQ(encoderStatus(m_folder.path())["Card"], "blank");
    // Health reports the same cause as the refusal.
    EXPECT_EQ(parsed(call("GET", "/healthz", {}, std::nullopt))["detail"], "卡片日志无法写入");
}

TEST_F(Api, journalFiltersPagesAndExportsEveryMatchAsCsv) {
    start();
    // Sixty entries go straight into the journal. Even i gets channel xml and odd i fias, so 30
    // are fias. Room 000305 goes to multiples of 3, i = 0, 3, … 57, which makes 20 entries. Card
    // numbers are 1000 + i. Who holds a spreadsheet formula for the CSV check.
    for (int i = 0; i < 60; ++i) {
        KeyJournalEntry entry;
        entry.Channel = i % 2 == 0 ? "xml" : "fias";
        entry.Who = "=HYPERLINK(\"x\")";
        entry.Encoder = "local";
        entry.Operation = "issue";
        entry.Room = i % 3 == 0 ? "000305" : "000101";
        entry.CardNo = std::to_string(1000 + i);
        entry.Outcome = "ok";
        entry.Code = "200";
        entry.Message = "发卡成功";
        ASSERT_TRUE(TheKeyJournal->Append(entry));
    }
    // Pages of 7 for room 000305 (20 entries), newest first, each entry once.
    std::vector<std::string> seen;
    // Follows next as the after cursor until it is null: 20 matches at 7 per page take three pages
    // of 7, 7 and 6. Ten pages is only a bound in case next never ends.
    std::string target = "/api/v1/journal?room=000305&limit=7";
    for (int page = 0; page < 10; ++page) {
        const HttpResponse response = call("GET", target, {}, Audit);
        ASSERT_EQ(response.status, 200) << response.body;
        const json body = parsed(response);
        // The first page counts every match; the others leave the count out.
        EXPECT_EQ(body.contains("total"), page == 0);
        if (page == 0) {
            EXPECT_EQ(body["total"], 20);
        }
        for (const json& entry : body["entries"]) {
            EXPECT_EQ(entry["room"], "000305");
            seen.push_back(entry["cardNo"]);
        }
        if (body["next"].is_null()) {
            break;
        }
        target = "/api/v1/journal?room=000305&limit=7&after=" + body["next"].get<std::string>();
    }
    ASSERT_EQ(seen.size(), 20u);
    // Newest first: 1057 is i = 57, the last multiple of 3, and 1000 is i = 0.
    EXPECT_EQ(seen.front(), "1057");
    EXPECT_EQ(seen.back(), "1000");

    // Two filters together: fias and issue select the 30 odd-numbered entries.
    const json fias =
        parsed(call("GET", "/api/v1/journal?channel=fias&operation=issue", {}, Audit));
    EXPECT_EQ(fias["entries"].size(), 30u); // under the default 50
    EXPECT_EQ(fias["total"], 30);
    EXPECT_TRUE(fias["next"].is_null());
    // to acts as an upper bound and matches none of the entries just written; total is still
    // given, as this is a first page.
    EXPECT_EQ(parsed(call("GET", "/api/v1/journal?to=2000-01-01", {}, Audit))["total"], 0);
    // Without limit, a page holds 50 of the 60.
    EXPECT_EQ(parsed(call("GET", "/api/v1/journal", {}, Audit))["entries"].size(), 50u);
    EXPECT_TRUE(parsed(call("GET", "/api/v1/journal?to=2000-01-01", {}, Audit))["entries"].empty());
    // from accepts a date with hours and minutes; every entry is after it, so again a full page of
    // 50.
    EXPECT_EQ(
        parsed(call("GET", "/api/v1/journal?from=2000-01-01T00:00", {}, Audit))["entries"].size(),
        50u);

    // CSV is chosen by the Accept header, and the limit=5 given here does not shorten the export.
    const HttpResponse csv = call("GET", "/api/v1/journal?limit=5", {}, Audit, "text/csv");
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.contentType, "text/csv; charset=utf-8");
    // The body begins with the UTF-8 byte order mark.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF", 0), 0u);
    std::size_t lines = 0;
    for (std::size_t at = csv.body.find("\r\n"); at != std::string::npos;
         at = csv.body.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 61u); // the header and every entry, not a page
    // The formula in Who never appears raw right after a field separator, so no exported field
    // starts with its '='.
    EXPECT_EQ(csv.body.find(",=HYPERLINK"), std::string::npos);

    // Each bad query parameter is named. The cases are a limit outside 1 to 500 or not a number,
    // an impossible month, a non-date, an unknown channel or operation, and a malformed cursor. An
    // unknown parameter, rom, is named as sent.
    const std::pair<std::string, std::string> bad[] = {
        {"limit=0", "limit"},
        {"limit=501", "limit"},
        {"limit=ten", "limit"},
        {"from=2026-13-01", "from"},
        {"to=yesterday", "to"},
        {"channel=sms", "channel"},
        {"operation=copy", "operation"},
        {"after=42", "after"},
        {"rom=000305", "rom"},
    };
    for (const auto& [query, field] : bad) {
        const HttpResponse response = call("GET", "/api/v1/journal?" + query, {}, Audit);
        EXPECT_EQ(response.status, 400) << query;
        EXPECT_EQ(parsed(response)["field"], field) << query;
    }
}

TEST_F(Api, metricsPassPromtoolAndCountEveryChannel) {
    start();
    ASSERT_EQ(call("POST", "/api/v1/encoders/local/cards", Stay.dump()).status, 201);
    // The other channels count where they record their journal entry.
    KeyJournalReady();
    KeyJournalRecord({"xml", "10.0.0.9", "local", "read", "", "", 0, 0, "failed", "500", "", ""});
    const std::string text = call("GET", "/metrics").body;
    // promtool's exit code 0 means the text passes its metrics check.
    const auto result = runProgramWithInput("/usr/bin/promtool", {"check", "metrics"}, text);
    EXPECT_EQ(result.exitCode, 0) << result.output << "\n" << text;
    // Gives the value of a series at the start of a line. It finds "\nname " and parses the number
    // after the name and its space, so "\nx 3" gives 3. A missing series gives -1, which fails
    // each check.
    const auto count = [&](const std::string& series) {
        const std::size_t at = text.find("\n" + series + " ");
        return at == std::string::npos ? -1 : std::stol(text.substr(at + series.size() + 2));
    };
    EXPECT_GE(
        count(R"(doorlock_card_operations_total{channel="http",operation="issue",outcome="ok"})"),
        1);
    EXPECT_GE(
        count(R"(doorlock_card_operations_total{channel="xml",operation="read",outcome="failed"})"),
        1);
    EXPECT_GE(count(R"(doorlock_card_operation_seconds_count{channel="http",operation="issue"})"),
              1);
    EXPECT_EQ(count(R"(doorlock_encoder_up{encoder="local"})"), 1);
    // A series without labels; it is 0 because start() configured no FIAS link.
    EXPECT_EQ(count("doorlock_fias_link_up"), 0);
}

TEST_F(Api, statusConsoleAndTheDocument) {
    // Language=EN in SysOption; the console then answers language "en".
    start("Language=EN\r\n");
    const json status = parsed(call("GET", "/api/v1/status", {}, Audit));
    EXPECT_EQ(status["version"], "1.1.0");
    EXPECT_GE(status["uptimeSeconds"].get<int64_t>(), 0);
    ASSERT_EQ(status["encoders"].size(), 1u);
    EXPECT_EQ(status["encoders"][0]["name"], "local");
    EXPECT_EQ(status["encoders"][0]["where"], "local");
    EXPECT_EQ(status["encoders"][0]["reachable"], true);
    // since changes each run, so only its length is checked: 25, the length of a time like
    // 2026-12-15T22:52:00+01:00.
    EXPECT_EQ(status["encoders"][0]["since"].get<std::string>().size(), 25u)
        << status["encoders"][0]["since"];
    // With no FIAS settings, the link is neither configured nor connected.
    EXPECT_EQ(status["fias"], json({{"configured", false}, {"connected", false}}));
    // Port and state as start() set them through SetXmlListener.
    EXPECT_EQ(status["xmlListener"], json({{"port", 8886}, {"listening", true}}));
    EXPECT_EQ(parsed(call("GET", "/api/v1/console", {}, std::nullopt)), json({{"language", "en"}}));

    const json document = parsed(call("GET", "/api/v1/openapi.json", {}, std::nullopt));
    EXPECT_EQ(document["openapi"], "3.1.0");
    // Each route family must be a key of paths, /api/v1/session included.
    for (const char* path :
         {"/api/v1/session", "/healthz", "/metrics", "/api/v1/status", "/api/v1/console",
          "/api/v1/encoders/{name}/cards", "/api/v1/encoders/{name}/card", "/api/v1/journal"}) {
        EXPECT_TRUE(document["paths"].contains(path)) << path;
    }
}

// A hub whose encoder file names a station, without a FIAS link: the station is the real server
// binary serving its simulated encoder.
class ApiStation : public Api {
protected:
    // The station's name as written into Encoders.ini; ApiExamples passes desk2.
    explicit ApiStation(std::string stationName = "Desk2")
        : m_stationName(std::move(stationName)) {}

    // The station, the real server binary, is started first and waited for until its log carries
    // the line with the service port. It is therefore listening before the hub's settings name it.
    void SetUp() override {
        Api::SetUp();
        m_station.setOption("SysOption", "EncoderServicePort", std::to_string(m_servicePort));
        // Only loopback, the hub's address here, may use the station.
        m_station.setOption("SysOption", "AllowedClients", "127.0.0.1");
        m_station.start();
        m_station.waitForLog("发卡器服务已启动：端口" + std::to_string(m_servicePort));
        writeFile(m_folder.file("Encoders.ini"), "[Encoders]\r\n1=local\r\n" + m_stationName +
                                                     "=127.0.0.1:" + std::to_string(m_servicePort) +
                                                     "\r\n");
        // FiasOption lines: the encoder file and a 1-second station timeout, which the later 2500
        // ms latency exceeds.
        start({}, "Encoders=Encoders.ini\r\nStationTimeoutSeconds=1\r\n");
    }

    std::string m_stationName;
    // A free port is taken when the fixture is built, before SetUp uses it.
    uint16_t m_servicePort = freeTcpPort();
    ServerProcess m_station;
};

TEST_F(ApiStation, cardsOnAStationAndItsFailures) {
    // Lower-case desk2 reaches the station; answers use the file's spelling, Desk2.
    const HttpResponse issued = call("POST", "/api/v1/encoders/desk2/cards", Stay.dump());
    ASSERT_EQ(issued.status, 201) << issued.body;
    EXPECT_EQ(parsed(issued)["encoder"], "Desk2");
    EXPECT_EQ(writesOnEncoder(), 0u); // the station's encoder wrote it, not ours
    const HttpResponse read = call("GET", "/api/v1/encoders/Desk2/card");
    ASSERT_EQ(read.status, 200) << read.body;
    // The read on the station returns the card number the station's issue gave.
    EXPECT_EQ(parsed(read)["cardNo"], parsed(issued)["cardNo"]);
    // The file's name for this server's own encoder reaches it.
    EXPECT_EQ(call("GET", "/api/v1/encoders/1/card").status, 409); // our pad holds a blank card

    json status = parsed(call("GET", "/api/v1/status"));
    ASSERT_EQ(status["encoders"].size(), 2u);
    // The station is listed after local, with its address as where.
    EXPECT_EQ(status["encoders"][1]["name"], "Desk2");
    EXPECT_EQ(status["encoders"][1]["where"], "127.0.0.1:" + std::to_string(m_servicePort));
    EXPECT_EQ(status["encoders"][1]["reachable"], true);

    // The write goes out, the station answers after the hub's time: the card's state is unknown.
    m_station.encoderSimOk({"latency", "2500"});
    const HttpResponse silent = call("POST", "/api/v1/encoders/desk2/cards", Stay.dump());
    EXPECT_EQ(silent.status, 504) << silent.body;
    EXPECT_EQ(parsed(silent)["cardState"], "unknown");
    EXPECT_EQ(parsed(silent)["detail"], "发卡失败:发卡器Desk2无应答，卡片状态未知，请读卡确认");

    // With the station stopped, the erase cannot connect: 503, Retry-After and code
    // station-unreachable. Status and the encoder_up metric then show it down.
    m_station.stop();
    const HttpResponse gone = call("DELETE", "/api/v1/encoders/desk2/card");
    EXPECT_EQ(gone.status, 503) << gone.body;
    EXPECT_FALSE(header(gone, "Retry-After").empty());
    EXPECT_EQ(parsed(gone)["code"], "station-unreachable");
    status = parsed(call("GET", "/api/v1/status"));
    EXPECT_EQ(status["encoders"][1]["reachable"], false);
    const std::string metrics = call("GET", "/metrics").body;
    EXPECT_NE(metrics.find("doorlock_encoder_up{encoder=\"Desk2\"} 0"), std::string::npos);

    const json entries = parsed(call("GET", "/api/v1/journal", {}, Audit))["entries"];
    // Newest first: 0 is the failed erase and 1 the silent issue with outcome unknown. 2 is the
    // read of our own pad through name 1, journaled as local. 3 is the station read and 4 the
    // first station issue.
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0]["outcome"], "failed");
    EXPECT_EQ(entries[0]["encoder"], "Desk2");
    EXPECT_EQ(entries[1]["outcome"], "unknown");
    EXPECT_EQ(entries[1]["code"], "station-silent");
    EXPECT_EQ(entries[2]["encoder"], "local");
    EXPECT_EQ(entries[4]["outcome"], "ok");
    EXPECT_EQ(entries[4]["encoder"], "Desk2");
}

namespace {

// The document's part that a "$ref" names ("#/components/responses/Forbidden").
const json& resolved(const json& document, const json& node) {
    // Follows at most one $ref; a node without one is returned as it is.
    if (!node.contains("$ref")) {
        return node;
    }
    // Drops the leading '#', leaving a JSON pointer: "#/components/responses/Forbidden" becomes
    // "/components/responses/Forbidden".
    const std::string ref = node["$ref"].get<std::string>().substr(1);
    // at throws when the pointer names nothing in the document.
    return document.at(json::json_pointer(ref));
}

// Members whose values differ from run to run: their presence and type are checked.
bool variable(const std::string& key) {
    return key == "cardNo" || key == "time" || key == "since" || key == "uptimeSeconds" ||
           key == "startedAt" || key == "version" || key == "token" || key == "model";
}

// The answer has exactly the example's members, with its values but for the variable ones; of
// an array, the first element is compared.
void expectLike(const json& example, const json& actual, const std::string& where) {
    // Objects are checked both ways: each example member must be in the answer, and each answer
    // member in the example. Arrays compare only their first elements, and an empty example array
    // accepts any array. Other values must be equal.
    if (example.is_object()) {
        // An ASSERT here returns from this level only; the caller goes on with its other members.
        ASSERT_TRUE(actual.is_object()) << where << ": " << actual.dump();
        for (const auto& [key, value] : example.items()) {
            ASSERT_TRUE(actual.contains(key)) << where << ": no " << key << " in " << actual.dump();
            if (variable(key)) {
                // For variable members only the JSON type must match.
                EXPECT_EQ(actual[key].type(), value.type()) << where << "." << key;
            } else {
                expectLike(value, actual[key], where + "." + key);
            }
        }
        for (const auto& [key, value] : actual.items()) {
            EXPECT_TRUE(example.contains(key)) << where << ": " << key << " not in the example";
        }
    } else if (example.is_array()) {
        ASSERT_TRUE(actual.is_array()) << where;
        if (!example.empty()) {
            ASSERT_FALSE(actual.empty()) << where;
            expectLike(example[0], actual[0], where + "[0]");
        }
    } else {
        EXPECT_EQ(actual, example) << where;
    }
}

} // namespace

// Same hub and station, but the station is named desk2 in lower case, so answers echoing its name
// spell it that way.
class ApiExamples : public ApiStation {
protected:
    ApiExamples() : ApiStation("desk2") {}
};

// Every example the document gives is answered as documented, each from its real cause. The
// sign-in's examples are the listener's and are walked over HTTP.
TEST_F(ApiExamples, everyDocumentedExampleIsAnsweredAsDocumented) {
    // The document is taken through the API itself, and the issue body is its own request example.
    const json document = parsed(call("GET", "/api/v1/openapi.json", {}, std::nullopt));
    const HttpCaller admin{"it", AccountRole::Admin};
    const std::string cardBody = document["paths"]["/api/v1/encoders/{name}/cards"]["post"]
                                         ["requestBody"]["content"]["application/json"]["example"]
                                             .dump();
    // The first three fields are the keys into the document: the method in lower case and the
    // status as text. cause runs right before the request. The rest is the request actually sent,
    // whose method differs from the documented one in the 405 steps.
    struct Step {
        std::string path, method, status; // the document's
        std::function<void()> cause;
        std::string requestMethod, target, body;
        std::optional<HttpCaller> caller;
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    const auto none = [] {};
    // Returns a cause that resets the simulator and then applies args; state({}) leaves it just
    // reset.
    const auto state = [this](std::vector<std::string> args) {
        return [this, args] {
            encoder({"reset"});
            if (!args.empty()) {
                encoder(args);
            }
        };
    };
    // The 2500 ms stays on the station for the desk2 steps that follow, which therefore also
    // answer 504, until the beep step sets it back to 0.
    const auto slowStation = [this] { m_station.encoderSimOk({"latency", "2500"}); };
    const std::string cards = "/api/v1/encoders/{name}/cards";
    const std::string card = "/api/v1/encoders/{name}/card";
    // The console's routes, over files of the test's own folder.
    const auto accounts = [this] {
        AccountStore store(m_folder.file("Accounts.ini"));
        store.addUser("itadmin", AccountRole::Admin, "correct horse 7",
                      "2026-12-15T22:52:00+01:00");
        store.addUser("nightdesk", AccountRole::Desk, "night shift 99",
                      "2026-12-15T22:52:00+01:00");
        store.addToken("pms-link", AccountRole::Desk, "2026-12-18T04:43:02+01:00");
        store.save();
    };
    // Replaces Client.mdb with the delivered copy, so the rooms steps start from it.
    const auto rooms = [this] {
        std::filesystem::copy_file(std::string(DOORLOCK_PROGRAM_FOLDER) + "Client.mdb",
                                   m_folder.file("Client.mdb"),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    // A log file for 2026-12-18 holding one GBK line, which the day and file steps find;
    // 2026-12-01 has none and answers 404.
    const auto logDay = [this] {
        writeFile(m_folder.file("20261218.LOG"),
                  "2026-12-18 04:43:02 " + utf8ToGbk("端口打开成功！") + "\r\n");
    };
    // A journal that cannot be written refuses every change; the next step's cause mends it.
    const auto journalDown = [this] {
        // The old journal is closed before the global is replaced.
        CloseKeyJournal();
        TheKeyJournal = new KeyJournal(m_folder.file("missing/KeyJournal.db"), 400);
    };
    // A journal of its own: the card routes' steps leave theirs spoilt.
    const auto journalUp = [this] {
        CloseKeyJournal();
        TheKeyJournal = new KeyJournal(m_folder.file("ConsoleJournal.db"), 400);
    };
    // The settings' ETag, taken before any step changes them. The PUT steps send it as If-Match,
    // the 412 step sends a stale tag and the 428 step none.
    const std::string settingsTag = header(call("GET", "/api/v1/settings", {}, admin), "ETag");
    const std::vector<std::pair<std::string, std::string>> ifMatch = {{"If-Match", settingsTag}};
    const std::string settings = "/api/v1/settings";
    const std::string users = "/api/v1/accounts/users";
    const std::string user = "/api/v1/accounts/users/{name}";
    const std::string tokens = "/api/v1/accounts/tokens";
    const std::string token = "/api/v1/accounts/tokens/{name}";
    const std::string logOfDay = "/api/v1/log/{day}";
    const std::string logFile = "/api/v1/log/{day}/file";
    const std::string port = "/api/v1/encoders/{name}/port";
    const std::string beep = "/api/v1/encoders/{name}/beep";
    const std::string open = R"({"open":true})";
    // Order matters: causes change shared state (simulator, journal, station), and steps whose
    // cause is none rely on what the step before left. The /healthz 503 follows the unplug step,
    // the journal 503 closes the journal the 500 step spoilt, and every account 503 follows
    // journalDown.
    const std::vector<Step> steps = {
        {"/healthz", "get", "200", none, "GET", "/healthz", {}, std::nullopt},
        {"/healthz", "get", "405", none, "POST", "/healthz", {}, std::nullopt},
        {"/api/v1/console", "get", "200", none, "GET", "/api/v1/console", {}, std::nullopt},
        {"/api/v1/console", "get", "405", none, "POST", "/api/v1/console", {}, std::nullopt},
        {"/api/v1/openapi.json",
         "get",
         "405",
         none,
         "POST",
         "/api/v1/openapi.json",
         {},
         std::nullopt},
        {"/metrics", "get", "401", none, "GET", "/metrics", {}, std::nullopt},
        {"/api/v1/status", "get", "401", none, "GET", "/api/v1/status", {}, std::nullopt},
        {"/api/v1/status", "get", "200", none, "GET", "/api/v1/status", {}, Audit},
        {cards, "post", "201", state({}), "POST", "/api/v1/encoders/local/cards", cardBody, Desk},
        {"/api/v1/journal", "get", "200", none, "GET", "/api/v1/journal?limit=1", {}, admin},
        {card, "get", "200", none, "GET", "/api/v1/encoders/local/card", {}, Desk},
        {cards, "post", "400", none, "POST", "/api/v1/encoders/local/cards",
         R"({"building":"00","floor":"01","room":"01","checkIn":"today","checkOut":"2026-12-17T12:00:00"})",
         Desk},
        {cards, "post", "401", none, "POST", "/api/v1/encoders/local/cards", cardBody,
         std::nullopt},
        {cards, "post", "403", none, "POST", "/api/v1/encoders/local/cards", cardBody, Audit},
        {cards, "post", "404", none, "POST", "/api/v1/encoders/desk9/cards", cardBody, Desk},
        {cards, "post", "409", state({"remove"}), "POST", "/api/v1/encoders/local/cards", cardBody,
         Desk},
        {cards, "post", "500", state({"fail", "25", "--on", "write"}), "POST",
         "/api/v1/encoders/local/cards", cardBody, Desk},
        {cards, "post", "503", state({"unplug"}), "POST", "/api/v1/encoders/local/cards", cardBody,
         Desk},
        {"/healthz", "get", "503", none, "GET", "/healthz", {}, std::nullopt},
        {card, "get", "401", none, "GET", "/api/v1/encoders/local/card", {}, std::nullopt},
        {card, "get", "403", none, "GET", "/api/v1/encoders/local/card", {}, Audit},
        {card, "get", "404", none, "GET", "/api/v1/encoders/desk9/card", {}, Desk},
        {card, "get", "409", state({"blank"}), "GET", "/api/v1/encoders/local/card", {}, Desk},
        {card,
         "get",
         "500",
         state({"fail", "24", "--on", "read"}),
         "GET",
         "/api/v1/encoders/local/card",
         {},
         Desk},
        {card, "get", "503", state({"unplug"}), "GET", "/api/v1/encoders/local/card", {}, Desk},
        {card, "delete", "401", none, "DELETE", "/api/v1/encoders/local/card", {}, std::nullopt},
        {card, "delete", "403", none, "DELETE", "/api/v1/encoders/local/card", {}, Audit},
        {card, "delete", "404", none, "DELETE", "/api/v1/encoders/desk9/card", {}, Desk},
        {card,
         "delete",
         "409",
         state({"remove"}),
         "DELETE",
         "/api/v1/encoders/local/card",
         {},
         Desk},
        {card,
         "delete",
         "500",
         state({"fail", "25", "--on", "clear"}),
         "DELETE",
         "/api/v1/encoders/local/card",
         {},
         Desk},
        {card,
         "delete",
         "503",
         state({"unplug"}),
         "DELETE",
         "/api/v1/encoders/local/card",
         {},
         Desk},
        {"/api/v1/journal", "get", "400", none, "GET", "/api/v1/journal?limit=0", {}, Audit},
        {"/api/v1/journal", "get", "401", none, "GET", "/api/v1/journal", {}, std::nullopt},
        {"/api/v1/journal", "get", "403", none, "GET", "/api/v1/journal", {}, Desk},
        {cards, "post", "405", none, "GET", "/api/v1/encoders/local/cards", {}, Desk},
        {card, "get", "405", none, "POST", "/api/v1/encoders/local/card", {}, Desk},
        {card, "delete", "405", none, "POST", "/api/v1/encoders/local/card", {}, Desk},
        {"/api/v1/journal", "get", "405", none, "POST", "/api/v1/journal", {}, Audit},
        {"/metrics", "get", "405", none, "POST", "/metrics", {}, Audit},
        {"/api/v1/status", "get", "405", none, "POST", "/api/v1/status", {}, Audit},
        // The key taken by one card, then sent with another room.
        {cards,
         "post",
         "422",
         [&] {
             // The first POST uses the key walk-1 for room 01; the measured step sends the same
             // key for room 02 and expects 422.
             state({})();
             call("POST", "/api/v1/encoders/local/cards", cardBody, Desk, {},
                  {{"Idempotency-Key", "\"walk-1\""}});
         },
         "POST",
         "/api/v1/encoders/local/cards",
         R"({"building":"00","floor":"01","room":"02","checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-17T12:00:00"})",
         Desk,
         {{"Idempotency-Key", "\"walk-1\""}}},
        {"/api/v1/journal",
         "get",
         "500",
         [this] {
             // A journal whose file is not a database.
             CloseKeyJournal();
             // The side files are removed so only the 4096 'x' bytes remain under the journal's
             // name, and the journal reopens over them.
             std::filesystem::remove(m_journalFile + "-wal");
             std::filesystem::remove(m_journalFile + "-shm");
             writeFile(m_journalFile, std::string(4096, 'x'));
             // The next step closes this journal, leaving none for the 503.
             TheKeyJournal = new KeyJournal(m_journalFile, 400);
         },
         "GET",
         "/api/v1/journal",
         {},
         Audit},
        {"/api/v1/journal",
         "get",
         "503",
         [] { CloseKeyJournal(); },
         "GET",
         "/api/v1/journal",
         {},
         Audit},
        {cards, "post", "504", slowStation, "POST", "/api/v1/encoders/desk2/cards", cardBody, Desk},
        {card, "get", "504", none, "GET", "/api/v1/encoders/desk2/card", {}, Desk},
        {card, "delete", "504", none, "DELETE", "/api/v1/encoders/desk2/card", {}, Desk},
        // The console's routes, after the card routes (their entries would page the journal).
        {settings, "get", "200", journalUp, "GET", settings, {}, admin},
        {settings, "get", "401", none, "GET", settings, {}, std::nullopt},
        {settings, "get", "403", none, "GET", settings, {}, Desk},
        {settings, "get", "405", none, "POST", settings, {}, admin},
        {settings, "put", "200", none, "PUT", settings, R"({"AuthCode":"0"})", admin, ifMatch},
        {settings, "put", "400", none, "PUT", settings, R"({"AuthCode":"12a"})", admin, ifMatch},
        {settings, "put", "401", none, "PUT", settings, "{}", std::nullopt},
        {settings, "put", "403", none, "PUT", settings, "{}", Audit},
        {settings, "put", "405", none, "POST", settings, "{}", admin},
        {settings,
         "put",
         "412",
         none,
         "PUT",
         settings,
         R"({"AuthCode":"0"})",
         admin,
         {{"If-Match", "\"stale\""}}},
        {settings, "put", "428", none, "PUT", settings, R"({"AuthCode":"0"})", admin},
        {settings, "put", "503", journalDown, "PUT", settings, R"({"AuthCode":"0"})", admin,
         ifMatch},
        {"/api/v1/rooms",
         "get",
         "200",
         [&] {
             // The journal is mended after journalDown, then a fresh database is laid down for the
             // rooms steps.
             journalUp();
             rooms();
         },
         "GET",
         "/api/v1/rooms",
         {},
         admin},
        {"/api/v1/rooms", "get", "401", none, "GET", "/api/v1/rooms", {}, std::nullopt},
        {"/api/v1/rooms", "get", "403", none, "GET", "/api/v1/rooms", {}, Desk},
        {"/api/v1/rooms", "get", "405", none, "POST", "/api/v1/rooms", {}, admin},
        {"/api/v1/rooms", "delete", "200", none, "DELETE", "/api/v1/rooms?count=0", {}, admin},
        {"/api/v1/rooms", "delete", "400", none, "DELETE", "/api/v1/rooms", {}, admin},
        {"/api/v1/rooms",
         "delete",
         "401",
         none,
         "DELETE",
         "/api/v1/rooms?count=0",
         {},
         std::nullopt},
        {"/api/v1/rooms", "delete", "403", none, "DELETE", "/api/v1/rooms?count=0", {}, Audit},
        {"/api/v1/rooms", "delete", "405", none, "POST", "/api/v1/rooms", {}, admin},
        {"/api/v1/rooms", "delete", "409", none, "DELETE", "/api/v1/rooms?count=5", {}, admin},
        {"/api/v1/rooms",
         "delete",
         "503",
         journalDown,
         "DELETE",
         "/api/v1/rooms?count=0",
         {},
         admin},
        {"/api/v1/accounts",
         "get",
         "200",
         [&] {
             // The journal is mended, then the accounts that the account steps act on are written.
             journalUp();
             accounts();
         },
         "GET",
         "/api/v1/accounts",
         {},
         admin},
        {"/api/v1/accounts", "get", "401", none, "GET", "/api/v1/accounts", {}, std::nullopt},
        {"/api/v1/accounts", "get", "403", none, "GET", "/api/v1/accounts", {}, Audit},
        {"/api/v1/accounts", "get", "405", none, "POST", "/api/v1/accounts", {}, admin},
        {users, "post", "201", none, "POST", users,
         R"({"name":"second","role":"audit","password":"another horse 8"})", admin},
        {users, "post", "400", none, "POST", users,
         R"({"name":"third","role":"desk","password":"short"})", admin},
        {users, "post", "401", none, "POST", users, "{}", std::nullopt},
        {users, "post", "403", none, "POST", users, "{}", Desk},
        {user, "patch", "200", none, "PATCH", "/api/v1/accounts/users/nightdesk",
         R"({"role":"audit"})", admin},
        {user, "patch", "400", none, "PATCH", "/api/v1/accounts/users/nightdesk",
         R"({"role":"boss"})", admin},
        {user, "patch", "401", none, "PATCH", "/api/v1/accounts/users/nightdesk", "{}",
         std::nullopt},
        {user, "patch", "403", none, "PATCH", "/api/v1/accounts/users/nightdesk", "{}", Audit},
        {user, "patch", "404", none, "PATCH", "/api/v1/accounts/users/nobody", R"({"role":"desk"})",
         admin},
        {user, "patch", "405", none, "POST", "/api/v1/accounts/users/nightdesk", "{}", admin},
        {user, "patch", "409", none, "PATCH", "/api/v1/accounts/users/itadmin",
         R"({"role":"desk"})", admin},
        {user, "delete", "401", none, "DELETE", "/api/v1/accounts/users/second", {}, std::nullopt},
        {user, "delete", "403", none, "DELETE", "/api/v1/accounts/users/second", {}, Desk},
        {user, "delete", "404", none, "DELETE", "/api/v1/accounts/users/nobody", {}, admin},
        {user, "delete", "405", none, "POST", "/api/v1/accounts/users/second", {}, admin},
        {user, "delete", "409", none, "DELETE", "/api/v1/accounts/users/itadmin", {}, admin},
        {tokens, "post", "201", none, "POST", tokens, R"({"name":"robot","role":"desk"})", admin},
        {tokens, "post", "400", none, "POST", tokens, R"({"name":"pms-link","role":"desk"})",
         admin},
        {tokens, "post", "401", none, "POST", tokens, "{}", std::nullopt},
        {tokens, "post", "403", none, "POST", tokens, "{}", Audit},
        {token, "delete", "401", none, "DELETE", "/api/v1/accounts/tokens/robot", {}, std::nullopt},
        {token, "delete", "403", none, "DELETE", "/api/v1/accounts/tokens/robot", {}, Desk},
        {token, "delete", "404", none, "DELETE", "/api/v1/accounts/tokens/nobody", {}, admin},
        {token, "delete", "405", none, "POST", "/api/v1/accounts/tokens/robot", {}, admin},
        {users, "post", "503", journalDown, "POST", users,
         R"({"name":"fourth","role":"desk","password":"another horse 8"})", admin},
        {user, "patch", "503", none, "PATCH", "/api/v1/accounts/users/nightdesk",
         R"({"role":"desk"})", admin},
        {user, "delete", "503", none, "DELETE", "/api/v1/accounts/users/second", {}, admin},
        {tokens, "post", "503", none, "POST", tokens, R"({"name":"robot2","role":"desk"})", admin},
        {token, "delete", "503", none, "DELETE", "/api/v1/accounts/tokens/robot", {}, admin},
        {"/api/v1/log",
         "get",
         "200",
         [&] {
             // The journal is mended, then the log file that the log steps read is written.
             journalUp();
             logDay();
         },
         "GET",
         "/api/v1/log",
         {},
         Audit},
        {"/api/v1/log", "get", "401", none, "GET", "/api/v1/log", {}, std::nullopt},
        {"/api/v1/log", "get", "403", none, "GET", "/api/v1/log", {}, Desk},
        {"/api/v1/log", "get", "405", none, "POST", "/api/v1/log", {}, Audit},
        {logOfDay, "get", "200", none, "GET", "/api/v1/log/2026-12-18", {}, Audit},
        {logOfDay, "get", "400", none, "GET", "/api/v1/log/2026-02-30", {}, Audit},
        {logOfDay, "get", "401", none, "GET", "/api/v1/log/2026-12-18", {}, std::nullopt},
        {logOfDay, "get", "403", none, "GET", "/api/v1/log/2026-12-18", {}, Desk},
        {logOfDay, "get", "404", none, "GET", "/api/v1/log/2026-12-01", {}, Audit},
        {logOfDay, "get", "405", none, "POST", "/api/v1/log/2026-12-18", {}, Audit},
        {logFile, "get", "400", none, "GET", "/api/v1/log/../file", {}, Audit},
        {logFile, "get", "401", none, "GET", "/api/v1/log/2026-12-18/file", {}, std::nullopt},
        {logFile, "get", "403", none, "GET", "/api/v1/log/2026-12-18/file", {}, Desk},
        {logFile, "get", "404", none, "GET", "/api/v1/log/2026-12-01/file", {}, Audit},
        {logFile, "get", "405", none, "POST", "/api/v1/log/2026-12-18/file", {}, Audit},
        {"/api/v1/about", "get", "200", none, "GET", "/api/v1/about", {}, Desk},
        {"/api/v1/about", "get", "401", none, "GET", "/api/v1/about", {}, std::nullopt},
        {"/api/v1/about", "get", "405", none, "POST", "/api/v1/about", {}, Desk},
        {port, "post", "200", state({}), "POST", "/api/v1/encoders/local/port", open, Desk},
        {port, "post", "400", none, "POST", "/api/v1/encoders/local/port", "{}", Desk},
        {port, "post", "401", none, "POST", "/api/v1/encoders/local/port", open, std::nullopt},
        {port, "post", "403", none, "POST", "/api/v1/encoders/local/port", open, Audit},
        {port, "post", "404", none, "POST", "/api/v1/encoders/desk9/port", open, Desk},
        {beep,
         "post",
         "200",
         [this] {
             // Latency goes back to 0 so the station answers the beep in time.
             m_station.encoderSimOk({"latency", "0"});
         },
         "POST",
         "/api/v1/encoders/desk2/beep",
         {},
         Desk},
        {beep, "post", "401", none, "POST", "/api/v1/encoders/local/beep", {}, std::nullopt},
        {beep, "post", "403", none, "POST", "/api/v1/encoders/local/beep", {}, Audit},
        {beep, "post", "404", none, "POST", "/api/v1/encoders/desk9/beep", {}, Desk},
    };

    // Records each step by method, path template and status, to match against the document
    // afterwards.
    std::set<std::string> walked;
    for (const Step& step : steps) {
        const std::string name = step.method + " " + step.path + " " + step.status;
        SCOPED_TRACE(name);
        // The documented response for this step, after one $ref.
        const json documented =
            resolved(document, document["paths"][step.path][step.method]["responses"][step.status]);
        // An undocumented step stops the walk.
        ASSERT_TRUE(documented.is_object()) << name << " is not documented";
        // The cause runs after the lookup and just before the request.
        step.cause();
        const HttpResponse response =
            call(step.requestMethod, step.target, step.body, step.caller, {}, step.headers);
        EXPECT_EQ(std::to_string(response.status), step.status) << response.body;
        if (documented.contains("content")) {
            for (const auto& [type, content] : documented["content"].items()) {
                if (content.contains("example")) {
                    // The answer's type must start with the documented one, so a charset suffix
                    // passes.
                    EXPECT_EQ(response.contentType.rfind(type, 0), 0u) << response.contentType;
                    // Checked only where the document gives an example.
                    expectLike(content["example"], parsed(response), name);
                }
            }
        }
        if (documented.contains("headers")) {
            for (const auto& [header, ignored] : documented["headers"].items()) {
                // Qualified with Api:: because the loop variable header hides the helper; each
                // documented header must be present and non-empty.
                EXPECT_FALSE(Api::header(response, header).empty()) << header;
            }
        }
        walked.insert(name);
    }

    // Nothing documented is left out of the walk, but for what the listener answers before the
    // API is called.
    for (const auto& [path, operations] : document["paths"].items()) {
        if (path == "/api/v1/session") {
            continue;
        }
        for (const auto& [method, operation] : operations.items()) {
            for (const auto& [status, response] : operation["responses"].items()) {
                const json& documented = resolved(document, response);
                // The listener answers these before any route: the socket test produces them.
                if (documented.value("x-answered-by", "") == "listener") {
                    continue;
                }
                // A response without content has no example and need not be walked.
                const json contents = documented.value("content", json::object());
                bool hasExample = false;
                for (const auto& [type, content] : contents.items()) {
                    hasExample = hasExample || content.contains("example");
                }
                // Only responses with an example must have been walked; the rest may be absent
                // from the steps.
                if (hasExample) {
                    EXPECT_TRUE(walked.count(method + " " + path + " " + status))
                        << method << " " << path << " " << status << " is not walked";
                }
            }
        }
    }
}

// A stay that ends at or before its start is refused before any encoder is touched: no card, no
// journal entry.
TEST_F(Api, stayNotEndingAfterItsStartIsRefusedBeforeTheEncoder) {
    start();
    // A check-out equal to the check-in, and one a day before it.
    for (const char* checkOut : {"2026-12-16T14:00:00", "2026-12-15T12:00:00"}) {
        SCOPED_TRACE(checkOut);
        json stay = Stay;
        stay["checkOut"] = checkOut;
        const HttpResponse refused = call("POST", "/api/v1/encoders/local/cards", stay.dump());
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(parsed(refused)["field"], "checkOut") << refused.body;
        // Code request, not an SDK code: the refusal came before the encoder.
        EXPECT_EQ(parsed(refused)["code"], "request");
    }
    EXPECT_EQ(encoderStatus(m_folder.path())["Card"], "blank"); // no card was written
    EXPECT_TRUE(parsed(call("GET", "/api/v1/journal", {}, Audit))["entries"].empty());
}

// The codes that judge a card's values (lock code, start, unit, length) name the request's field
// only on an issue; on a read or an erase, which have no such field, they are the encoder's
// fault: 500 with the code.
TEST_F(Api, valueCodesOnAReadOrAnEraseAreTheEncodersFaultNotAField) {
    start();
    // Each value code is injected on a read and on an erase, through --on read or clear, then on a
    // write.
    for (const char* code : {"34", "35", "38", "39"}) {
        for (const auto& [method, on] :
             {std::pair<const char*, const char*>{"GET", "read"}, {"DELETE", "clear"}}) {
            SCOPED_TRACE(std::string(method) + " " + code);
            encoder({"reset"});
            encoder({"fail", code, "--on", on});
            const HttpResponse response = call(method, "/api/v1/encoders/local/card");
            EXPECT_EQ(response.status, 500) << response.body;
            EXPECT_EQ(parsed(response)["code"], code);
            // No field on a read or an erase: they carry no request member to name.
            EXPECT_FALSE(parsed(response).contains("field")) << response.body;
        }
        encoder({"reset"});
        encoder({"fail", code, "--on", "write"});
        const HttpResponse issue = call("POST", "/api/v1/encoders/local/cards", Stay.dump());
        EXPECT_EQ(issue.status, 400) << issue.body;
        // Only that some field is named is checked here.
        EXPECT_TRUE(parsed(issue).contains("field")) << issue.body;
    }
}
