#include "wechat/send_pacer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <type_traits>
#include <sstream>
#include <string>

#include "data/numbers.h"
#include "platform/config.h"

namespace kestrin::wechat {

namespace {

constexpr std::int64_t kMinuteUs = 60'000'000;
constexpr std::int64_t kHourUs = 60 * kMinuteUs;
constexpr std::size_t kMostRememberedSends = 1000;

std::int64_t Us(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point At(std::int64_t us) {
    return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(us)));
}

std::int64_t Us(std::chrono::milliseconds d) { return d.count() * 1000; }

// The minute nowUs falls in, and the hour's counts without the minutes before it.
std::int64_t MinuteOf(std::int64_t us) { return us / kMinuteUs; }
void ForgetOldMinutes(SharedPace& state, std::int64_t nowUs) {
    const std::int64_t first = MinuteOf(nowUs) - 59;
    while (!state.sentByMinute.empty() && state.sentByMinute.front().first < first) state.sentByMinute.pop_front();
}

void ForgetOldSends(SharedPace& state, std::int64_t nowUs, std::int64_t windowUs) {
    while (!state.sentUs.empty() && (state.sentUs.front() <= nowUs - windowUs || state.sentUs.size() > kMostRememberedSends))
        state.sentUs.pop_front();
}

std::string StateText(const SharedPace& s) {
    std::ostringstream out;
    out.precision(17);
    out << "arrival_us " << s.arrivalUs << "\npaused_until_us " << s.pausedUntilUs << "\nrefusals " << s.refusals
        << "\nlast_refusal_us " << s.lastRefusalUs << "\nrefused_us " << s.refusedUs << "\nlearned_per_minute " << s.learnedPerMinute
        << "\ngeneration " << s.generation << "\nsent_us";
    for (std::int64_t t : s.sentUs) out << ' ' << t;
    // A line of its own: a pacer that does not know it passes it by.
    out << "\nsent_by_minute";
    for (const auto& [minute, count] : s.sentByMinute) out << ' ' << minute << ' ' << count;
    out << '\n';
    return out.str();
}

// A file that does not read as the pacer's own starts from an empty state:
// sends are paced by the setting again.
SharedPace ParseState(const std::string& text) {
    SharedPace s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "arrival_us") fields >> s.arrivalUs;
        else if (key == "paused_until_us") fields >> s.pausedUntilUs;
        else if (key == "refusals") fields >> s.refusals;
        else if (key == "last_refusal_us") fields >> s.lastRefusalUs;
        else if (key == "refused_us") fields >> s.refusedUs;
        else if (key == "learned_per_minute") fields >> s.learnedPerMinute;
        else if (key == "generation") fields >> s.generation;
        else if (key == "sent_us")
            for (std::int64_t t; fields >> t;) s.sentUs.push_back(t);
        else if (key == "sent_by_minute")
            for (std::int64_t minute; fields >> minute;) {
                int count = 0;
                if (!(fields >> count)) break;
                if (count > 0 && (s.sentByMinute.empty() || minute > s.sentByMinute.back().first))
                    s.sentByMinute.emplace_back(minute, count);
            }
        if (fields.bad()) return {};
    }
    if (!std::isfinite(s.learnedPerMinute) || s.learnedPerMinute < 0) s.learnedPerMinute = 0;
    s.refusals = std::clamp(s.refusals, 0, 1000);
    std::sort(s.sentUs.begin(), s.sentUs.end());
    return s;
}

}  // namespace

SendPace SendPace::FromConfig(const platform::Config& config) {
    SendPace pace;
    const double rate = LeadingNumber(config.Get("WeChatSendsPerMinute"));
    if (std::isfinite(rate) && rate > 0) pace.sendsPerMinute = rate;
    const double burst = LeadingNumber(config.Get("WeChatSendBurst"));
    if (std::isfinite(burst) && burst >= 1) pace.burst = static_cast<int>(std::min(burst, 1e6));
    return pace;
}

