#include "bot/monitor_loop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kestrin::bot {

bool WaitOrStop(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

MonitorEnd RunMonitorLoop(wechat::WebWxClient& client, std::stop_token stop,
                          const std::function<void(const wechat::WxMessage&)>& onMessage,
                          std::chrono::milliseconds pause, std::chrono::milliseconds stuckPauseLimit,
                          const std::function<void()>& onSynced,
                          const std::function<void(const Outcome&)>& onSyncFailed) {
    std::chrono::milliseconds wait = pause;
    std::string lastSyncFailure;  // Describe() of the failure last told; "" after a sync that went through
    while (!stop.stop_requested()) {
        const wechat::SyncCheck result = client.CheckSync(stop);
        if (stop.stop_requested()) break;
        if (result == wechat::SyncCheck::SessionLost) return MonitorEnd::SessionLost;
        bool delivered = false;
        if (result == wechat::SyncCheck::NewMessages) {
            const auto messages = client.SyncMessages(stop);
            if (messages.Ok()) {
                lastSyncFailure.clear();
            } else if (const std::string why = messages.outcome.Describe();
                       messages.outcome.kind != FailureKind::Stopped && why != lastSyncFailure) {
                lastSyncFailure = why;
                if (onSyncFailed) onSyncFailed(messages.outcome);
            }
            if (onSynced) onSynced();
            for (const auto& message : messages.value) {
                if (stop.stop_requested()) break;
                onMessage(message);
                delivered = true;
            }
        }
        // The next synccheck long-poll waits by itself; the pause only keeps
        // empty or failing rounds from spinning.
        if (delivered) {
            wait = pause;
            continue;
        }
        wait = result == wechat::SyncCheck::NewMessages ? std::min(wait * 2, std::max(stuckPauseLimit, pause)) : pause;
        if (!WaitOrStop(stop, wait)) break;
    }
    return MonitorEnd::Stopped;
}

}  // namespace kestrin::bot
