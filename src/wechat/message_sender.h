#pragma once
#include <stop_token>
#include <string>
#include <string_view>

#include "data/outcome.h"

namespace kestrin::wechat {

// What the server did with one message it accepted: its own id of the
// message and the id we sent it under (the same for every try of it).
struct SentMessage {
    std::string msgId;
    std::string clientMsgId;
};

// The one way a message leaves Kestrin: bot replies, posting, broadcast and
// the friend greeting all send through it. Every send answers with what the
// server did:
//   - accepted: Ok, with the server's message id;
//   - refused by the server: Refused / TooFrequent / TooLarge / SessionLost
//     with the server's own words in errorText;
//   - given up: Transport / BadReply / Stopped with why.
// The WeChat web session (WebWxClient) is one implementation; another
// transport plugs in by implementing this interface, and the features never
// learn which one carries their messages.
class MessageSender {
public:
    virtual ~MessageSender() = default;
    // toUserName is a chat's user name of the transport ("@…" / "@@…" on the web).
    virtual Result<SentMessage> SendText(std::string_view text, std::string_view toUserName,
                                         std::stop_token stop) = 0;
    // picture: the bytes of a JPEG, PNG or GIF.
    virtual Result<SentMessage> SendImage(std::string_view toUserName, std::string_view picture,
                                          std::stop_token stop) = 0;
};

}  // namespace kestrin::wechat