SendPacer::SendPacer(const Clock& clock, SendPace pace, std::filesystem::path stateFile)
    : clock_(clock), pace_(pace), stateFile_(std::move(stateFile)) {
    if (!stateFile_.empty()) fd_ = ::open(stateFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

SendPacer::~SendPacer() {
    if (fd_ >= 0) ::close(fd_);
}

SharedPace SendPacer::Load() const {
    if (fd_ < 0) return memory_;
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
        if (text.size() > (1u << 20)) return {};
    }
    return ParseState(text);
}

void SendPacer::Store(const SharedPace& state) const {
    if (fd_ < 0) {
        memory_ = state;
        return;
    }
    const std::string text = StateText(state);
    if (::pwrite(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)::ftruncate(fd_, static_cast<off_t>(text.size()));
}

template <typename Step>
auto SendPacer::WithState(Step&& step) const {
    // A data directory made after the pacer still gets the account's file.
    if (fd_ < 0 && !stateFile_.empty()) fd_ = ::open(stateFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct FileLock {
        int fd;
        explicit FileLock(int f) : fd(f) {
            if (fd >= 0)
                while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
                }
        }
        ~FileLock() {
            if (fd >= 0) ::flock(fd, LOCK_UN);
        }
    } fileLock(fd_);
    SharedPace state = Load();
    if constexpr (std::is_void_v<decltype(step(state))>) {
        step(state);
        Store(state);
    } else {
        auto result = step(state);
        Store(state);
        return result;
    }
}

double SendPacer::RateOf(const SharedPace& state, std::int64_t nowUs) const {
    const double setting = std::max(pace_.sendsPerMinute, 1e-6);
    if (state.learnedPerMinute <= 0) return setting;
    const double hours = static_cast<double>(std::max<std::int64_t>(0, nowUs - state.lastRefusalUs)) / kHourUs;
    return std::min(setting, state.learnedPerMinute + setting / 5 * hours);
}

int SendPacer::BurstOf(double rate) const {
    const double setting = std::max(pace_.sendsPerMinute, 1e-6);
    const int burst = std::max(pace_.burst, 1);
    if (rate >= setting) return burst;
    return std::max(1, static_cast<int>(std::floor(burst * rate / setting)));
}

std::int64_t SendPacer::IntervalUs(double rate) const {
    return std::llround(std::min(60e6 / std::max(rate, 1e-6), 86400e6));
}

std::int64_t SendPacer::ReserveOn(SharedPace& state, std::int64_t nowUs) const {
    const double rate = RateOf(state, nowUs);
    const std::int64_t interval = IntervalUs(rate);
    const std::int64_t tolerance = interval * (BurstOf(rate) - 1);
    std::int64_t arrival = std::max(state.arrivalUs, nowUs);
    // Nothing goes inside a hold, and the bucket is empty when it ends.
    if (arrival - tolerance < state.pausedUntilUs) arrival = state.pausedUntilUs + tolerance;
    const std::int64_t sendAt = std::max(nowUs, arrival - tolerance);
    state.arrivalUs = arrival + interval;
    return sendAt;
}

void SendPacer::RebookOn(SharedPace& state, std::int64_t nowUs) {
    bool moved = false;
    for (Waiter* waiter : waiters_) {
        if (waiter->generation == state.generation) continue;
        // A place never moves earlier than it was: the refusal only delays.
        waiter->sendAt = std::max(waiter->sendAt, At(ReserveOn(state, nowUs)));
        waiter->generation = state.generation;
        moved = true;
    }
    if (moved) moved_.notify_all();
}

void SendPacer::SetPace(SendPace pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
}

SendPace SendPacer::Pace() const {
    std::lock_guard lock(mutex_);
    return pace_;
}

void SendPacer::SetSlowdownObserver(std::function<void(const PacerSlowdown&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

SendPacer::Duration SendPacer::Reserve() {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    const std::int64_t sendAt = WithState([&](SharedPace& state) {
        RebookOn(state, Us(now));
        return ReserveOn(state, Us(now));
    });
    return std::max<Duration>(Duration::zero(), At(sendAt) - now);
}

bool SendPacer::Acquire(std::stop_token stop, std::uint64_t* generation) {
    Waiter waiter;
    std::unique_lock lock(mutex_);
    const auto booked = clock_.Now();
    WithState([&](SharedPace& state) {
        RebookOn(state, Us(booked));
        waiter.sendAt = At(ReserveOn(state, Us(booked)));
        waiter.generation = state.generation;
    });
    const auto place = waiters_.insert(waiters_.end(), &waiter);
    bool sent = false;
    while (!stop.stop_requested()) {
        const auto now = clock_.Now();
        if (now < waiter.sendAt) {
            const auto sendAt = waiter.sendAt;
            // The wait is the time to the place, in real time: a clock that
            // stands still (in tests) has waited it out all the same.
            if (moved_.wait_for(lock, stop, sendAt - now, [&] { return waiter.sendAt != sendAt; })) continue;
            if (stop.stop_requested()) break;
        }
        // Another process may have met a refusal since the place was taken.
        const bool current = WithState([&](SharedPace& state) {
            if (state.generation == waiter.generation) return true;
            RebookOn(state, Us(clock_.Now()));
            return false;
        });
        if (current) {
            sent = true;
            if (generation) *generation = waiter.generation;
            break;
        }
    }
    waiters_.erase(place);
    return sent && !stop.stop_requested();
}

void SendPacer::SlowDown() { SlowDownOf(std::nullopt); }

void SendPacer::SlowDown(std::uint64_t generation) { SlowDownOf(generation); }

void SendPacer::SlowDownOf(std::optional<std::uint64_t> generation) {
    const auto now = clock_.Now();
    const std::int64_t nowUs = Us(now);
    PacerSlowdown slowdown;
    std::function<void(const PacerSlowdown&)> observer;
    {
        std::lock_guard lock(mutex_);
        const bool counted = WithState([&](SharedPace& state) {
            if (generation && *generation != state.generation) return false;
            ForgetOldSends(state, nowUs, Us(pace_.learnWindow));
            ++state.refusals;
            const std::int64_t longest = std::max(Us(pace_.longestPause), Us(pace_.firstPause));
            std::int64_t pause = Us(pace_.firstPause);
            for (int i = 1; i < state.refusals && pause < longest; ++i) pause *= 2;
            pause = std::min(pause, longest);
            state.pausedUntilUs = std::max(state.pausedUntilUs, nowUs + pause);

            // A refusal soon after a refusal: what the server took in the
            // last minute is more than it takes now.
            const double rate = RateOf(state, nowUs);
            const std::int64_t window = Us(pace_.learnWindow);
            const double takenPerMinute =
                    window > 0 ? static_cast<double>(state.sentUs.size()) * kMinuteUs / window : 0;
            const bool repeated = window > 0 && state.refusedUs > 0 && nowUs - state.refusedUs <= window;
            state.refusedUs = nowUs;
            double learned = rate;
            if (repeated) learned = takenPerMinute > 0 ? std::min(rate, 0.8 * takenPerMinute) : rate / 2;
            if (learned < rate) {
                state.learnedPerMinute = std::max(learned, std::min(1.0, pace_.sendsPerMinute));
                state.lastRefusalUs = nowUs;
            } else if (state.learnedPerMinute > 0) {
                // Still refused at the learned pace: it does not grow back meanwhile.
                state.learnedPerMinute = rate;
                state.lastRefusalUs = nowUs;
            }

            // Every place taken before is void; the bucket is empty when the pause ends.
            ++state.generation;
            const double now_rate = RateOf(state, nowUs);
            state.arrivalUs = state.pausedUntilUs + IntervalUs(now_rate) * (BurstOf(now_rate) - 1);
            RebookOn(state, nowUs);
            slowdown = {At(state.pausedUntilUs), state.refusals, now_rate};
            return true;
        });
        if (!counted) return;
        observer = observer_;
    }
    if (observer) observer(slowdown);
}

void SendPacer::Succeeded() {
    const std::int64_t nowUs = Us(clock_.Now());
    std::lock_guard lock(mutex_);
    WithState([&](SharedPace& state) {
        state.refusals = 0;
        state.sentUs.push_back(nowUs);
        ForgetOldSends(state, nowUs, Us(pace_.learnWindow));
        const std::int64_t minute = MinuteOf(nowUs);
        if (!state.sentByMinute.empty() && state.sentByMinute.back().first == minute) ++state.sentByMinute.back().second;
        else if (state.sentByMinute.empty() || state.sentByMinute.back().first < minute)
            state.sentByMinute.emplace_back(minute, 1);
        ForgetOldMinutes(state, nowUs);
    });
}

int SendPacer::SendsInLastHour() const {
    const std::int64_t nowUs = Us(clock_.Now());
    std::lock_guard lock(mutex_);
    SharedPace state = WithState([](SharedPace& s) { return s; });
    ForgetOldMinutes(state, nowUs);
    int sends = 0;
    for (const auto& [minute, count] : state.sentByMinute)
        if (minute <= MinuteOf(nowUs)) sends += count;
    return sends;
}

std::optional<PacerSlowdown> SendPacer::Slowdown() const {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    const SharedPace state = WithState([](SharedPace& s) { return s; });
    if (state.pausedUntilUs <= Us(now)) return std::nullopt;
    return PacerSlowdown{At(state.pausedUntilUs), std::max(state.refusals, 1), RateOf(state, Us(now))};
}

double SendPacer::SendsPerMinute() const {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    const SharedPace state = WithState([](SharedPace& s) { return s; });
    return RateOf(state, Us(now));
}

}  // namespace kestrin::wechat
