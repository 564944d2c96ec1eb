// The sign-in lockout with a clock of the test's own, so that its minute passes at once.

#include "SignInThrottle.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

class Throttle : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
    SignInThrottle m_throttle{[this] { return m_now; }};
};

TEST_F(Throttle, locksANameForAMinuteAfterFiveFailuresWithinOne) {
    for (int i = 0; i < 4; ++i) {
        m_throttle.failed("Desk1");
        m_now += seconds(10);
    }
    EXPECT_EQ(m_throttle.waitFor("desk1"), seconds(0));
    m_throttle.failed("DESK1"); // the fifth within 40 s, in any letter case
    EXPECT_EQ(m_throttle.waitFor("Desk1"), seconds(60));
    EXPECT_EQ(m_throttle.waitFor("other"), seconds(0));
    m_now += seconds(59) + std::chrono::milliseconds(500);
    EXPECT_EQ(m_throttle.waitFor("Desk1"), seconds(1)); // rounded up
    m_now += std::chrono::milliseconds(500);
    EXPECT_EQ(m_throttle.waitFor("Desk1"), seconds(0));
    // The lock's failures are spent: the next one alone locks nothing.
    m_throttle.failed("Desk1");
    EXPECT_EQ(m_throttle.waitFor("Desk1"), seconds(0));
}

TEST_F(Throttle, countsOnlyFailuresOfTheLastMinuteAndForgetsThemAtASuccess) {
    for (int i = 0; i < 8; ++i) {
        m_throttle.failed("slow");
        m_now += seconds(20); // never five within a minute
    }
    EXPECT_EQ(m_throttle.waitFor("slow"), seconds(0));

    for (int i = 0; i < 4; ++i) {
        m_throttle.failed("fast");
    }
    m_throttle.succeeded("fast");
    m_throttle.failed("fast");
    EXPECT_EQ(m_throttle.waitFor("fast"), seconds(0));
}

TEST_F(Throttle, locksAnAddressThatTriesTwentyNamesWithinAMinute) {
    for (int i = 0; i < 19; ++i) {
        m_throttle.failed("name" + std::to_string(i), "192.168.1.50");
    }
    EXPECT_EQ(m_throttle.waitFor("fresh", "192.168.1.50"), seconds(0));
    // A success of one name clears that name only, not the address's count.
    m_throttle.succeeded("name3");
    m_throttle.failed("name19", "192.168.1.50");
    EXPECT_EQ(m_throttle.waitFor("fresh", "192.168.1.50"), seconds(60));
    EXPECT_EQ(m_throttle.waitFor("fresh", "192.168.1.51"), seconds(0));
    // A locked name is locked from every address.
    for (int i = 0; i < 5; ++i) {
        m_throttle.failed("Desk1", "10.0.0." + std::to_string(i));
    }
    EXPECT_EQ(m_throttle.waitFor("desk1", "10.0.0.9"), seconds(60));
    m_now += seconds(60);
    EXPECT_EQ(m_throttle.waitFor("fresh", "192.168.1.50"), seconds(0));
}

} // namespace
