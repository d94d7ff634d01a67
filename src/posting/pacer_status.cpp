#include "posting/pacer_status.h"

#include <algorithm>

#include "state/log_line.h"
#include "state/window_state.h"
#include "wechat/send_pacer.h"

namespace kestrin::posting {

PacerStatusLine::PacerStatusLine(wechat::SendPacer& pacer, state::LogWriter& log, state::WindowState& window,
                                 const Clock& clock)
    : pacer_(pacer), log_(log), window_(window), clock_(clock) {
    pacer_.SetSlowdownObserver([this](const wechat::PacerSlowdown& slowdown) { SlowedDown(slowdown); });
}

PacerStatusLine::~PacerStatusLine() {
    pacer_.SetSlowdownObserver({});
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
}

std::string PacerStatusLine::Text(std::chrono::system_clock::duration pause) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(pause).count();
    return "——发送过于频繁，暂停发送" + std::to_string(std::max<long long>(seconds, 1)) + "秒";
}

void PacerStatusLine::SlowedDown(const wechat::PacerSlowdown& slowdown) {
    const std::string text = Text(slowdown.until - clock_.Now());
    log_.Line(text);
    std::lock_guard lock(mutex_);
    if (!until_) before_ = window_.statusBar.Text();
    until_ = std::max(until_.value_or(slowdown.until), slowdown.until);
    shown_ = text;
    // Under the lock: the watcher's restore cannot come between.
    log_.Status(text);
    if (!watcher_.joinable()) watcher_ = std::jthread([this](std::stop_token stop) { Watch(stop); });
    wake_.notify_all();
}

void PacerStatusLine::Watch(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!until_) {
            wake_.wait(lock, stop, [this] { return until_.has_value(); });
            continue;
        }
        const auto left = *until_ - clock_.Now();
        if (left > std::chrono::system_clock::duration::zero()) {
            wake_.wait_for(lock, stop, left, [] { return false; });
            continue;
        }
        // The pause is over: sends go out again.
        if (window_.statusBar.Text() == shown_) log_.Status(before_);
        until_.reset();
    }
}

}  // namespace kestrin::posting
