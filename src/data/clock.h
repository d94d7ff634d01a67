#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// The time source, passed in so that timestamps and dates can be tested.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override;
};

// A clock that stands still until set or advanced; safe across threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {});
    // Convenience: starts at the given Unix milliseconds.
    static ManualClock AtUnixMilliseconds(std::int64_t ms);

    std::chrono::system_clock::time_point Now() const override;
    void Set(std::chrono::system_clock::time_point t);
    void SetUnixMilliseconds(std::int64_t ms);
    void Advance(std::chrono::system_clock::duration d);

    ManualClock(const ManualClock& other);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
};

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t);
std::int64_t UnixMilliseconds(std::chrono::system_clock::time_point t);

// Decimal Unix time of clock.Now(): seconds (10 digits today) or, when
// milliseconds, milliseconds (13 digits). True Unix time whatever the zone.
std::string TimestampText(const Clock& clock, bool milliseconds);

// Dates that users type or see are China dates (UTC+8), whatever the
// machine's time zone.
struct ChinaDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend auto operator<=>(const ChinaDate&, const ChinaDate&) = default;
};

struct ChinaDateTime {
    ChinaDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

ChinaDate ChinaDateOf(std::chrono::system_clock::time_point t);
ChinaDateTime ChinaDateTimeOf(std::chrono::system_clock::time_point t);
// Unix seconds of the China date at the given time of day (default 00:00:00).
std::int64_t ChinaDateToUnixSeconds(const ChinaDate& date, int hour = 0, int minute = 0,
                                    int second = 0);
// "2018-12-01"
std::string ChinaDateText(const ChinaDate& date);
// "2018-12-01 09:05:03"
std::string ChinaDateTimeText(std::chrono::system_clock::time_point t);
// The moment of a count of Unix seconds read from outside (a number in a
// reply); std::nullopt when it is not finite or lies outside the years 1 to
// 9999, which a clock cannot hold or print.
std::optional<std::chrono::system_clock::time_point> UnixSecondsMoment(double seconds);
// Parses year-month-day as users type it: "2018-12-1", "2018-12-01",
// "2018/12/01" (blanks around it ignored); std::nullopt for anything else or
// a date that does not exist.
std::optional<ChinaDate> ParseChinaDate(std::string_view text);

}  // namespace kestrin
