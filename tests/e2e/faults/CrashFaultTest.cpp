// The server killed outright (kill -9) while PMS clients issue cards: Client.mdb stays a sound
// database and holds the record of every request that was answered.

#include "FaultSupport.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

TEST(CrashFault, killedDuringIssueStreamKeepsEveryAnsweredRecord) {
    ServerProcess server;
    server.setOption("DoorlockOption", "UseNativeDoorlockDb", "1");
    server.setOption("DoorlockOption", "SaveDoorlockRecord", "1");
    server.start();

    std::mutex mutex;
    std::vector<std::string> answered;
    std::vector<std::string> problems;
    std::atomic<bool> killed{false};

    // Four clients, each in a room of its own, new and copy cards mixed.
    std::vector<std::thread> clients;
    for (int client = 0; client < 4; ++client) {
        clients.emplace_back([&, client] {
            for (int i = 0; !killed; ++i) {
                const std::string id = "K" + std::to_string(client) + "-" + std::to_string(i);
                PmsClient::Reply reply;
                try {
                    reply =
                        server.exchange(issueRequest(id, "0" + std::to_string(client), i % 3 == 2));
                } catch (const std::runtime_error&) {
                    return; // refused: the server is gone
                }
                std::lock_guard lock(mutex);
                if (reply.kind == PmsClient::Reply::Message) {
                    if (isIssueAnswer(reply.text)) {
                        answered.push_back(id);
                    } else {
                        problems.push_back(id + ": " + reply.text);
                    }
                } else if (!killed) {
                    problems.push_back(id + ": no answer before the kill");
                }
            }
        });
    }

    // Killed in the middle of the stream, once a good number of cards have been answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (answered.size() >= 100 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    killed = true; // from here on a request may go unanswered
    server.kill();
    for (std::thread& t : clients) {
        t.join();
    }

    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_GE(answered.size(), 100u) << "too few cards were answered before the kill";

    const std::string mdb = server.file("Client.mdb");
    EXPECT_EQ(queryColumn(mdb, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::vector<std::string> stored =
        queryColumn(mdb, "select RegisterId from T_IssueCardRecord");
    const std::multiset<std::string> records(stored.begin(), stored.end());
    for (const std::string& id : answered) {
        EXPECT_EQ(records.count(id), 1u) << "record of answered request " << id;
    }
    // Every room that got a new card keeps a start time.
    EXPECT_EQ(queryColumn(mdb, "select count(distinct RoomNo) from T_Room where "
                               "LastCheckInTime is not null"),
              std::vector<std::string>{"4"});
}
