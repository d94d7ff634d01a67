#include "data/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace kestrin {
namespace {

// Runs the body under the given TZ and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(TimestampText, IsUnixTimeWhateverTheZone) {
    // 2018-12-01 16:40:00.123 in China.
    ManualClock clock = ManualClock::AtUnixMilliseconds(1543653600123);
    for (const char* tz : {"UTC", "Asia/Shanghai", "America/New_York", "Pacific/Kiritimati"}) {
        ScopedTimeZone zone(tz);
        EXPECT_EQ(TimestampText(clock, false), "1543653600") << tz;
        EXPECT_EQ(TimestampText(clock, true), "1543653600123") << tz;
    }
    clock.SetUnixMilliseconds(1543653600007);
    EXPECT_EQ(TimestampText(clock, true), "1543653600007");
    clock.Advance(std::chrono::milliseconds(1993));
    EXPECT_EQ(TimestampText(clock, true), "1543653602000");
    EXPECT_EQ(TimestampText(clock, false), "1543653602");
}

TEST(TimestampText, SystemClockHasTenAndThirteenDigits) {
    SystemClock clock;
    const std::string seconds = TimestampText(clock, false);
    const std::string ms = TimestampText(clock, true);
    EXPECT_EQ(seconds.size(), 10u);
    EXPECT_EQ(ms.size(), 13u);
    EXPECT_LE(std::abs(std::stoll(seconds) - static_cast<long long>(std::time(nullptr))), 2);
}

TEST(ChinaDate, IsUtcPlusEightWhateverTheZone) {
    ScopedTimeZone zone("America/New_York");
    // 2018-11-30 16:00:00 UTC is midnight of 2018-12-01 in China.
    const auto midnight = std::chrono::system_clock::time_point(std::chrono::seconds(1543593600));
    EXPECT_EQ(ChinaDateOf(midnight), (ChinaDate{2018, 12, 1}));
    EXPECT_EQ(ChinaDateOf(midnight - std::chrono::milliseconds(1)), (ChinaDate{2018, 11, 30}));
    EXPECT_EQ(ChinaDateToUnixSeconds({2018, 12, 1}), 1543593600);
    EXPECT_EQ(ChinaDateToUnixSeconds({2018, 12, 1}, 23, 59, 59), 1543593600 + 86399);
    EXPECT_EQ(ChinaDateToUnixSeconds({1970, 1, 1}, 8), 0);
    EXPECT_EQ(ChinaDateTimeText(midnight + std::chrono::seconds(9 * 3600 + 5 * 60 + 3)),
              "2018-12-01 09:05:03");
    EXPECT_EQ(ChinaDateText({2018, 1, 5}), "2018-01-05");

    const ChinaDateTime dt = ChinaDateTimeOf(midnight - std::chrono::milliseconds(1));
    EXPECT_EQ(dt.hour, 23);
    EXPECT_EQ(dt.minute, 59);
    EXPECT_EQ(dt.second, 59);
    EXPECT_EQ(dt.millisecond, 999);
    // Leap day.
    EXPECT_EQ(ChinaDateOf(std::chrono::system_clock::time_point(
                  std::chrono::seconds(ChinaDateToUnixSeconds({2024, 2, 29}, 12)))),
              (ChinaDate{2024, 2, 29}));
}

TEST(ChinaDate, ParsesTheFormsUsersType) {
    const struct {
        const char* text;
        std::optional<ChinaDate> date;
    } cases[] = {
        {"2018-12-1", ChinaDate{2018, 12, 1}},
        {"2018-12-01", ChinaDate{2018, 12, 1}},
        {" 2018/1/05 ", ChinaDate{2018, 1, 5}},
        {"2024-02-29", ChinaDate{2024, 2, 29}},
        {"2023-02-29", std::nullopt},
        {"2018-13-01", std::nullopt},
        {"2018-12", std::nullopt},
        {"18-12-01", std::nullopt},
        {"2018-12-01x", std::nullopt},
        {"2018-1 2-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseChinaDate(c.text), c.date) << c.text;
}

TEST(ManualClock, AdvancesSafelyAcrossThreads) {
    ManualClock clock;
    const auto advance = [&] {
        for (int i = 0; i < 10000; ++i) clock.Advance(std::chrono::milliseconds(1));
    };
    std::thread a(advance), b(advance);
    a.join();
    b.join();
    EXPECT_EQ(UnixMilliseconds(clock.Now()), 20000);
}

}  // namespace
}  // namespace kestrin
