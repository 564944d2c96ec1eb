// The card issues' Idempotency-Keys on a real SQLite file: how long a key is kept, and what a
// retry is told when the server stopped while the first request was being handled.

#include "IdempotencyStore.h"

#include "TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

HttpResponse created(const std::string& cardNo) {
    HttpResponse response;
    response.status = 201;
    response.contentType = "application/json; charset=utf-8";
    response.body = R"({"cardNo":")" + cardNo + R"("})";
    return response;
}

} // namespace

TEST(IdempotencyStore, keyIsKeptForADayForItsCallerOnly) {
    TempFolder folder;
    IdempotencyStore store(folder.file("IdempotencyKeys.db"));
    int64_t now = 1'800'000'000'000;
    store.Clock = [&] { return now; };
    HttpResponse answer;
    ASSERT_EQ(store.Begin("desk1", "k", "body-a", answer), IdempotencyStore::Claim::Fresh);
    EXPECT_EQ(store.Begin("desk1", "k", "body-a", answer), IdempotencyStore::Claim::Running);
    EXPECT_EQ(store.Begin("desk1", "k", "body-b", answer), IdempotencyStore::Claim::Mismatch);
    // Another caller's key of the same text is its own.
    EXPECT_EQ(store.Begin("desk2", "k", "body-b", answer), IdempotencyStore::Claim::Fresh);
    ASSERT_TRUE(store.Finish("desk1", "k", created("42")));

    now += IdempotencyStore::KeepMs - 1;
    ASSERT_EQ(store.Begin("desk1", "k", "body-a", answer), IdempotencyStore::Claim::Replay);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, R"({"cardNo":"42"})");
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    now += 2;
    EXPECT_EQ(store.Begin("desk1", "k", "body-a", answer), IdempotencyStore::Claim::Fresh);

    struct stat info {};
    ASSERT_EQ(::stat(folder.file("IdempotencyKeys.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The server stopped between the claim and the answer: whether the card was written is not
// known, so the retry gets an answer that says so, never a second card.
TEST(IdempotencyStore, requestCutShortByAStopIsAnsweredAsUnknownAfterTheRestart) {
    TempFolder folder;
    HttpResponse answer;
    {
        IdempotencyStore store(folder.file("IdempotencyKeys.db"));
        ASSERT_EQ(store.Begin("desk1", "k", "body", answer), IdempotencyStore::Claim::Fresh);
        ASSERT_EQ(store.Begin("desk1", "gone", "body", answer), IdempotencyStore::Claim::Fresh);
        store.Forget("desk1", "gone");
    }
    IdempotencyStore reopened(folder.file("IdempotencyKeys.db"));
    ASSERT_EQ(reopened.Begin("desk1", "k", "body", answer), IdempotencyStore::Claim::Replay);
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("\"cardState\":\"unknown\""), std::string::npos) << answer.body;
    EXPECT_EQ(reopened.Begin("desk1", "gone", "body", answer), IdempotencyStore::Claim::Fresh);
}
