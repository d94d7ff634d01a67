// webwxverifyuser: accepting a friend request queued as a type 37 message.
#include "wechat_service.h"

namespace kestrin::sim {

void WeChatService::VerifyUser(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    auto reply = [&responder](int ret, const std::string& msgId) {
        OrderedJson out;
        out["BaseResponse"] = {{"Ret", ret}, {"ErrMsg", ""}};
        out["MsgID"] = msgId;
        out["LocalID"] = "";
        responder->Send({200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}}, WxLayout(out)});
    };
    std::lock_guard lock(mutex_);
    // The one request whose pass_ticket arrives encoded twice: the check decodes until stable.
    Session* session =
            base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base, "webwxverifyuser")
                 : nullptr;
    if (!session || request.QueryValue("r").empty()) return reply(1101, "");
    // A missing or non-integer field yields -1, which equals none of the expected values, so the
    // shape test below refuses it without a separate check.
    auto number = [&body](const char* key) {
        return body.contains(key) && body[key].is_number_integer() ? body[key].get<std::int64_t>() : -1;
    };
    const auto& users = body["VerifyUserList"];
    // The order of the conditions matters: users[0] is read only once the list is known to be an
    // array of exactly one element. A login failure answers 1101, a wrong shape or unknown ticket
    // answers 1.
    bool shaped = number("Opcode") == 3 && number("VerifyUserListSize") == 1 && number("SceneListCount") == 1 &&
                  body["VerifyContent"].is_string() && body["skey"].is_string() && body["skey"] == session->skey &&
                  body["SceneList"] == nlohmann::json::array({33}) && users.is_array() && users.size() == 1 &&
                  users[0]["Value"].is_string() && users[0]["VerifyUserTicket"].is_string();
    if (!shaped) return reply(1, "");
    auto request37 = friendRequests_.find(users[0]["VerifyUserTicket"].get<std::string>());
    // Knowing a ticket is not enough; the user name sent as Value must be the one stored with it
    // when the type 37 message was queued.
    if (request37 == friendRequests_.end() || request37->second.userName != users[0]["Value"].get<std::string>())
        return reply(1, "");

    // The asker becomes a friend, and the server says so in the chat, as the phone shows it.
    const FriendRequest asker = request37->second;
    friendRequests_.erase(request37);
    contacts_.push_back(MakeContactLocked({{"UserName", asker.userName}, {"NickName", asker.nickName}, {"Sex", 1}}));
    OrderedJson notice;
    notice["MsgId"] = NewMsgId();
    notice["FromUserName"] = asker.userName;
    notice["ToUserName"] = accountUserName_;
    notice["MsgType"] = 10000;
    notice["Content"] = "你已添加了" + asker.nickName + "，现在可以开始聊天了。";
    notice["CreateTime"] = context_.NowSeconds();
    notice["Url"] = "";
    notice["AppMsgType"] = 0;
    notice["StatusNotifyCode"] = 0;
    notice["NewMsgId"] = std::stoull(notice["MsgId"].get<std::string>());
    // Queuing the notice also ends held synccheck polls with selector 2, so a waiting client comes
    // to fetch it.
    QueueRawLocked(std::move(notice));
    reply(0, NewMsgId());
}

}  // namespace kestrin::sim
