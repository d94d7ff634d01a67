#pragma once
// Fakes of the dispatcher's features and sender: each call is recorded as one
// line, so a test compares what went out, in order, with one list.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bot/bot_services.h"
#include "services/downloader.h"
#include "support/call_log.h"
#include "wechat/account_ports.h"
#include "wechat/message_sender.h"

namespace kestrin::bot::testing {

using kestrin::testing::CallLog;

class FakeFeatures : public GuideService, public RebateService, public OrderQueryService, public ChatService {
public:
    explicit FakeFeatures(CallLog& log) : log_(log) {}
    std::string emptyGoodsReplyFor = "\x01";  // a position whose goods reply comes back empty

    GuideReply GuideByGoodsId(const std::string& goodsId, const std::string& position, std::stop_token) override {
        log_.Add("goods(" + goodsId + "," + position + ")");
        if (position == emptyGoodsReplyFor) return {};
        return {"http://pic/" + goodsId, "goods " + goodsId + "@" + position};
    }
    GuideReply GuideByKeyword(const std::string& keyword, const std::string& position, std::stop_token) override {
        log_.Add("keyword(" + keyword + "," + position + ")");
        return {"http://pic/k", "found " + keyword};
    }
    std::string ClaimRebate(const std::string& orderText, std::stop_token) override {
        log_.Add("claim(" + orderText + ")");
        return "claimed " + orderText;
    }
    std::string QueryPassword(const std::string& text) override {
        log_.Add("query(" + text + ")");
        return "queried";
    }
    std::string ReleasePassword(const std::string& text) override {
        log_.Add("release(" + text + ")");
        return "released";
    }
    std::string QueryPositionOrders(const std::string& positionId, std::stop_token) override {
        log_.Add("orders(" + positionId + ")");
        return "orders of " + positionId;
    }
    std::string TuringReply(const std::string& text, std::stop_token) override {
        log_.Add("turing(" + text + ")");
        return "chat";
    }

private:
    CallLog& log_;
};

// The transport (its sends and friend requests) and the picture downloads.
class FakeSender : public wechat::MessageSender, public wechat::FriendRequests,
                   public services::Downloader {
public:
    explicit FakeSender(CallLog& log) : log_(log) {}
    bool verifySucceeds = true;

    Result<wechat::SentMessage> SendText(std::string_view text, std::string_view to, std::stop_token) override {
        log_.Add("text>" + std::string(to) + ":" + std::string(text));
        return {sendOutcome};
    }
    Result<wechat::SentMessage> SendImage(std::string_view to, std::string_view picture, std::stop_token) override {
        log_.Add("image>" + std::string(to) + ":" + std::string(picture));
        return {sendOutcome};
    }
    Outcome VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token) override {
        log_.Add("verify(" + std::string(userName) + "," + std::string(ticket) + ")");
        return verifySucceeds ? Outcome::Success() : Outcome::Failure(FailureKind::Refused, "verify refused");
    }
    Result<std::string> Download(const std::string& url, std::stop_token) override {
        if (!downloadOutcome.Ok()) return {downloadOutcome};
        return {Outcome::Success(), "bytes of " + url};
    }
    Outcome sendOutcome;      // what every send answers
    Outcome downloadOutcome;  // a failure makes every download fail with it

private:
    CallLog& log_;
};

}  // namespace kestrin::bot::testing
