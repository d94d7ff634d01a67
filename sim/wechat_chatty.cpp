// --chatty: simulated friends and groups keep talking, so the sandbox has traffic.
// What they ask for and share comes from the platform's own catalogue, so
// the bot finds the goods and answers with its picture and a link.
#include "platform_data.h"
#include "wechat_service.h"

namespace kestrin::sim {
namespace {

// "买" and the first word of a catalogue goods' name ("买原木抽纸"): the goods
// search finds it by that part of its name.
std::string PurchaseText(const SimGoods& goods) {
    return "买" + goods.goodsName.substr(0, goods.goodsName.find(' '));
}

}  // namespace

void WeChatService::ChattyTick() {
    std::vector<std::string> speakers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& contact : contacts_)
            if (contact.fields.value("VerifyFlag", 0) == 0 && contact.fields.value("UserName", "") != "filehelper")
                speakers.push_back(contact.fields.value("UserName", ""));
    }
    if (!speakers.empty()) {
        static const std::vector<SimGoods> catalogue = DefaultGoods();
        const SimGoods& goods = catalogue[context_.RandomNumber(0, catalogue.size() - 1)];
        const std::string from = speakers[context_.RandomNumber(0, speakers.size() - 1)];
        nlohmann::json message = {{"from", from}};
        switch (context_.RandomNumber(0, 5)) {
        case 0:
        case 1:
        case 2:
            message["content"] = PurchaseText(goods);
            break;
        case 3:
            message["type"] = 49;
            message["content"] = "【拼多多】" + goods.goodsName;
            message["url"] = context_.HttpsBase(SimContext::kMobileHost) + "/goods.html?goods_id=" +
                             std::to_string(goods.goodsId) + "&page_from=23";
            break;
        case 4:
            message["content"] = "菜单";
            break;
        default:
            message["content"] = "红包" + context_.RandomDigits(6) + "-" + context_.RandomDigits(15);
            break;
        }
        std::string msgId, error;
        QueueMessage(message, &msgId, &error);
    }
    std::lock_guard lock(mutex_);
    chattyTimer_ = context_.GetTimers().After(std::chrono::milliseconds(3000 + context_.RandomNumber(0, 3000)),
                                              [this] { ChattyTick(); });
}

}  // namespace kestrin::sim
