// The bound on password checks at once, with real threads holding its slots.

#include "SignInGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(SignInGate, letsTheSlotsInAndQueuesTheRestForABoundedTime) {
    SignInGate gate(2, 1, milliseconds(300));
    auto first = gate.enter();
    auto second = gate.enter();
    ASSERT_TRUE(first && second);

    // The third waits; a fourth finds the queue full and is refused at once.
    auto third = std::async(std::launch::async, [&gate] { return gate.enter(); });
    std::this_thread::sleep_for(milliseconds(50));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.enter());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(100));
    // A slot freed while it waits is its own.
    first.reset();
    auto thirdPass = third.get();
    EXPECT_TRUE(thirdPass);

    // Nobody frees one: the wait ends with a refusal after its time.
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.enter());
    EXPECT_GE(std::chrono::steady_clock::now() - waited, milliseconds(300));

    // Every slot given back: all are there again.
    second.reset();
    thirdPass.reset();
    auto again = gate.enter();
    auto andAgain = gate.enter();
    EXPECT_TRUE(again && andAgain);
}

} // namespace
