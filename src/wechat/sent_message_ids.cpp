#include "wechat/sent_message_ids.h"

namespace kestrin::wechat {

void SentMessageIds::Begin() {
    std::lock_guard lock(mutex_);
    ++inFlight_;
}

void SentMessageIds::End(const std::string& msgId) {
    {
        std::lock_guard lock(mutex_);
        --inFlight_;
        if (!msgId.empty() && ids_.insert(msgId).second) {
            order_.push_back(msgId);
            if (order_.size() > capacity_) {
                ids_.erase(order_.front());
                order_.pop_front();
            }
        }
    }
    changed_.notify_all();
}

bool SentMessageIds::Contains(std::string_view msgId, std::stop_token stop, std::chrono::milliseconds maxWait) const {
    if (msgId.empty()) return false;
    const std::string key(msgId);
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, maxWait, [&] { return ids_.count(key) > 0 || inFlight_ == 0; });
    return ids_.count(key) > 0;
}

}  // namespace kestrin::wechat
