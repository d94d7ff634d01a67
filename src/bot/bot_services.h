#pragma once
#include <functional>
#include <stop_token>
#include <string>

namespace kestrin::bot {

// Where the bot says why a reply came out empty, short or not at all (a
// transport failure, a refused call or send); the owner turns it into a log line.
using ProblemLog = std::function<void(const std::string& message)>;

// What a guide reply gives: the goods picture's address (or empty) and the
// reply text (empty when the search failed).
struct GuideReply {
    std::string pictureUrl;
    std::string text;
};

// The features the dispatcher calls, each behind a narrow interface so the
// dispatcher is tested with fakes and each feature on its own. The stop
// token ends a feature's network work when the session is lost.

class GuideService {
public:
    virtual ~GuideService() = default;
    // positionName: "" or "默认" for the position chosen in pidCombo.
    virtual GuideReply GuideByGoodsId(const std::string& goodsId, const std::string& positionName,
                                      std::stop_token stop) = 0;
    virtual GuideReply GuideByKeyword(const std::string& keyword, const std::string& positionName,
                                      std::stop_token stop) = 0;
};

class RebateService {
public:
    virtual ~RebateService() = default;
    // The reply to "红包" + order text.
    virtual std::string ClaimRebate(const std::string& orderText, std::stop_token stop) = 0;
    // The replies to "查询密码…" and "发放密码…", given the command's whole text.
    virtual std::string QueryPassword(const std::string& text) = 0;
    virtual std::string ReleasePassword(const std::string& text) = 0;
};

class OrderQueryService {
public:
    virtual ~OrderQueryService() = default;
    // The reply to "自助查询[…]" for the position id pidPrefix + "_" + number.
    virtual std::string QueryPositionOrders(const std::string& positionId, std::stop_token stop) = 0;
};

class ChatService {
public:
    virtual ~ChatService() = default;
    virtual std::string TuringReply(const std::string& text, std::stop_token stop) = 0;
};

}  // namespace kestrin::bot
