#pragma once
#include <stop_token>
#include <string_view>

#include "data/outcome.h"

namespace kestrin::wechat {

// What a chat account does besides sending (MessageSender). The WeChat web
// session (WebWxClient) implements both; a transport that has no friend
// requests, or never hands its own sends back as incoming messages, simply
// does not offer the port.

// Accepting a friend request is an act on the account, not a message: the
// greeting that may follow goes out through MessageSender like any reply.
class FriendRequests {
public:
    virtual ~FriendRequests() = default;
    // userName asks to be a friend; ticket is the request's RecommendInfo.Ticket.
    virtual Outcome VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token stop) = 0;
};

// The server hands an account's own sends back among the incoming messages:
// this tells them from what the account typed elsewhere, so the bot never
// answers itself.
class OwnSends {
public:
    virtual ~OwnSends() = default;
    // Whether msgId is the server's id of one of this client's own sends; may
    // wait for a send still under way (cut short by stop).
    virtual bool SentByThisClient(std::string_view msgId, std::stop_token stop) const = 0;
};

}  // namespace kestrin::wechat
