#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "data/clock.h"

namespace kestrin::platform {
class Config;
}

namespace kestrin::wechat {

// How fast one account may send: a steady rate with a burst on top.
struct SendPace {
    double sendsPerMinute = 30;  // WeChatSendsPerMinute
    int burst = 10;              // WeChatSendBurst
    // The hold after a "too frequent" refusal, doubled with each refusal in a
    // row up to longestPause.
    std::chrono::milliseconds firstPause{15'000};
    std::chrono::milliseconds longestPause{120'000};

    // The two settings of config.ini; a value that is not a positive number
    // keeps its default.
    static SendPace FromConfig(const platform::Config& config);
};

// What a user is told about the pacer: the server asked us to slow down and
// sends wait until `until`.
struct PacerSlowdown {
    std::chrono::system_clock::time_point until;
    int consecutive = 0;  // refusals in a row, 1 for the first
};

// One token bucket per account, kept as a theoretical arrival time (the
// generic cell rate algorithm), so a reservation costs a lock and a few
// additions. Callers reserve in turn and are sent out in that order. When the
// server refuses a send as too frequent, SlowDown empties the bucket and holds
// every send for a pause that doubles with each refusal in a row.
class SendPacer {
public:
    using Duration = std::chrono::system_clock::duration;

    SendPacer(const Clock& clock, SendPace pace);
    SendPacer(const SendPacer&) = delete;
    SendPacer& operator=(const SendPacer&) = delete;

    void SetPace(SendPace pace);
    SendPace Pace() const;
    // Called (outside the pacer's lock) when the pacer starts to hold sends
    // back after a refusal.
    void SetSlowdownObserver(std::function<void(const PacerSlowdown&)> observer);

    // Takes the next slot and returns how long to wait before it (zero when
    // a token is free now).
    Duration Reserve();
    // Reserve, then waits for the slot; false when the stop token ended the
    // wait (the slot is then lost, which only makes later sends wait less).
    bool Acquire(std::stop_token stop);

    // The server answered "too frequent".
    void SlowDown();
    // A send went through: the next refusal starts again at the first pause.
    void Succeeded();
    // The slowdown in force, if sends are still held back by one.
    std::optional<PacerSlowdown> Slowdown() const;

private:
    Duration Interval() const;

    const Clock& clock_;
    mutable std::mutex mutex_;
    SendPace pace_;
    std::chrono::system_clock::time_point arrival_{};  // theoretical arrival time of the next send
    std::chrono::system_clock::time_point pausedUntil_{};
    int refusals_ = 0;
    std::function<void(const PacerSlowdown&)> observer_;
};

}  // namespace kestrin::wechat
