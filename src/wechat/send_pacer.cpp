#include "wechat/send_pacer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "data/numbers.h"
#include "platform/config.h"

namespace kestrin::wechat {

SendPace SendPace::FromConfig(const platform::Config& config) {
    SendPace pace;
    const double rate = LeadingNumber(config.Get("WeChatSendsPerMinute"));
    if (std::isfinite(rate) && rate > 0) pace.sendsPerMinute = rate;
    const double burst = LeadingNumber(config.Get("WeChatSendBurst"));
    if (std::isfinite(burst) && burst >= 1) pace.burst = static_cast<int>(std::min(burst, 1e6));
    return pace;
}

SendPacer::SendPacer(const Clock& clock, SendPace pace) : clock_(clock), pace_(pace) {}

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

SendPacer::Duration SendPacer::Interval() const {
    const double seconds = 60.0 / std::max(pace_.sendsPerMinute, 1e-6);
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(seconds, 86400.0)));
}

SendPacer::Duration SendPacer::Reserve() {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    const Duration interval = Interval();
    const Duration tolerance = interval * (std::max(pace_.burst, 1) - 1);
    const auto arrival = std::max(arrival_, now);
    const auto sendAt = std::max(now, arrival - tolerance);
    arrival_ = arrival + interval;
    return sendAt - now;
}

bool SendPacer::Acquire(std::stop_token stop) {
    const Duration wait = Reserve();
    if (wait <= Duration::zero()) return !stop.stop_requested();
    std::mutex waitMutex;
    std::condition_variable_any wake;  // never notified: the wait ends by time or stop
    std::unique_lock lock(waitMutex);
    wake.wait_for(lock, stop, wait, [] { return false; });
    return !stop.stop_requested();
}

void SendPacer::SlowDown() {
    const auto now = clock_.Now();
    PacerSlowdown slowdown;
    std::function<void(const PacerSlowdown&)> observer;
    {
        std::lock_guard lock(mutex_);
        ++refusals_;
        const Duration longest = std::max<Duration>(pace_.longestPause, pace_.firstPause);
        Duration pause = pace_.firstPause;
        for (int i = 1; i < refusals_ && pause < longest; ++i) pause *= 2;
        pause = std::min(pause, longest);
        pausedUntil_ = std::max(pausedUntil_, now + pause);
        // The bucket is empty when the pause ends: sends resume one interval apart.
        const Duration tolerance = Interval() * (std::max(pace_.burst, 1) - 1);
        arrival_ = std::max(arrival_, pausedUntil_ + tolerance);
        slowdown = {pausedUntil_, refusals_};
        observer = observer_;
    }
    if (observer) observer(slowdown);
}

void SendPacer::Succeeded() {
    std::lock_guard lock(mutex_);
    refusals_ = 0;
}

std::optional<PacerSlowdown> SendPacer::Slowdown() const {
    const auto now = clock_.Now();
    std::lock_guard lock(mutex_);
    if (pausedUntil_ <= now) return std::nullopt;
    return PacerSlowdown{pausedUntil_, std::max(refusals_, 1)};
}

}  // namespace kestrin::wechat
