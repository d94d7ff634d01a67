#include "bot/monitor_loop.h"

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
                          std::chrono::milliseconds pause, const std::function<void()>& onSynced) {
    std::vector<wechat::WxMessage> messages;
    while (!stop.stop_requested()) {
        const int result = client.CheckSync(stop);
        if (stop.stop_requested()) break;
        if (result == -1) return MonitorEnd::SessionLost;
        bool delivered = false;
        if (result == 1) {
            client.SyncMessages(messages, stop);
            if (onSynced) onSynced();
            for (const auto& message : messages) {
                if (stop.stop_requested()) break;
                // An empty or failed sync answer is one blank record, not a message.
                if (message.msgId.empty() && message.msgType.empty()) continue;
                onMessage(message);
                delivered = true;
            }
        }
        // The next synccheck long-poll waits by itself; the pause only keeps
        // empty or failing rounds from spinning.
        if (delivered) continue;
        if (!WaitOrStop(stop, pause)) break;
    }
    return MonitorEnd::Stopped;
}

}  // namespace kestrin::bot
