#pragma once
#include "wechat/account_ports.h"
#include "wechat/message_sender.h"

namespace kestrin::bot {

// What carries the bot's side of the conversation: where its replies and
// greetings go, and the account's other abilities it uses. The WeChat web
// session fills all three; another transport (an owner channel, say) gives
// its MessageSender and leaves out what it does not have. The bot never
// learns which transport it talks through.
struct ChatTransport {
    wechat::MessageSender& sender;
    // Null: friend requests never come this way and are left alone if one does.
    wechat::FriendRequests* friendRequests = nullptr;
    // Null: the transport never hands the bot's own sends back to it.
    const wechat::OwnSends* ownSends = nullptr;
};

}  // namespace kestrin::bot
