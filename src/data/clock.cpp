/*
 * Supplies the current time through a replaceable clock and converts between time points, Unix
 * counts and China dates. Callers take a moment from a Clock and pass it to the free functions,
 * which keep no state. The China conversions add or subtract one fixed offset, so the machine's
 * time zone plays no part. Only the manual clock has shared state, its time, which is read and
 * changed under its mutex.
 */
#include "data/clock.h"

#include <charconv>
#include <cstdio>

#include "data/text.h"

namespace kestrin {

namespace chr = std::chrono;

namespace {
constexpr auto kChinaOffset = chr::hours(8);

// Returns -1 for anything but a whole number of one to four characters, so "12a", " 2" and "" all
// fail. Callers rely on -1 being below every valid year, month and day.
int ParseSmallNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return -1;
    int value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return -1;
    return value;
}
}  // namespace

chr::system_clock::time_point SystemClock::Now() const { return chr::system_clock::now(); }

ManualClock::ManualClock(chr::system_clock::time_point start) : now_(start) {}

// A mutex can't be copied, so the copy gets its own and takes only the time, read under the other
// clock's lock.
ManualClock::ManualClock(const ManualClock& other) : now_(other.Now()) {}

ManualClock ManualClock::AtUnixMilliseconds(std::int64_t ms) {
    return ManualClock(chr::system_clock::time_point(chr::milliseconds(ms)));
}

chr::system_clock::time_point ManualClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::Set(chr::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void ManualClock::SetUnixMilliseconds(std::int64_t ms) {
    Set(chr::system_clock::time_point(chr::milliseconds(ms)));
}

// Reads and writes under one lock; a Now followed by a Set could lose a step made by another
// thread in between.
void ManualClock::Advance(chr::system_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

// Rounds down, not towards zero, so one millisecond before the epoch is second -1 and not 0.
std::int64_t UnixSeconds(chr::system_clock::time_point t) {
    return chr::floor<chr::seconds>(t.time_since_epoch()).count();
}

std::int64_t UnixMilliseconds(chr::system_clock::time_point t) {
    return chr::floor<chr::milliseconds>(t.time_since_epoch()).count();
}

std::string TimestampText(const Clock& clock, bool milliseconds) {
    const auto now = clock.Now();
    return std::to_string(milliseconds ? UnixMilliseconds(now) : UnixSeconds(now));
}

// Shifts the moment by eight hours and then splits it as if it were UTC. Unix second 1543626303 is
// 01:05:03 UTC on 2018-12-01 and comes out as 09:05:03 that day; from 16:00 UTC the date is
// already the next one.
ChinaDateTime ChinaDateTimeOf(chr::system_clock::time_point t) {
    const auto local = chr::floor<chr::milliseconds>(t) + kChinaOffset;
    const auto day = chr::floor<chr::days>(local);
    const chr::year_month_day ymd(day);
    const chr::hh_mm_ss hms(local - day);
    ChinaDateTime out;
    out.date = {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day()))};
    out.hour = static_cast<int>(hms.hours().count());
    out.minute = static_cast<int>(hms.minutes().count());
    out.second = static_cast<int>(hms.seconds().count());
    out.millisecond = static_cast<int>(hms.subseconds().count());
    return out;
}

ChinaDate ChinaDateOf(chr::system_clock::time_point t) { return ChinaDateTimeOf(t).date; }

// The inverse shift: midnight of 2018-12-01 in China gives 1543593600, eight hours before midnight
// UTC. The time parts are added as durations, so hour 24 means the next midnight.
std::int64_t ChinaDateToUnixSeconds(const ChinaDate& date, int hour, int minute, int second) {
    const chr::sys_days day = chr::year_month_day(chr::year(date.year),
                                                  chr::month(static_cast<unsigned>(date.month)),
                                                  chr::day(static_cast<unsigned>(date.day)));
    const auto local = day + chr::hours(hour) + chr::minutes(minute) + chr::seconds(second);
    return (local - kChinaOffset).time_since_epoch().count();
}

std::string ChinaDateText(const ChinaDate& date) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
    return buffer;
}

std::string ChinaDateTimeText(chr::system_clock::time_point t) {
    const ChinaDateTime dt = ChinaDateTimeOf(t);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", dt.date.year,
                  dt.date.month, dt.date.day, dt.hour, dt.minute, dt.second);
    return buffer;
}

std::optional<chr::system_clock::time_point> UnixSecondsMoment(double seconds) {
    constexpr double kFirst = -62135596800.0;   // 0001-01-01T00:00:00Z
    constexpr double kLast = 253402300799.0;    // 9999-12-31T23:59:59Z
    if (!(seconds >= kFirst && seconds <= kLast)) return std::nullopt;   // NaN fails both
    return chr::system_clock::time_point(chr::seconds(static_cast<std::int64_t>(seconds)));
}

std::optional<ChinaDate> ParseChinaDate(std::string_view text) {
    text = TrimView(text);
    // Mixed separators fail: "2018/12-01" is split at '-' into two parts, not three.
    const char separator = text.find('-') != std::string_view::npos ? '-' : '/';
    const std::vector<std::string> parts = SplitText(text, std::string_view(&separator, 1));
    if (parts.size() != 3 || parts[0].size() != 4) return std::nullopt;
    const int y = ParseSmallNumber(parts[0]);
    const int m = parts[1].size() <= 2 ? ParseSmallNumber(parts[1]) : -1;
    const int d = parts[2].size() <= 2 ? ParseSmallNumber(parts[2]) : -1;
    if (y < 1 || m < 1 || d < 1) return std::nullopt;
    const chr::year_month_day ymd(chr::year(y), chr::month(static_cast<unsigned>(m)),
                                  chr::day(static_cast<unsigned>(d)));
    // Catches days the month lacks, such as 2019-02-29.
    if (!ymd.ok()) return std::nullopt;
    return ChinaDate{y, m, d};
}

}  // namespace kestrin
