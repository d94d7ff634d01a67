/*
 * Checks the limiter that spaces out sends, mostly on a clock moved by hand, so that waits are
 * exact figures, and once on the real clock, where a wait has to pass and a stop has to cut it
 * short. Reserve returns how long the caller must wait and books that slot, so each call changes
 * what the next one returns. SlowDown and Succeeded lengthen and reset the pauses between them.
 * The last test covers how the pace is read from settings.
 */
#include "wechat/send_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/config.h"

namespace kestrin::wechat {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::chrono::milliseconds Ms(SendPacer::Duration d) { return std::chrono::duration_cast<milliseconds>(d); }

TEST(SendPacerTest, BurstGoesOutAtOnceThenOneSendPerInterval) {
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'700'000'000'000);
    SendPacer pacer(clock, {.sendsPerMinute = 30, .burst = 3});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(0)) << i;
    // The reservations queue: each waits one interval (2 s) longer than the last.
    EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(2000));
    EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(4000));
    // Time refills the bucket, never beyond the burst.
    clock.Advance(seconds(60));
    // A minute at 30 sends earns 30, enough to cover the two sends booked ahead and leave 28. The
    // burst caps that at 3, so the fourth call waits 2 s again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(0)) << i;
    EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(2000));
}

TEST(SendPacerTest, NoWindowOfAMinuteHoldsMoreThanRatePlusBurst) {
    ManualClock clock = ManualClock::AtUnixMilliseconds(0);
    SendPacer pacer(clock, {.sendsPerMinute = 20, .burst = 5});
    std::vector<std::int64_t> sendTimes;
    // 200 sends asked for in bursts every 7 s; each goes out when its reservation says.
    for (int round = 0; round < 40; ++round) {
        // Five sends every 7 s ask for about 43 a minute against the 20 allowed, so the queue
        // grows and the later send times run far ahead of the clock.
        for (int i = 0; i < 5; ++i) sendTimes.push_back(UnixMilliseconds(clock.Now() + pacer.Reserve()));
        clock.Advance(seconds(7));
    }
    std::sort(sendTimes.begin(), sendTimes.end());
    std::size_t first = 0;
    // A sliding window: first moves up until the span is shorter than 60,000 ms, so a send exactly
    // one minute older no longer counts. The bound of 25 is a full bucket of 5 plus the 20 earned
    // in a minute.
    for (std::size_t last = 0; last < sendTimes.size(); ++last) {
        while (sendTimes[last] - sendTimes[first] >= 60'000) ++first;
        ASSERT_LE(last - first + 1, 20u + 5u) << "window ending at " << sendTimes[last];
    }
}

TEST(SendPacerTest, RefusalPausesEverySendAndPausesGrowUntilASuccess) {
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'000'000);
    SendPacer pacer(clock, {.sendsPerMinute = 60, .burst = 10});
    std::vector<PacerSlowdown> seen;
    pacer.SetSlowdownObserver([&](const PacerSlowdown& s) { seen.push_back(s); });
    EXPECT_FALSE(pacer.Slowdown());

    pacer.SlowDown();
    ASSERT_TRUE(pacer.Slowdown());
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(15'000));
    // The bucket is empty after the pause: one send at its end, the next an interval later.
    EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(15'000));
    EXPECT_EQ(Ms(pacer.Reserve()), milliseconds(16'000));

    // 20 s outlasts the 15 s pause but is no success, so the count of refusals in a row carries
    // on.
    clock.Advance(seconds(20));
    EXPECT_FALSE(pacer.Slowdown());
    pacer.SlowDown();  // a second refusal in a row pauses twice as long
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(30'000));
    // These make eight refusals in a row. Doubling from 15 s gives 30, 60 and 120 s at the fourth,
    // and the pause stays there.
    for (int i = 0; i < 6; ++i) pacer.SlowDown();
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(120'000));

    clock.Advance(std::chrono::minutes(5));
    pacer.Succeeded();
    pacer.SlowDown();
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(15'000));
    // One observer call per SlowDown: 1 + 1 + 6 + 1.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0].consecutive, 1);
    EXPECT_EQ(seen[1].consecutive, 2);
    EXPECT_EQ(seen.back().consecutive, 1);
}

TEST(SendPacerTest, AcquireWaitsInRealTimeAndAStopEndsTheWait) {
    SystemClock clock;
    SendPacer pacer(clock, {.sendsPerMinute = 600, .burst = 1});  // 100 ms apart
    EXPECT_TRUE(pacer.Acquire({}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pacer.Acquire({}));
    // The bound is below the 100 ms interval because start is taken after the first slot was
    // booked, when part of the interval may be gone.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(80));

    pacer.SetPace({.sendsPerMinute = 1, .burst = 1});
    pacer.Reserve();  // the next slot is a minute away
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        stop.request_stop();
    });
    // A false result means that the stop ended the wait before a slot came up.
    EXPECT_FALSE(pacer.Acquire(stop.get_token()));
}

TEST(SendPacerTest, SettingsOfConfigIniWithDefaultsForNonsense) {
    struct Case {
        const char* rate;
        const char* burst;
        double expectedRate;
        int expectedBurst;
    };
    // Zero, negative and non-numeric settings give the same 30 and 10 as the defaults below, while
    // a fraction is kept: 0.5 means one send every two minutes.
    const Case cases[] = {
            {"30", "10", 30, 10}, {"120", "1", 120, 1},  {"0.5", "3", 0.5, 3},
            {"0", "0", 30, 10},   {"-5", "-1", 30, 10},  {"abc", "", 30, 10},
    };
    for (const Case& c : cases) {
        platform::Config config = platform::Config::Defaults();
        config.Set("WeChatSendsPerMinute", c.rate);
        config.Set("WeChatSendBurst", c.burst);
        const SendPace pace = SendPace::FromConfig(config);
        EXPECT_DOUBLE_EQ(pace.sendsPerMinute, c.expectedRate) << c.rate;
        EXPECT_EQ(pace.burst, c.expectedBurst) << c.burst;
    }
    const SendPace defaults = SendPace::FromConfig(platform::Config::Defaults());
    EXPECT_DOUBLE_EQ(defaults.sendsPerMinute, 30);
    EXPECT_EQ(defaults.burst, 10);
}

}  // namespace
}  // namespace kestrin::wechat
