#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>

#include "wechat/web_wx_client.h"

namespace kestrin::bot {

inline constexpr std::string_view kSessionLostMessage = "——微信已经掉线，请重新登陆！！";
// Followed by why webwxsync gave no messages.
inline constexpr std::string_view kSyncFailedMessage = "——同步消息失败：";

enum class MonitorEnd {
    SessionLost,  // CheckSync said the session is lost
    Stopped,      // the stop token was triggered
};

// The monitor thread's loop: CheckSync; on NewMessages SyncMessages and
// onMessage for each message in the order received; on SessionLost the end.
// A round whose synccheck fails (no answer, a 5xx, no synccheck reply) or
// whose webwxsync fails is followed by the client's back-off pause (growing
// to a minute, with jitter), never by the short pause; the client's fault log
// hears once when synccheck begins to fail and once when the rounds go
// through again (a failed webwxsync is onSyncFailed's to tell).
// A selector raised round after round with nothing to fetch doubles the pause
// each time, up to stuckPauseLimit, and the first message resets it. A pause
// that a stop request cuts short follows every round that brought no message.
// onSynced, when given, runs after each webwxsync, before its messages.
// onSyncFailed, when given, hears of a failed webwxsync once: again only when
// the reason changes or after a sync has gone through (a stop is no failure).
MonitorEnd RunMonitorLoop(wechat::WebWxClient& client, std::stop_token stop,
                          const std::function<void(const wechat::WxMessage&)>& onMessage,
                          std::chrono::milliseconds pause = std::chrono::milliseconds(100),
                          std::chrono::milliseconds stuckPauseLimit = std::chrono::seconds(5),
                          const std::function<void()>& onSynced = {},
                          const std::function<void(const Outcome&)>& onSyncFailed = {});

// Waits for the given time or until stop is requested; false when stopped.
bool WaitOrStop(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace kestrin::bot
