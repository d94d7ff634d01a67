#pragma once
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "bot/bot_config.h"
#include "bot/bot_services.h"
#include "services/downloader.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "wechat/account_ports.h"
#include "wechat/message_sender.h"
#include "wechat/wx_records.h"

namespace kestrin::bot {

struct BotFeatures {
    GuideService& guide;
    RebateService& rebate;
    OrderQueryService& orders;
    ChatService& chat;
};

// What the dispatcher reads besides the window: the bot switches (read again
// for every message) and the account part of promotion position ids.
struct DispatcherInputs {
    std::function<BotConfig()> loadConfig;
    std::function<std::string()> pidPrefix;
};

// HandleIncomingMessage: decides what one message is and which command it
// holds, in a fixed order of tests, and sends the one reply through sender.
// friendRequests may be null (a transport without them): a friend request is
// then left alone. May run on several threads at once for different chats.
class MessageDispatcher {
public:
    MessageDispatcher(state::WindowState& window, const state::WordList& purchaseWords, DispatcherInputs inputs,
                      BotFeatures features, wechat::MessageSender& sender, wechat::FriendRequests* friendRequests,
                      services::Downloader& pictures, ProblemLog log = {});

    void HandleIncomingMessage(wechat::WxMessage message, std::stop_token stop = {});

private:
    void HandleGoodsLink(const wechat::WxMessage& message, std::stop_token stop);
    void DiscoverGroup(const wechat::WxMessage& message);
    void RunCommands(std::string& text, const std::string& positionName, bool privateChat,
                     const std::string& toUserName, std::stop_token stop);
    void AcceptFriendRequest(const wechat::WxMessage& message, const BotConfig& config, std::stop_token stop);
    void SendPicture(const std::string& url, const std::string& toUserName, std::stop_token stop);
    void SendText(const std::string& text, const std::string& toUserName, std::stop_token stop);
    // Logs a failed send or download with its reason; a stopped one is no failure of its own.
    void Report(std::string_view what, const Outcome& outcome) const;

    state::WindowState& window_;
    const state::WordList& purchaseWords_;
    DispatcherInputs inputs_;
    BotFeatures features_;
    wechat::MessageSender& sender_;
    wechat::FriendRequests* friendRequests_;
    services::Downloader& pictures_;
    ProblemLog log_;
    std::mutex discoveryMutex_;  // a check and an append of wechatGroupList, as one step
};

// The goods id after "goods_id=" (or "goodsId="), letter case ignored; "" without one.
std::string GoodsIdAfter(const std::string& text, const std::string& key);

}  // namespace kestrin::bot
