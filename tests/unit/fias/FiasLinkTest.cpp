// The link against an in-process PMS over loopback. Every duration of the link is shortened
// through its settings; every wait is for a condition, with a generous limit.
#include "FiasLink.h"
#include "FiasPmsPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Tests a FiasLink against an in-process FiasPmsPeer on loopback. settings() sets keep-alive and
// silence to an hour, so only tests that shorten them ever see an LS, and keeps backoff and the
// end wait short. The answering() handler replies KA with the request's G# and records how many
// requests ran at once. RecordedLog gathers the link's log lines under a mutex, since link threads
// add to it while the test reads it. Every wait polls every 5ms up to Limit, which bounds only
// failing runs.
constexpr auto Limit = 20s;

// The operation log of a link, shared between the link's threads and the test.
class RecordedLog {
public:
    void add(const std::string& entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
    }
    // Counts the entries that start with the prefix, taking the lock for the scan.
    std::size_t count(const std::string& prefix) const {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const std::string& entry : m_entries) {
            n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // Returns true once at least n matching entries exist, or false after Limit.
    bool waitFor(const std::string& prefix, std::size_t n = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + Limit;
        while (count(prefix) < n) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// The record texts without their DA and TI fields, which carry the clock.
std::string withoutClock(FiasRecord record) {
    // DA and TI carry the clock, so removing them makes the handshake texts comparable with fixed
    // strings.
    std::erase_if(record.Fields, [](const auto& f) { return f.first == "DA" || f.first == "TI"; });
    return record.toText();
}

FiasRecord keyRequest(const std::string& id, const std::string& reservation) {
    FiasRecord record = FiasPmsPeer::stamped(id);
    // A request for encoder KC 1, room 101 from workstation FO1; the reservation goes in G# so its
    // answer can be matched.
    record.add("KC", "1").add("RN", "101").add("WS", "FO1").add("G#", reservation);
    return record;
}

class FiasLinkTest : public ::testing::Test {
protected:
    FiasLink::Settings settings() const {
        FiasLink::Settings s;
        s.host = "127.0.0.1";
        s.port = pms.port();
        s.version = "1.0";
        s.keepAliveInterval = 1h;
        s.keepAliveAnswer = 1h;
        s.silenceBeforeLs = 1h;
        s.firstBackoff = 10ms;
        s.maxBackoff = 40ms;
        s.endWait = 100ms;
        return s;
    }

    // Answers each request with a KA naming it; remembers how many ran at once.
    FiasLink::Handler answering() {
        return [this](const FiasRecord& request, const std::string&) {
            // Counts this call in. The loop raises maxRunning to running only if it is larger; a
            // failed compare_exchange_weak reloads seen, so the loop ends once seen is at least
            // running or the swap succeeds.
            const int running = ++m_running;
            int seen = maxRunning.load();
            while (running > seen && !maxRunning.compare_exchange_weak(seen, running)) {
            }
            // Holding the handler briefly lets any overlap between requests show up in maxRunning.
            std::this_thread::sleep_for(2ms);
            --m_running;
            FiasRecord answer("KA");
            answer.add("AS", "OK").add("G#", request.field("G#"));
            return answer;
        };
    }

    std::unique_ptr<FiasLink> startLink(FiasLink::Settings s) {
        auto link = std::make_unique<FiasLink>(std::move(s), answering(),
                                               [this](const std::string& e) { log.add(e); });
        link->start();
        return link;
    }

    bool waitForState(const FiasLink& link, FiasLink::State state) {
        const auto deadline = std::chrono::steady_clock::now() + Limit;
        while (link.state() != state) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Accepts the link's connection and completes the handshake.
    void bringUp(FiasLink& link) {
        ASSERT_TRUE(pms.accept(Limit));
        ASSERT_TRUE(pms.handshake(Limit));
        ASSERT_TRUE(waitForState(link, FiasLink::State::Alive));
    }

    FiasPmsPeer pms;
    RecordedLog log;
    std::atomic<int> maxRunning{0};

private:
    std::atomic<int> m_running{0};
};

} // namespace

TEST_F(FiasLinkTest, handshakeDescribesTheLinkAndIsRepeatedOnALaterLs) {
    auto link = startLink(settings());
    EXPECT_EQ(link->state(), FiasLink::State::Connecting);
    ASSERT_TRUE(pms.accept(Limit));
    // Data records before the link is alive are ignored.
    pms.send(keyRequest("KD", "1"));
    const auto received = pms.handshake(Limit);
    ASSERT_TRUE(received);
    std::vector<std::string> texts;
    for (const std::string& text : *received) {
        FiasRecord record;
        std::string error;
        ASSERT_TRUE(FiasRecord::parse(text, record, error));
        texts.push_back(withoutClock(record));
        // Every record except LR must carry a six-character DA.
        EXPECT_TRUE(record.Id == "LR" || record.field("DA").size() == 6) << text;
    }
    // LD gives the version from settings, four LRs declare the fields of KR, KD, KZ and KA, and LA
    // closes the handshake.
    const std::vector<std::string> expected = {
        "LD|V#1.0|IFDL|",      "LR|RIKR|FLKCKTRNWSDATIG#GAGDDTGNK#|", "LR|RIKD|FLKCRNWSDATIG#|",
        "LR|RIKZ|FLKCWSDATI|", "LR|RIKA|FLASCTKCWSDATIG#|",           "LA|",
    };
    EXPECT_EQ(texts, expected);
    ASSERT_TRUE(waitForState(*link, FiasLink::State::Alive));
    EXPECT_TRUE(log.waitFor("FIAS连接已建立"));
    EXPECT_EQ(log.count("FIAS连接未建立，记录被忽略"), 1U);

    const auto again = pms.handshake(Limit);
    ASSERT_TRUE(again);
    // A second handshake gets the same six records, and the link still answers the KR that
    // follows.
    EXPECT_EQ(again->size(), 6U);
    pms.send(keyRequest("KR", "5001"));
    const auto answer = pms.receiveOf("KA", Limit);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->field("G#"), "5001");
}

TEST_F(FiasLinkTest, sendsLsItselfWhenThePmsStaysSilent) {
    auto s = settings();
    // With silence cut to 50ms, the link sends LS first when the PMS says nothing.
    s.silenceBeforeLs = 50ms;
    auto link = startLink(s);
    ASSERT_TRUE(pms.accept(Limit));
    const auto first = pms.receive(Limit);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, "LS");
}

TEST_F(FiasLinkTest, handlesRequestsOneAtATimeInOrderAndSkipsMalformedRecords) {
    auto link = startLink(settings());
    bringUp(*link);
    // Bytes outside a frame, a field without its two-letter id, an unknown record and a
    // 3000-character frame. The first, second and fourth are record errors; XY is logged apart as
    // unknown.
    pms.sendRaw("noise" + FiasFramer::frame("KR|RN1") + FiasFramer::frame("XY|AB|") +
                FiasFramer::frame(std::string(3000, 'x')));
    for (int i = 1; i <= 5; ++i) {
        // KR for odd i and KD for even i. The answers must come back in the order sent, with
        // maxRunning never above 1.
        pms.send(keyRequest(i % 2 ? "KR" : "KD", std::to_string(i)));
    }
    for (int i = 1; i <= 5; ++i) {
        const auto answer = pms.receiveOf("KA", Limit);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->field("G#"), std::to_string(i));
    }
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(log.count("FIAS记录错误"), 3U); // noise, bad field, overlong
    EXPECT_EQ(log.count("FIAS未知记录被忽略：XY|AB|"), 1U);
    EXPECT_EQ(link->state(), FiasLink::State::Alive);
}

