#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "bot/chat_queue.h"
#include "wechat/wx_records.h"

namespace kestrin::bot {

// The last few thousand MsgIds seen: a message synced twice (after a
// re-initialisation, say) is handled once.
class SeenMessageIds {
public:
    explicit SeenMessageIds(std::size_t capacity = 4096) : capacity_(capacity) {}
    // True the first time an id is offered; an empty id is always new.
    bool FirstSight(const std::string& msgId);

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> ids_;
};

// Between the monitor loop and the dispatcher: drops repeats and the echoes
// of the bot's own sends, and hands each message to a per-chat worker so the
// loop goes straight back to reading.
class MessageIntake {
public:
    using Handler = std::function<void(wechat::WxMessage, std::stop_token)>;
    // Whether msgId is the id of one of this account's sends from here.
    using OwnSendCheck = std::function<bool(const std::string& msgId, std::stop_token)>;

    MessageIntake(Handler handler, OwnSendCheck sentHere, std::size_t workers = 4,
                  ChatQueue::FailureLog failures = {});

    // Called on the monitor thread for each synced record; returns at once.
    void OnMessage(const wechat::WxMessage& message);
    // The session is lost for good: handlers still running are stopped,
    // queued messages dropped, each told to the failure log with why; returns
    // once none runs.
    void OnSessionLost(const std::string& why = "微信已经掉线") { queue_.Cancel(why); }
    void Drain() { queue_.Drain(); }

private:
    Handler handler_;
    OwnSendCheck sentHere_;
    SeenMessageIds seen_;
    ChatQueue queue_;
};

}  // namespace kestrin::bot
