// The account's send rate as the server enforces it: Ret 1205 past
// sendsPerMinuteLimit sends within a window (a minute unless
// sendRateWindowMs says otherwise), a ban (1102 on every later request) past
// banSendsPerMinute; a one-shot 1205 (tooFrequentAfterSends); and a send
// repeated with a ClientMsgId the server already took is the same message,
// answered with its first MsgID.
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

constexpr std::size_t kRememberedClientMsgIds = 4096;
constexpr std::size_t kReportedSends = 100'000;

}  // namespace

int WeChatService::AdmitSendLocked(const nlohmann::json& msg, int type, std::string* msgId, bool* repeat) {
    const std::string clientMsgId = MessageIdText(msg, "ClientMsgId");
    *repeat = false;
    if (auto seen = sentByClientMsgId_.find(clientMsgId); seen != sentByClientMsgId_.end()) {
        *msgId = seen->second;
        *repeat = true;
        ++repeatedSends_;
        return 0;
    }
    const std::int64_t now = context_.NowMillis();
    while (!sendTimesMs_.empty() && sendTimesMs_.front() <= now - sendRateWindowMs_) sendTimesMs_.pop_front();
    // Refused sends count too: an account that keeps sending is what gets banned.
    sendTimesMs_.push_back(now);
    const auto inWindow = static_cast<std::int64_t>(sendTimesMs_.size());
    if (banSendsPerMinute_ > 0 && inWindow > banSendsPerMinute_) {
        std::fprintf(stderr, "kestrin-sim: %lld sends within %lld ms: the account is banned\n",
                     static_cast<long long>(inWindow), static_cast<long long>(sendRateWindowMs_));
        banned_ = true;
        return 1102;
    }
    const bool oneShot = tooFrequentAfterSends_ == 0;
    if (oneShot || (sendIntervalMs_ > 0 && lastSendMs_ > 0 && now - lastSendMs_ < sendIntervalMs_) ||
        (sendsPerMinuteLimit_ > 0 && inWindow > sendsPerMinuteLimit_)) {
        if (oneShot) tooFrequentAfterSends_ = -1;
        ++tooFrequentAnswers_;
        return 1205;
    }
    if (tooFrequentAfterSends_ > 0) --tooFrequentAfterSends_;
    lastSendMs_ = now;
    *msgId = NewMsgId();
    sentByClientMsgId_[clientMsgId] = *msgId;
    clientMsgIdOrder_.push_back(clientMsgId);
    if (clientMsgIdOrder_.size() > kRememberedClientMsgIds) {
        sentByClientMsgId_.erase(clientMsgIdOrder_.front());
        clientMsgIdOrder_.pop_front();
    }
    if (acceptedSends_.size() < kReportedSends)
        acceptedSends_.push_back({now, msg.value("ToUserName", ""), clientMsgId, *msgId,
                                  type == 1 ? msg.value("Content", "") : msg.value("MediaId", ""), type});
    return 0;
}

OrderedJson WeChatService::SendsReportLocked() const {
    OrderedJson report;
    report["sends"] = OrderedJson::array();
    for (const AcceptedSend& send : acceptedSends_) {
        OrderedJson entry;
        entry["time"] = send.timeMs;
        entry["to"] = send.to;
        entry["type"] = send.type;
        entry["clientMsgId"] = send.clientMsgId;
        entry["msgId"] = send.msgId;
        entry[send.type == 1 ? "content" : "mediaId"] = send.content;
        report["sends"].push_back(std::move(entry));
    }
    report["tooFrequent"] = tooFrequentAnswers_;
    report["repeats"] = repeatedSends_;
    report["banned"] = banned_;
    return report;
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