// Queues by KC: one encoder's requests in order, another's beside them and answered as soon as
// done; an idle queue's worker is told so.
TEST_F(FiasLinkTest, queuesRunSideBySideAndEachInOrder) {
    auto s = settings();
    // Requests are queued by KC. The slow handler takes 300ms per request, so the fast queue's
    // answer comes first only if the two queues run side by side.
    s.queueOf = [](const FiasRecord& request) { return request.field("KC"); };
    s.queues = {"slow"};
    s.idleInterval = 20ms;
    std::mutex idleMutex;
    std::vector<std::string> idle;
    s.idle = [&](const std::string& queue) {
        std::lock_guard lock(idleMutex);
        idle.push_back(queue);
    };
    std::atomic<int> slowRunning{0};
    std::atomic<bool> slowOverlapped{false};
    FiasLink link(
        s,
        [&](const FiasRecord& request, const std::string&) {
            if (request.field("KC") == "slow") {
                // Marked if two slow requests were ever in the handler at once.
                slowOverlapped = slowOverlapped || ++slowRunning > 1;
                std::this_thread::sleep_for(300ms);
                --slowRunning;
            }
            FiasRecord answer("KA");
            answer.add("AS", "OK").add("G#", request.field("G#"));
            return answer;
        },
        [this](const std::string& e) { log.add(e); });
    link.start();
    bringUp(link);
    const auto request = [](const std::string& kc, const std::string& reservation) {
        FiasRecord record = FiasPmsPeer::stamped("KR");
        record.add("KC", kc).add("G#", reservation);
        return record;
    };
    pms.send(request("slow", "1"));
    pms.send(request("slow", "2"));
    pms.send(request("fast", "3"));
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        const auto answer = pms.receiveOf("KA", Limit);
        ASSERT_TRUE(answer) << i;
        order.push_back(answer->field("G#"));
    }
    // "3" first shows the fast queue was not held behind the slow one, and "1" before "2" shows
    // the slow queue kept its order.
    EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_FALSE(slowOverlapped);
    link.stop();
    // The idle callback runs on link threads, so the vector is read under the same lock.
    std::lock_guard lock(idleMutex);
    EXPECT_NE(std::find(idle.begin(), idle.end(), "slow"), idle.end());
}

