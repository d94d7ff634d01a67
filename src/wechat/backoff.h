#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "data/clock.h"

namespace kestrin::wechat {

// How long to leave a failing server alone: the pause doubles with each
// failure in a row from `first` up to `longest`, and each pause is drawn
// between (1 - jitter) and 1 times that, so that clients that failed together
// do not come back together.
struct BackoffPolicy {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{60'000};
    double jitter = 0.25;
};

// A run of failures of one kind of request. Failed gives the pause before the
// next try; Succeeded ends the run. The first failure of a run and the
// success that ends it are where a caller logs, once each.
class Backoff {
public:
    // random gives numbers in [0, 1); by default the process's generator.
    explicit Backoff(const Clock& clock, BackoffPolicy policy = {}, std::function<double()> random = {});

    // One more failure; the pause before asking again.
    std::chrono::milliseconds Failed();
    // A success; true when it ends a run of failures.
    bool Succeeded();

    // Failures in the current run (0 when none).
    int Failures() const { return failures_; }
    // Since when the current run has lasted; nullopt outside one.
    std::optional<std::chrono::system_clock::time_point> TroubledSince() const { return since_; }
    // "失败N次，历时S秒": the current run, for the log line that ends it.
    std::string Summary() const;

private:
    const Clock& clock_;
    BackoffPolicy policy_;
    std::function<double()> random_;
    int failures_ = 0;
    std::optional<std::chrono::system_clock::time_point> since_;
};

// Waits for pause or until stop is requested; false when stopped.
bool PauseOrStop(std::stop_token stop, std::chrono::milliseconds pause);

}  // namespace kestrin::wechat
