#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "data/clock.h"

namespace kestrin::state {
class LogWriter;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::wechat {
class SendPacer;
struct PacerSlowdown;
}  // namespace kestrin::wechat

namespace kestrin::posting {

// "——发送过于频繁，暂停发送N秒" in the log and the status bar while the server has
// the account's sends held back. When the pause is over the status bar shows
// again what it showed before the first refusal, unless something else has
// been shown there meanwhile.
class PacerStatusLine {
public:
    PacerStatusLine(wechat::SendPacer& pacer, state::LogWriter& log, state::WindowState& window, const Clock& clock);
    ~PacerStatusLine();
    PacerStatusLine(const PacerStatusLine&) = delete;
    PacerStatusLine& operator=(const PacerStatusLine&) = delete;

    static std::string Text(std::chrono::system_clock::duration pause);

private:
    void SlowedDown(const wechat::PacerSlowdown& slowdown);
    void Watch(std::stop_token stop);

    wechat::SendPacer& pacer_;
    state::LogWriter& log_;
    state::WindowState& window_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<std::chrono::system_clock::time_point> until_;  // a pause is shown
    std::string shown_, before_;
    std::jthread watcher_;  // started at the first slowdown; last, it uses the members above
};

}  // namespace kestrin::posting