TEST_F(FiasLinkTest, keepAliveAnsweredKeepsTheLinkUnansweredReconnects) {
    auto s = settings();
    s.keepAliveInterval = 50ms;
    // A keep-alive every 50ms, with 300ms allowed for its LA.
    s.keepAliveAnswer = 300ms;
    auto link = startLink(s);
    bringUp(*link);
    // Two keep-alives answered: the same connection stays.
    for (int i = 0; i < 2; ++i) {
        const auto ls = pms.receive(Limit);
        ASSERT_TRUE(ls);
        ASSERT_EQ(ls->Id, "LS");
        pms.send(FiasPmsPeer::stamped("LA"));
    }
    EXPECT_EQ(log.count("FIAS连接断开"), 0U);
    // The next one left unanswered: the link closes and connects again.
    const auto ls = pms.receive(Limit);
    ASSERT_TRUE(ls);
    EXPECT_EQ(ls->Id, "LS");
    // After the unanswered LS the link drops the connection and connects again, so the peer must
    // accept a new one.
    ASSERT_TRUE(pms.accept(Limit));
    EXPECT_TRUE(log.waitFor("FIAS连接断开：保活无应答"));
    ASSERT_TRUE(pms.handshake(Limit));
    EXPECT_TRUE(waitForState(*link, FiasLink::State::Alive));
    EXPECT_TRUE(log.waitFor("FIAS连接已建立", 2));
}

TEST_F(FiasLinkTest, reconnectsAfterThePmsEndsOrClosesTheLink) {
    auto link = startLink(settings());
    bringUp(*link);
    // An LE from the PMS and a closed connection both lead to a reconnect, each logged with its
    // own reason.
    pms.send(FiasPmsPeer::stamped("LE"));
    ASSERT_TRUE(pms.accept(Limit));
    EXPECT_TRUE(log.waitFor("FIAS连接断开：PMS结束了连接"));
    ASSERT_TRUE(pms.handshake(Limit));
    ASSERT_TRUE(waitForState(*link, FiasLink::State::Alive));
    pms.closeConnection();
    ASSERT_TRUE(pms.accept(Limit));
    EXPECT_TRUE(log.waitFor("FIAS连接断开：PMS关闭了连接"));
    ASSERT_TRUE(pms.handshake(Limit));
    EXPECT_TRUE(waitForState(*link, FiasLink::State::Alive));
}

TEST_F(FiasLinkTest, repeatedFailuresAreLoggedOncePerInterval) {
    auto link = startLink(settings());
    // Each connection is closed at once: one failed attempt after another.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pms.accept(Limit));
        pms.closeConnection();
    }
    EXPECT_EQ(log.count("FIAS连接失败"), 1U);
    EXPECT_NE(link->state(), FiasLink::State::Alive);
}

TEST_F(FiasLinkTest, stopSendsLeAndWaitsForThePmsLe) {
    auto s = settings();
    s.endWait = 1h;
    auto link = startLink(s);
    bringUp(*link);
    // stop blocks until the end of the link, so it runs on its own thread while the test plays the
    // PMS.
    std::thread stopper([&] { link->stop(); });
    const auto le = pms.receiveOf("LE", Limit);
    pms.send(FiasPmsPeer::stamped("LE"));
    // The link's LE is received before the PMS answers with its own.
    stopper.join(); // with endWait of an hour, only the PMS's LE lets stop return
    ASSERT_TRUE(le);
    EXPECT_EQ(link->state(), FiasLink::State::Off);
    EXPECT_EQ(log.count("FIAS连接已结束"), 1U);
}

TEST_F(FiasLinkTest, stopWithoutAnswerEndsAfterTheWaitAndWithoutPms) {
    auto s = settings();
    s.endWait = 50ms;
    {
        auto link = startLink(s);
        bringUp(*link);
        // With endWait at 50ms, stop returns without an LE from the PMS, though its own LE still
        // goes out.
        link->stop();
        EXPECT_TRUE(pms.receiveOf("LE", Limit));
    }
    // A link that never reached a PMS stops at once too.
    s.port = 1;
    auto unreachable = startLink(s);
    EXPECT_TRUE(log.waitFor("FIAS连接失败"));
    unreachable->stop();
    EXPECT_EQ(unreachable->state(), FiasLink::State::Off);
}

TEST_F(FiasLinkTest, stopEndsWhenThePmsClosesInsteadOfAnsweringLe) {
    auto s = settings();
    s.endWait = 1h;
    auto link = startLink(s);
    bringUp(*link);
    std::thread stopper([&] { link->stop(); });
    const auto le = pms.receiveOf("LE", Limit);
    // Closing instead of answering LE also ends the stop.
    pms.closeConnection();
    stopper.join(); // with endWait of an hour, only the closed connection lets stop return
    EXPECT_TRUE(le);
    EXPECT_EQ(link->state(), FiasLink::State::Off);
}
