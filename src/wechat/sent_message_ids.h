#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kestrin::wechat {

// The MsgIds the server gave this client's own sends, the latest few
// thousand. The server echoes an account's sends back through webwxsync; the
// bot asks here so it never answers itself, while a message the account
// typed on another device (an id this client never got) is still handled.
class SentMessageIds {
public:
    explicit SentMessageIds(std::size_t capacity = 4096) : capacity_(capacity) {}

    // A send is under way: its echo may be synced before its reply is read.
    void Begin();
    // The send ended; msgId is empty when it failed.
    void End(const std::string& msgId);

    // Whether msgId came back from one of this client's sends. An unknown id
    // waits while sends are under way (at most maxWait, cut short by stop).
    bool Contains(std::string_view msgId, std::stop_token stop = {},
                  std::chrono::milliseconds maxWait = std::chrono::seconds(10)) const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> ids_;
    int inFlight_ = 0;
};

// Marks one send as under way for its scope.
class SendInFlight {
public:
    explicit SendInFlight(SentMessageIds& ids) : ids_(ids) { ids_.Begin(); }
    ~SendInFlight() { ids_.End(msgId_); }
    SendInFlight(const SendInFlight&) = delete;
    SendInFlight& operator=(const SendInFlight&) = delete;
    void SetMsgId(std::string msgId) { msgId_ = std::move(msgId); }
    const std::string& MsgId() const { return msgId_; }

private:
    SentMessageIds& ids_;
    std::string msgId_;
};

}  // namespace kestrin::wechat
