// --chatty: simulated friends and groups keep talking, so the sandbox has traffic.
#include "wechat_service.h"

namespace kestrin::sim {

// One round of chatter: picks a sender, queues one message and sets the timer for the next round.
// The timer is set even when nobody can speak, so contacts added later still get their turn.
void WeChatService::ChattyTick() {
    std::vector<std::string> speakers;
    {
        // Copies the names out in a block of its own, so that mutex_ is released before
        // QueueMessage is called. Groups count as speakers; verified accounts and filehelper do
        // not.
        std::lock_guard lock(mutex_);
        for (const auto& contact : contacts_)
            if (contact.fields.value("VerifyFlag", 0) == 0 && contact.fields.value("UserName", "") != "filehelper")
                speakers.push_back(contact.fields.value("UserName", ""));
    }
    if (!speakers.empty()) {
        static const char* kWords[] = {"买衣服", "买零食", "买纸巾", "有没有便宜的洗衣液", "买手机壳", "菜单"};
        // The upper bound is the last index. With an empty list size() - 1 would wrap around,
        // hence the check above.
        const std::string from = speakers[context_.RandomNumber(0, speakers.size() - 1)];
        nlohmann::json message = {{"from", from}};
        switch (context_.RandomNumber(0, 2)) {
        case 0:
            message["content"] = kWords[context_.RandomNumber(0, std::size(kWords) - 1)];
            break;
        case 1:
            message["type"] = 49;
            message["content"] = "【拼多多】好物推荐";
            message["url"] = context_.HttpsBase(SimContext::kMobileHost) + "/goods.html?goods_id=" +
                             std::to_string(context_.RandomNumber(100000000, 999999999)) + "&page_from=23";
            break;
        default:
            message["content"] = "红包" + context_.RandomDigits(6) + "-" + context_.RandomDigits(15);
            break;
        }
        std::string msgId, error;
        QueueMessage(message, &msgId, &error);
    }
    std::lock_guard lock(mutex_);
    // 3000 ms plus 0 to 3000 gives a pause of 3 to 6 seconds, counted from the end of this round.
    chattyTimer_ = context_.GetTimers().After(std::chrono::milliseconds(3000 + context_.RandomNumber(0, 3000)),
                                              [this] { ChattyTick(); });
}

}  // namespace kestrin::sim
