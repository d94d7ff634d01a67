#include "bot/message_intake.h"

namespace kestrin::bot {

bool SeenMessageIds::FirstSight(const std::string& msgId) {
    if (msgId.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!ids_.insert(msgId).second) return false;
    order_.push_back(msgId);
    if (order_.size() > capacity_) {
        ids_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

MessageIntake::MessageIntake(Handler handler, OwnSendCheck sentHere, std::size_t workers,
                             ChatQueue::FailureLog failures)
    : handler_(std::move(handler)), sentHere_(std::move(sentHere)), queue_(workers, std::move(failures)) {}

void MessageIntake::OnMessage(const wechat::WxMessage& message) {
    if (!seen_.FirstSight(message.msgId)) return;
    queue_.Post(message.fromUserName, [this, message](std::stop_token stop) mutable {
        // Only the account's own messages can be echoes; the check may wait
        // for a send still under way, so it runs here and not on the loop.
        if (message.isFromOther == 0 && sentHere_ && sentHere_(message.msgId, stop)) return;
        if (stop.stop_requested()) return;
        handler_(std::move(message), stop);
    });
}

}  // namespace kestrin::bot
