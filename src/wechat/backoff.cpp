#include "wechat/backoff.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "data/random.h"

namespace kestrin::wechat {

Backoff::Backoff(const Clock& clock, BackoffPolicy policy, std::function<double()> random)
    : clock_(clock), policy_(policy), random_(std::move(random)) {
    if (!random_) random_ = [] { return RandomInRange(0, 999'999) / 1e6; };
}

std::chrono::milliseconds Backoff::Failed() {
    if (failures_ == 0) since_ = clock_.Now();
    ++failures_;
    const auto longest = std::max(policy_.longest, policy_.first);
    auto pause = policy_.first;
    for (int i = 1; i < failures_ && pause < longest; ++i) pause *= 2;
    pause = std::min(pause, longest);
    const double jitter = std::clamp(policy_.jitter, 0.0, 1.0) * std::clamp(random_(), 0.0, 1.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(pause.count()) * (1.0 - jitter)));
}

bool Backoff::Succeeded() {
    const bool ended = failures_ > 0;
    failures_ = 0;
    since_.reset();
    return ended;
}

std::string Backoff::Summary() const {
    const auto lasted = since_ ? clock_.Now() - *since_ : std::chrono::system_clock::duration::zero();
    return "失败" + std::to_string(failures_) + "次，历时" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lasted).count()) + "秒";
}

bool PauseOrStop(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any wake;  // never notified: the wait ends by time or stop
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kestrin::wechat
