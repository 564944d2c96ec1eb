// Retried card issues over the real server's HTTP listener with the simulated encoder: with an
// Idempotency-Key a retry answers the first answer again without a second card, across a
// restart; without one every POST is a card, as it always was.

#include "DatabaseRows.h"
#include "HttpE2ESupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using Response = HttpClient::Response;

namespace {

const std::string Cards = "/api/v1/encoders/local/cards";
const std::string Stay = R"({"building":"00","floor":"03","room":"05",)"
                         R"("checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-18T12:00:00"})";

class IdempotencyE2E : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.start();
        signIn();
    }

    void signIn() {
        m_desk = std::make_unique<HttpClient>(m_server.port());
        m_cookie = m_server.signIn(*m_desk);
    }

    Response post(const std::vector<std::string>& keys, const std::string& body = Stay,
                  HttpClient* client = nullptr) {
        HttpClient& through = client != nullptr ? *client : *m_desk;
        HttpClient::Headers headers = {{"Cookie", m_cookie},
                                       {"Origin", "http://" + through.hostHeader()},
                                       {"Content-Type", "application/json"}};
        for (const std::string& key : keys) {
            headers.emplace_back("Idempotency-Key", key);
        }
        return through.request("POST", Cards, headers, body);
    }

    // The cards issued in the journal, and the encoder's writes.
    std::size_t issues() {
        return databaseRows(
                   m_server.process().file("KeyJournal.db"),
                   "SELECT Id FROM KeyJournal WHERE Operation = 'issue' AND Outcome = 'ok'")
            .size();
    }
    std::size_t writes() {
        std::size_t count = 0;
        for (const std::string& line : readLines(m_server.process().file("EncoderSim.log"))) {
            count += line.rfind("QJSDK_WriteGuestCard(", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    HttpServer m_server;
    std::unique_ptr<HttpClient> m_desk;
    std::string m_cookie;
};

} // namespace

TEST_F(IdempotencyE2E, retryWithTheKeyAnswersTheFirstAnswerAgainEvenAfterARestart) {
    const Response first = post({"\"3f1c-2a\""});
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(issues(), 1u);
    EXPECT_EQ(writes(), 1u);

    // The same key and body: the first answer, no second card, no second entry.
    const Response again = post({"\"3f1c-2a\""});
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(again.header("Content-Type"), first.header("Content-Type"));
    // The same key sent bare, as many clients send it, is the same key.
    EXPECT_EQ(post({"3f1c-2a"}).body, first.body);
    EXPECT_EQ(issues(), 1u);
    EXPECT_EQ(writes(), 1u);

    // The same key for another request is refused.
    const std::string otherRoom =
        R"({"building":"00","floor":"03","room":"06",)"
        R"("checkIn":"2026-12-16T14:00:00","checkOut":"2026-12-18T12:00:00"})";
    const Response other = post({"\"3f1c-2a\""}, otherRoom);
    EXPECT_EQ(other.status, 422) << other.body;
    EXPECT_NE(other.body.find("\"code\":\"idempotency\""), std::string::npos) << other.body;

    // A restart forgets no key.
    ASSERT_EQ(m_server.process().stop(), 0);
    // The log holds the first start's line already: the second one says the listener is back.
    m_server.process().start();
    m_server.process().waitForLog("HTTP服务已启动：端口" + std::to_string(m_server.port()), 2);
    signIn();
    const Response afterRestart = post({"\"3f1c-2a\""});
    EXPECT_EQ(afterRestart.status, 201);
    EXPECT_EQ(afterRestart.body, first.body);
    EXPECT_EQ(issues(), 1u);
    EXPECT_EQ(writes(), 1u);

    // Another key is another card.
    EXPECT_EQ(post({"\"3f1c-2b\""}).status, 201);
    EXPECT_EQ(issues(), 2u);
}

TEST_F(IdempotencyE2E, withoutAKeyEveryPostIsACardAsBefore) {
    EXPECT_EQ(post({}).status, 201);
    EXPECT_EQ(post({}).status, 201);
    EXPECT_EQ(issues(), 2u);
    EXPECT_EQ(writes(), 2u);
}

// While the first request with a key is still at the encoder, its retry is told to wait.
TEST_F(IdempotencyE2E, retryWhileTheFirstIsRunningGets409WithRetryAfter) {
    m_server.process().encoderSimOk({"latency", "1500"});
    auto first = std::async(std::launch::async, [this] {
        HttpClient own(m_server.port());
        return post({"\"slow-1\""}, Stay, &own);
    });
    std::this_thread::sleep_for(400ms);
    const Response retry = post({"\"slow-1\""});
    EXPECT_EQ(retry.status, 409) << retry.body;
    EXPECT_EQ(retry.header("Retry-After"), "1");
    const Response done = first.get();
    ASSERT_EQ(done.status, 201) << done.body;
    EXPECT_EQ(post({"\"slow-1\""}).body, done.body);
    EXPECT_EQ(writes(), 1u);
}

// An answer that did nothing (the encoder unplugged) is not kept: the retry it asks for makes
// the card. A key that is not one is refused before anything is done.
TEST_F(IdempotencyE2E, nothingDoneIsNotKeptAndBadKeysAreRefused) {
    m_server.process().encoderSimOk({"unplug"});
    EXPECT_EQ(post({"\"plug-1\""}).status, 503);
    m_server.process().encoderSimOk({"plug"});
    EXPECT_EQ(post({"\"plug-1\""}).status, 201);
    EXPECT_EQ(issues(), 1u);

    for (const std::vector<std::string>& keys : {std::vector<std::string>{""},
                                                 {"\"\""},
                                                 {std::string(256, 'k')},
                                                 {"two words"},
                                                 {"\"a\"", "\"b\""}}) {
        const Response refused = post(keys);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("\"field\":\"Idempotency-Key\""), std::string::npos)
            << refused.body;
    }
    EXPECT_EQ(issues(), 1u);
}
