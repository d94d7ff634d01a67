#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

#include "data/clock.h"

namespace kestrin::platform {
class Config;
}

namespace kestrin::wechat {

// How fast one account may send: a steady rate with a burst on top, and how
// long a send keeps trying.
struct SendPace {
    double sendsPerMinute = 30;  // WeChatSendsPerMinute
    int burst = 10;              // WeChatSendBurst
    // The hold after a "too frequent" refusal, doubled with each refusal in a
    // row up to longestPause.
    std::chrono::milliseconds firstPause{15'000};
    std::chrono::milliseconds longestPause{120'000};
    // A send is given up only when it has been tried at least giveUpTries
    // times and for at least giveUpAfter since its first try; a send that
    // met no reply or an unreadable one waits retryPause before it goes
    // again, doubling up to a minute.
    int giveUpTries = 8;
    std::chrono::milliseconds giveUpAfter{600'000};
    std::chrono::milliseconds retryPause{1000};
    // The window over which the sends the server took are counted when a
    // refusal lowers the pace (the server's "minute"); 0 learns no pace.
    std::chrono::milliseconds learnWindow{60'000};

    // The two settings of config.ini; a value that is not a positive number
    // keeps its default.
    static SendPace FromConfig(const platform::Config& config);
};

// What a user is told about the pacer: the server asked us to slow down and
// sends wait until `until`.
struct PacerSlowdown {
    std::chrono::system_clock::time_point until;
    int consecutive = 0;        // refusals in a row, 1 for the first
    double sendsPerMinute = 0;  // the pace learned from the refusals, sends a minute
};

// The pace of one account, kept by every process that sends for it.
struct SharedPace {
    std::int64_t arrivalUs = 0;      // theoretical arrival time of the next send (Unix µs)
    std::int64_t pausedUntilUs = 0;  // no send before this
    int refusals = 0;                // "too frequent" in a row
    std::int64_t lastRefusalUs = 0;  // the refusal that last set learnedPerMinute
    std::int64_t refusedUs = 0;      // the last refusal of any kind
    double learnedPerMinute = 0;     // 0: none learned, the setting holds
    std::uint64_t generation = 0;    // each refusal voids the reservations made before it
    std::deque<std::int64_t> sentUs; // sends the server took within the learning window
    // Sends the server took in each minute of the last hour: minute (Unix
    // minutes), count; oldest first.
    std::deque<std::pair<std::int64_t, int>> sentByMinute;
};

// One token bucket per account, kept as a theoretical arrival time (the
// generic cell rate algorithm), so a reservation costs a lock and a few
// additions. Callers reserve in turn and are sent out in that order.
//
// When the server refuses a send as too frequent, SlowDown empties the
// bucket and holds every send for a pause that doubles with each refusal in
// a row: the sends already waiting too, which take new places after the
// pause in the order they had. A refusal that follows another within the
// last minute (learnWindow) lowers the account's pace to 0.8 of what the
// server took within that minute, or, with nothing taken, halves it; a lone
// refusal only pauses. Never below one
// send a minute, the burst scaled alike. The learned pace comes back towards
// the setting by a fifth of the setting an hour without refusals.
//
// With a state file (WebWxClient keeps it in the data directory as
// send_pace.txt), the bucket, the hold and the learned pace live in that
// file, read and written under an exclusive flock for every step: every
// process of the account (the window or `bot run`, and a `post run` beside
// it) waits for the same pace, and the learned pace outlives them.
class SendPacer {
public:
    using Duration = std::chrono::system_clock::duration;

    SendPacer(const Clock& clock, SendPace pace, std::filesystem::path stateFile = {});
    ~SendPacer();
    SendPacer(const SendPacer&) = delete;
    SendPacer& operator=(const SendPacer&) = delete;

    void SetPace(SendPace pace);
    SendPace Pace() const;
    // Called (outside the pacer's lock) when the pacer starts to hold sends
    // back after a refusal.
    void SetSlowdownObserver(std::function<void(const PacerSlowdown&)> observer);

    // Takes the next slot and returns how long to wait before it (zero when
    // a token is free now). The slot is not moved by a later refusal.
    Duration Reserve();
    // Takes the next slot and waits for it; a refusal meanwhile (in any
    // process of the account) moves the slot behind the pause. False when
    // the stop token ended the wait.
    // *generation (when given) names the refusals before the place was let
    // go, for SlowDown.
    bool Acquire(std::stop_token stop, std::uint64_t* generation = nullptr);

    // The server answered "too frequent". Given the generation of the refused
    // send's place: a send let go before a refusal that has already been
    // counted was on its way when the hold began, and its own refusal adds
    // no further pause (a burst refused at once holds once, not once a send).
    void SlowDown();
    void SlowDown(std::uint64_t generation);
    // A send went through: the next refusal starts again at the first pause.
    void Succeeded();
    // The slowdown in force, if sends are still held back by one.
    std::optional<PacerSlowdown> Slowdown() const;
    // The pace sends go at now: the setting, or lower after refusals.
    double SendsPerMinute() const;
    // Sends the server took within the last hour, by every process of the
    // account (counted by the minute: the oldest minute may be in part older).
    int SendsInLastHour() const;

private:
    struct Waiter {
        std::chrono::system_clock::time_point sendAt;
        std::uint64_t generation = 0;
    };
    // Runs step on the shared state under mutex_ (held by the caller) and
    // the file lock; writes it back when step returns true.
    template <typename Step>
    auto WithState(Step&& step) const;
    SharedPace Load() const;
    void Store(const SharedPace& state) const;
    double RateOf(const SharedPace& state, std::int64_t nowUs) const;
    int BurstOf(double rate) const;
    std::int64_t IntervalUs(double rate) const;
    std::int64_t ReserveOn(SharedPace& state, std::int64_t nowUs) const;
    // The waiters of this process whose places a refusal voided, in their order.
    void RebookOn(SharedPace& state, std::int64_t nowUs);
    void SlowDownOf(std::optional<std::uint64_t> generation);

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any moved_;  // a waiter's place changed
    SendPace pace_;
    const std::filesystem::path stateFile_;
    mutable int fd_ = -1;  // opened when the data directory exists
    mutable SharedPace memory_;          // the state when there is no file
    std::list<Waiter*> waiters_;
    std::function<void(const PacerSlowdown&)> observer_;
};

}  // namespace kestrin::wechat
