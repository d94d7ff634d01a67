// The account's send rate as the server enforces it: Ret 1205 past
// sendsPerMinuteLimit sends within a minute, a ban (1102 on every later
// request) past banSendsPerMinute; and a send repeated with a ClientMsgId the
// server already took is the same message, answered with its first MsgID.
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

constexpr std::size_t kRememberedClientMsgIds = 4096;

}  // namespace

int WeChatService::AdmitSendLocked(const std::string& clientMsgId, std::string* msgId, bool* repeat) {
    *repeat = false;
    if (auto seen = sentByClientMsgId_.find(clientMsgId); seen != sentByClientMsgId_.end()) {
        *msgId = seen->second;
        *repeat = true;
        return 0;
    }
    const std::int64_t now = context_.NowMillis();
    while (!sendTimesMs_.empty() && sendTimesMs_.front() <= now - 60'000) sendTimesMs_.pop_front();
    // Refused sends count too: an account that keeps sending is what gets banned.
    sendTimesMs_.push_back(now);
    const auto inLastMinute = static_cast<std::int64_t>(sendTimesMs_.size());
    if (banSendsPerMinute_ > 0 && inLastMinute > banSendsPerMinute_) {
        std::fprintf(stderr, "kestrin-sim: %lld sends within a minute: the account is banned\n",
                     static_cast<long long>(inLastMinute));
        banned_ = true;
        return 1102;
    }
    if (sendIntervalMs_ > 0 && lastSendMs_ > 0 && now - lastSendMs_ < sendIntervalMs_) return 1205;
    if (sendsPerMinuteLimit_ > 0 && inLastMinute > sendsPerMinuteLimit_) return 1205;
    lastSendMs_ = now;
    *msgId = NewMsgId();
    sentByClientMsgId_[clientMsgId] = *msgId;
    clientMsgIdOrder_.push_back(clientMsgId);
    if (clientMsgIdOrder_.size() > kRememberedClientMsgIds) {
        sentByClientMsgId_.erase(clientMsgIdOrder_.front());
        clientMsgIdOrder_.pop_front();
    }
    return 0;
}

bool WeChatService::AnswerBannedLocked(const Request& request, const ResponderPtr& responder) {
    if (!banned_) return false;
    if (request.Path() == "/cgi-bin/mmwebwx-bin/synccheck") {
        responder->Send({200, {{"Content-Type", "text/javascript"}}, "window.synccheck={retcode:\"1102\",selector:\"0\"}"});
    } else {
        OrderedJson reply;
        reply["BaseResponse"] = {{"Ret", 1102}, {"ErrMsg", ""}};
        responder->Send({200, {{"Content-Type", "text/plain"}}, WxLayout(reply)});
    }
    return true;
}

}  // namespace kestrin::sim
