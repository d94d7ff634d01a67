#include "wechat/send_pacer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/config.h"
#include "support/temp_dir.h"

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

using Steady = std::chrono::steady_clock;

// 200 ms apart, no burst, and a refusal holds 1.5 s.
constexpr SendPace kQuick{.sendsPerMinute = 300, .burst = 1, .firstPause = milliseconds(1500)};

TEST(SendPacerTest, ARefusalHoldsTheSendsAlreadyWaitingInEveryPacerOfTheAccount) {
    testing::TempDir dir;
    SystemClock clock;
    // Two pacers on one state file stand for two processes of one account.
    SendPacer here(clock, kQuick, dir / "send_pace.txt");
    SendPacer beside(clock, kQuick, dir / "send_pace.txt");
    const auto start = Steady::now();
    ASSERT_TRUE(here.Acquire({}));
    // The bucket is shared: the other process's next place comes after this one's.
    EXPECT_GE(Ms(beside.Reserve()), milliseconds(150));

    Steady::time_point wentHere, wentBeside;
    std::jthread waitingHere([&] {
        EXPECT_TRUE(here.Acquire({}));
        wentHere = Steady::now();
    });
    std::jthread waitingBeside([&] {
        EXPECT_TRUE(beside.Acquire({}));
        wentBeside = Steady::now();
    });
    std::this_thread::sleep_for(milliseconds(50));
    // Both sends were waiting for places well inside the hold that now begins.
    here.SlowDown();
    ASSERT_TRUE(beside.Slowdown());
    waitingHere.join();
    waitingBeside.join();
    EXPECT_GE(wentHere - start, milliseconds(1500));
    EXPECT_GE(wentBeside - start, milliseconds(1500));
    // One interval apart after the hold, in the order the places were taken.
    EXPECT_GE(wentBeside - wentHere, milliseconds(150));
}

TEST(SendPacerTest, ARefusalInAnotherProcessHoldsASendWaitingHere) {
    testing::TempDir dir;
    const auto file = dir / "send_pace.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: its send is refused 100 ms from now.
        std::this_thread::sleep_for(milliseconds(100));
        SystemClock clock;
        SendPacer other(clock, kQuick, file);
        other.SlowDown();
        _exit(0);
    }
    SystemClock clock;
    SendPacer pacer(clock, kQuick, file);
    const auto start = Steady::now();
    ASSERT_TRUE(pacer.Acquire({}));
    ASSERT_TRUE(pacer.Acquire({}));  // its place was 200 ms away, inside the other's hold
    EXPECT_GE(Steady::now() - start, milliseconds(1500));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The last hour's sends, counted in the account's file for every process
// of it; a file written before the count was kept still reads as it did.
TEST(SendPacerTest, TheLastHoursSendsAreCountedInTheAccountsFile) {
    testing::TempDir dir;
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'700'000'000'000);
    const SendPace pace{.sendsPerMinute = 30, .burst = 10};
    SendPacer here(clock, pace, dir / "send_pace.txt");
    SendPacer beside(clock, pace, dir / "send_pace.txt");
    for (int i = 0; i < 3; ++i) here.Succeeded();
    clock.Advance(std::chrono::minutes(30));
    for (int i = 0; i < 2; ++i) beside.Succeeded();
    EXPECT_EQ(here.SendsInLastHour(), 5);
    EXPECT_EQ(beside.SendsInLastHour(), 5);
    clock.Advance(std::chrono::minutes(31));
    EXPECT_EQ(here.SendsInLastHour(), 2) << "the first three are over an hour old";
    clock.Advance(std::chrono::minutes(30));
    EXPECT_EQ(here.SendsInLastHour(), 0);
    const std::string text = testing::ReadFileBytes(dir / "send_pace.txt");
    EXPECT_NE(text.find("\nlearned_per_minute "), std::string::npos) << text;

    // The file as the pacer wrote it before: no count, the learned pace kept.
    testing::WriteFileBytes(dir / "before.txt",
                            "arrival_us 0\npaused_until_us 0\nrefusals 0\nlast_refusal_us " +
                                    std::to_string(1'700'000'000'000'000 + 91LL * 60'000'000) +
                                    "\nrefused_us 0\nlearned_per_minute 6\ngeneration 2\nsent_us\n");
    SendPacer before(clock, pace, dir / "before.txt");
    EXPECT_EQ(before.SendsInLastHour(), 0);
    EXPECT_DOUBLE_EQ(before.SendsPerMinute(), 6);
    before.Succeeded();
    EXPECT_EQ(before.SendsInLastHour(), 1);
    EXPECT_DOUBLE_EQ(before.SendsPerMinute(), 6);
}

