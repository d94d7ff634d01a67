#include "wechat/backoff.h"

#include <gtest/gtest.h>

namespace kestrin::wechat {
namespace {

using std::chrono::milliseconds;

TEST(BackoffTest, PausesDoubleToAMinuteWithJitterBelowAndASuccessEndsTheRun) {
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'700'000'000'000);
    double draw = 0;
    Backoff backoff(clock, {}, [&] { return draw; });
    EXPECT_FALSE(backoff.Succeeded());  // nothing to end
    EXPECT_EQ(backoff.Failures(), 0);
    EXPECT_FALSE(backoff.TroubledSince());

    std::vector<milliseconds> pauses;
    for (int i = 0; i < 9; ++i) {
        pauses.push_back(backoff.Failed());
        clock.Advance(pauses.back());
    }
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                                 milliseconds(8000), milliseconds(16'000), milliseconds(32'000),
                                                 milliseconds(60'000), milliseconds(60'000), milliseconds(60'000)}));
    EXPECT_EQ(backoff.Failures(), 9);
    EXPECT_EQ(UnixMilliseconds(*backoff.TroubledSince()), 1'700'000'000'000);
    EXPECT_EQ(backoff.Summary(), "失败9次，历时243秒");

    // Jitter only shortens, by at most a quarter.
    draw = 0.999999;
    const milliseconds jittered = backoff.Failed();
    EXPECT_GE(jittered, milliseconds(45'000));
    EXPECT_LT(jittered, milliseconds(45'100));

    EXPECT_TRUE(backoff.Succeeded());
    EXPECT_FALSE(backoff.Succeeded());
    draw = 0;
    EXPECT_EQ(backoff.Failed(), milliseconds(1000));  // a new run starts small again
}

TEST(BackoffTest, TheDefaultJitterSpreadsPausesWithinTheirBounds) {
    ManualClock clock;
    Backoff backoff(clock, {.first = milliseconds(100), .longest = milliseconds(100), .jitter = 0.5});
    milliseconds low = milliseconds::max(), high = milliseconds::zero();
    for (int i = 0; i < 200; ++i) {
        const milliseconds pause = backoff.Failed();
        low = std::min(low, pause);
        high = std::max(high, pause);
    }
    EXPECT_GE(low, milliseconds(50));
    EXPECT_LE(high, milliseconds(100));
    EXPECT_LT(low, milliseconds(70));  // drawn, not fixed
    EXPECT_GT(high, milliseconds(80));
}

}  // namespace
}  // namespace kestrin::wechat
