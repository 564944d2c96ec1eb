// How long a console session lasts: the idle time restarted by each request the clerk makes and
// not by the console's own refreshes, and never past the 12 hours after its sign-in.

#include "SessionStore.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const std::chrono::system_clock::time_point Start{hours(500000)};

TEST(SessionStore, endsASessionLeftUnusedForTheIdleTime) {
    SessionStore store(minutes(15));
    const std::string id = store.open("Desk1", AccountRole::Desk, Start);
    // Used every 14 minutes it lasts; refreshed only, it ends 15 minutes after its last use.
    auto now = Start;
    for (int i = 0; i < 4; ++i) {
        now += minutes(14);
        ASSERT_TRUE(store.find(id, now)) << i;
    }
    const auto lastUse = now;
    now += minutes(10);
    ASSERT_TRUE(store.find(id, now, false));
    EXPECT_EQ(store.find(id, now, false)->ends(store.idle()), lastUse + minutes(15));
    EXPECT_TRUE(store.find(id, lastUse + minutes(15) - seconds(1), false));
    EXPECT_FALSE(store.find(id, lastUse + minutes(15), false));
    // Gone for good: a later use does not bring it back.
    EXPECT_FALSE(store.find(id, lastUse + minutes(1)));
}

TEST(SessionStore, endsASessionInUseTwelveHoursAfterItsSignIn) {
    for (const int idle : {15, 0}) {
        SCOPED_TRACE(idle);
        SessionStore store{minutes(idle)};
        const std::string id = store.open("Desk1", AccountRole::Desk, Start);
        auto now = Start;
        while (now + minutes(10) < Start + hours(12)) {
            now += minutes(10);
            ASSERT_TRUE(store.find(id, now));
        }
        EXPECT_EQ(store.find(id, now)->ends(store.idle()),
                  idle == 0 ? Start + hours(12) : std::min(now + minutes(15), Start + hours(12)));
        EXPECT_FALSE(store.find(id, Start + hours(12)));
    }
}

TEST(SessionStore, withoutAnIdleTimeKeepsAnUnusedSessionForItsTwelveHours) {
    SessionStore store{minutes(0)};
    const std::string id = store.open("Desk1", AccountRole::Desk, Start);
    EXPECT_TRUE(store.find(id, Start + hours(11)));
    // One session's end does not end another's.
    SessionStore idle{minutes(15)};
    const std::string first = idle.open("Desk1", AccountRole::Desk, Start);
    const std::string second = idle.open("Desk2", AccountRole::Desk, Start + minutes(10));
    EXPECT_FALSE(idle.find(first, Start + minutes(16)));
    EXPECT_TRUE(idle.find(second, Start + minutes(16)));
}

} // namespace