TEST(SendPacerTest, RepeatedRefusalsLowerThePaceWhichIsKeptAndComesBackSlowly) {
    testing::TempDir dir;
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'700'000'000'000);
    auto pacer = std::make_unique<SendPacer>(clock, SendPace{.sendsPerMinute = 30, .burst = 10}, dir / "send_pace.txt");
    std::vector<PacerSlowdown> seen;
    pacer->SetSlowdownObserver([&](const PacerSlowdown& s) { seen.push_back(s); });
    // The server takes six sends within the minute, then refuses.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Ms(pacer->Reserve()), milliseconds(0));
        pacer->Succeeded();
        clock.Advance(seconds(1));
    }
    pacer->SlowDown();
    EXPECT_DOUBLE_EQ(pacer->SendsPerMinute(), 30);  // a lone refusal only pauses
    clock.Advance(seconds(15));
    pacer->SlowDown();
    // Refused again within the minute: below the six it took.
    EXPECT_DOUBLE_EQ(pacer->SendsPerMinute(), 4.8);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[1].sendsPerMinute, 4.8);
    // After the 30 s hold, one send every 12.5 s and no burst.
    EXPECT_EQ(Ms(pacer->Reserve()), milliseconds(30'000));
    EXPECT_EQ(Ms(pacer->Reserve()), milliseconds(42'500));

    // The learned pace is the account's: the next run starts from it.
    pacer.reset();
    SendPacer nextRun(clock, SendPace{.sendsPerMinute = 30, .burst = 10}, dir / "send_pace.txt");
    EXPECT_DOUBLE_EQ(nextRun.SendsPerMinute(), 4.8);
    // It comes back by a fifth of the setting an hour without refusals, up to the setting.
    clock.Advance(std::chrono::hours(1));
    EXPECT_NEAR(nextRun.SendsPerMinute(), 10.8, 0.01);
    clock.Advance(std::chrono::hours(5));
    EXPECT_DOUBLE_EQ(nextRun.SendsPerMinute(), 30);

    // A state file that is not the pacer's own starts from the setting.
    testing::WriteFileBytes(dir / "other.txt", "arrival_us banana\n\x01\x02");
    SendPacer garbled(clock, SendPace{.sendsPerMinute = 30, .burst = 10}, dir / "other.txt");
    EXPECT_DOUBLE_EQ(garbled.SendsPerMinute(), 30);
    EXPECT_EQ(Ms(garbled.Reserve()), milliseconds(0));
}

TEST(SendPacerTest, ABurstRefusedAtOnceHoldsOnceAndTheNextRefusalDoublesTheHold) {
    ManualClock clock = ManualClock::AtUnixMilliseconds(1'000'000);
    SendPacer pacer(clock, {.sendsPerMinute = 30, .burst = 10});
    int holds = 0;
    pacer.SetSlowdownObserver([&](const PacerSlowdown&) { ++holds; });
    std::vector<std::uint64_t> places(4);
    for (auto& place : places) ASSERT_TRUE(pacer.Acquire({}, &place));
    // All four were on their way when the first refusal came.
    for (const auto place : places) pacer.SlowDown(place);
    EXPECT_EQ(holds, 1);
    ASSERT_TRUE(pacer.Slowdown());
    EXPECT_EQ(pacer.Slowdown()->consecutive, 1);
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(15'000));
    // A send let go after the hold and refused again is a refusal in a row.
    clock.Advance(seconds(15));
    std::uint64_t after = 0;
    ASSERT_TRUE(pacer.Acquire({}, &after));
    pacer.SlowDown(after);
    EXPECT_EQ(holds, 2);
    EXPECT_EQ(Ms(pacer.Slowdown()->until - clock.Now()), milliseconds(30'000));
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
