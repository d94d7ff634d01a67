#include "bot/monitor_loop.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "wechat/backoff.h"

namespace kestrin::bot {

bool WaitOrStop(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wakeup does not end the wait; only the timeout
    // or a stop does.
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
    // A failing server is left alone longer after each failed round. A failed
    // webwxsync is told through onSyncFailed; the fault log says once that
    // synccheck began to fail and once that the rounds go through again.
    wechat::Backoff trouble(client.GetClock(), client.BackoffPolicyNow());
    bool toldTrouble = false;
    while (!stop.stop_requested()) {
        std::string fault;
        const wechat::SyncCheck result = client.CheckSync(stop, &fault);
        if (stop.stop_requested()) break;
        if (result == wechat::SyncCheck::SessionLost) return MonitorEnd::SessionLost;
        bool failed = result == wechat::SyncCheck::Failed;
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
            // A signed-out session is for the next synccheck to say.
            if (!messages.outcome && messages.outcome.kind != FailureKind::SessionLost &&
                messages.outcome.kind != FailureKind::Stopped) {
                failed = true;
                fault = "webwxsync: " + messages.outcome.Describe();
            }
            for (const auto& message : messages.value) {
                if (stop.stop_requested()) break;
                onMessage(message);
                delivered = true;
            }
        }
        if (failed) {
            if (result == wechat::SyncCheck::Failed && !toldTrouble) {
                client.LogFault("——微信同步出错，稍后重试：" + fault);
                toldTrouble = true;
            }
            if (!WaitOrStop(stop, trouble.Failed())) break;
            continue;
        }
        if (trouble.Failures() > 0 && toldTrouble) client.LogFault("——微信同步已恢复（" + trouble.Summary() + "）");
        trouble.Succeeded();
        toldTrouble = false;
        // The next synccheck long-poll waits by itself; the pause only keeps
        // empty rounds from spinning.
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
