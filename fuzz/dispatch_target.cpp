// One incoming WeChat message through the chat bot's dispatcher. The input is
//   FLAGS\nFROM\nTO\nCONTENT
// FLAGS letters: g group chat, s the account's own message from another
// device, t Turing on, f friends guided, d groups found from messages, a/w
// friend requests accepted/greeted, v the platform knows the order; digits
// give MsgType (1 without any). Empty FROM/TO take the usual names. The
// guide, order query and chat are stubs; the rebate claims are the real ones
// over a dingdan.ini in a private temporary folder, so what a hostile order
// text or password does to the ledger is checked after every call.
#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bot/message_dispatcher.h"
#include "bot/rebate_claims.h"
#include "bot/rebate_ledger.h"
#include "services/downloader.h"
#include "services/turing_client.h"
#include "fuzz_input.h"
#include "platform/profile_file.h"
#include "state/window_state.h"
#include "state/word_list.h"

namespace {

using namespace kestrin;

constexpr std::string_view kOwnName = "@me0001";
constexpr std::string_view kGroupName = "@@g0001";
constexpr std::string_view kFriendName = "@f0001";
// A ledger entry that is there before the message, so release and query
// texts can name an existing password.
constexpr std::string_view kKnownPassword = "ABCDE12345";

struct Flags {
    bool group = false, own = false, turing = false, friendGuide = false, discovery = false;
    bool autoAccept = false, greet = false, validOrder = false;
    std::string msgType;
};

Flags ReadFlags(std::string_view text) {
    Flags flags;
    for (const char c : text) {
        switch (c) {
            case 'g': flags.group = true; break;
            case 's': flags.own = true; break;
            case 't': flags.turing = true; break;
            case 'f': flags.friendGuide = true; break;
            case 'd': flags.discovery = true; break;
            case 'a': flags.autoAccept = true; break;
            case 'w': flags.greet = true; break;
            case 'v': flags.validOrder = true; break;
            default:
                if (c >= '0' && c <= '9' && flags.msgType.size() < 6) flags.msgType += c;
        }
    }
    if (flags.msgType.empty()) flags.msgType = "1";
    return flags;
}

const std::filesystem::path& WorkDir() { return fuzz::WorkDir("dispatch"); }

bool IsPassword(std::string_view name) {
    return name.size() == 10 &&
           std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

// The real claims, each call followed by what must hold of the ledger after it.
class CheckedRebate final : public bot::RebateService {
public:
    CheckedRebate(bot::RebateClaims& claims, bot::RebateLedger& ledger, platform::ProfileFile& file)
        : claims_(claims), ledger_(ledger), file_(file) {}

    std::string ClaimRebate(const std::string& orderText, std::stop_token stop) override {
        const std::vector<std::string> before = file_.SectionNames();
        const bool held = ledger_.Holds(orderText);
        const std::string reply = claims_.ClaimRebate(orderText, stop);
        const std::vector<std::string> after = file_.SectionNames();
        if (after.size() != before.size() && after.size() != before.size() + 1)
            fuzz::Broken("a claim changed more than one ledger entry");
        if (!std::equal(before.begin(), before.end(), after.begin())) fuzz::Broken("a claim changed old entries");
        if (after.size() == before.size()) return reply;

        if (held) fuzz::Broken("an order already in the ledger was paid again");
        const std::string& password = after.back();
        if (!IsPassword(password)) fuzz::Broken("the new entry is not named by a password");
        if (file_.KeyNames(password) != std::vector<std::string>{"m", "d", "c"})
            fuzz::Broken("the new entry holds other keys than m, d, c");
        if (ledger_.State(password) != bot::kUnpaidState) fuzz::Broken("a new entry is not unpaid");
        if (ledger_.Amount(password).empty()) fuzz::Broken("a new entry has no amount");
        if (!ledger_.Holds(orderText)) fuzz::Broken("the paid order is not found in the ledger");
        if (reply.find(password) == std::string::npos) fuzz::Broken("the reply does not give the password");
        if (claims_.ClaimRebate(orderText, stop) != bot::kAlreadyClaimedText)
            fuzz::Broken("the same order could be claimed twice");
        if (file_.SectionNames() != after) fuzz::Broken("a second claim wrote to the ledger");
        issued_.push_back(password);
        return reply;
    }

    std::string QueryPassword(const std::string& text) override {
        const std::string before = file_.ReadAllText();
        const std::string reply = claims_.QueryPassword(text);
        if (file_.ReadAllText() != before) fuzz::Broken("a password query wrote to the ledger");
        return reply;
    }

    std::string ReleasePassword(const std::string& text) override {
        const std::vector<std::string> names = file_.SectionNames();
        std::vector<std::string> states;
        for (const std::string& name : names) states.push_back(ledger_.State(name));
        const std::string reply = claims_.ReleasePassword(text);
        if (file_.SectionNames() != names) fuzz::Broken("a release added or removed ledger entries");
        std::size_t changed = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string now = ledger_.State(names[i]);
            if (now == states[i]) continue;
            if (states[i] != bot::kUnpaidState || now != bot::kPaidState) fuzz::Broken("a release set a wrong state");
            ++changed;
        }
        const bool released = reply.starts_with("操作成功");
        if (changed != (released ? 1u : 0u)) fuzz::Broken("the release reply does not match the ledger");
        return reply;
    }

    // Each password issued during the message, released once: the second
    // release is refused.
    void ReleaseIssued() {
        for (const std::string& password : issued_) {
            if (!claims_.ReleasePassword(std::string(bot::kReleasePasswordWord) + password).starts_with("操作成功"))
                fuzz::Broken("a fresh password could not be released");
            if (ledger_.State(password) != bot::kPaidState) fuzz::Broken("a release did not mark the entry paid");
            if (claims_.ReleasePassword(std::string(bot::kReleasePasswordWord) + password) != bot::kReleaseRefusedText)
                fuzz::Broken("a password was released twice");
        }
    }

private:
    bot::RebateClaims& claims_;
    bot::RebateLedger& ledger_;
    platform::ProfileFile& file_;
    std::vector<std::string> issued_;
};

// Guide, order query and chat answer from the text they are given, so the
// replies carry hostile text on to the sender; the chat stub also reads the
// text as a Turing answer body.
class StubFeatures final : public bot::GuideService, public bot::OrderQueryService, public bot::ChatService {
public:
    bot::GuideReply GuideByGoodsId(const std::string& goodsId, const std::string& position, std::stop_token) override {
        if (!goodsId.empty() && goodsId.find_first_not_of("0123456789") != std::string::npos)
            fuzz::Broken("a goods id holds more than digits");
        return {goodsId.empty() ? "" : "http://127.0.0.1/pic/" + goodsId, "goods " + goodsId + "@" + position};
    }
    bot::GuideReply GuideByKeyword(const std::string& keyword, const std::string& position, std::stop_token) override {
        return {"http://127.0.0.1/pic/k", keyword + "@" + position};
    }
    std::string QueryPositionOrders(const std::string& positionId, std::stop_token) override {
        return "orders " + positionId;
    }
    std::string TuringReply(const std::string& text, std::stop_token) override {
        return services::ReadTuringAnswer(text).value;
    }
};

class StubSender final : public wechat::MessageSender, public wechat::FriendRequests, public services::Downloader {
public:
    std::size_t sent = 0;
    Result<wechat::SentMessage> SendText(std::string_view, std::string_view to, std::stop_token) override {
        return {Count(to)};
    }
    Result<wechat::SentMessage> SendImage(std::string_view to, std::string_view, std::stop_token) override {
        return {Count(to)};
    }
    Outcome VerifyUser(std::string_view userName, std::string_view, std::stop_token) override {
        return Count(userName);
    }
    Result<std::string> Download(const std::string& url, std::stop_token) override { return {{}, url}; }

private:
    Outcome Count(std::string_view to) {
        if (to.empty()) fuzz::Broken("a reply to nobody");
        ++sent;
        return {};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [flagText, afterFlags] = fuzz::SplitHead(fuzz::AsText(data, size), 16);
    const auto [from, afterFrom] = fuzz::SplitHead(afterFlags);
    const auto [to, content] = fuzz::SplitHead(afterFrom);
    const Flags flags = ReadFlags(flagText);

    wechat::WxMessage message;
    message.msgType = flags.msgType;
    message.content = std::string(content);
    message.isFromOther = flags.own ? 0 : 1;
    message.fromUserName = !from.empty() ? std::string(from)
                           : flags.own   ? std::string(kOwnName)
                           : flags.group ? std::string(kGroupName)
                                         : std::string(kFriendName);
    message.toUserName = !to.empty() ? std::string(to) : flags.own ? std::string(kFriendName) : std::string(kOwnName);
    message.recommendTicket = "v2_ticket";

    state::WindowState window;
    window.menuTextEdit.SetText("菜单\r\n买+关键词");
    window.enableTuringCheck.SetChecked(flags.turing);
    window.friendGuideCheck.SetChecked(flags.friendGuide);
    window.groupsFromMessagesCheck.SetChecked(flags.discovery);
    window.pidCombo.SetItems({{"默认位", 5}, {"代理A", 7}});
    window.guideGroupList.AddRow({"群一", std::string(kGroupName), "代理A"});
    window.guideGroupList.AddRow({"群一又", std::string(kGroupName), "默认"});
    window.wechatGroupList.AddRow({"1", "已知群", "@@known", "默认"});
    window.validOrderStatusesEdit.SetText("已结算,确认收货");
    state::WordList words;
    words.Replace({"买", "我要", "我想要"});

    const std::filesystem::path ledgerFile = WorkDir() / "dingdan.ini";
    std::filesystem::remove(ledgerFile);
    platform::ProfileFile file(ledgerFile);
    if (!file.WriteStrings(kKnownPassword, {{"m", "1.5"}, {"d", "181201-000000000000001"}, {"c", "未发放"}}))
        fuzz::Broken("the ledger could not be prepared");
    bot::RebateLedger ledger(ledgerFile);
    const bool validOrder = flags.validOrder;
    bot::RebateClaims claims(
            [validOrder](const std::string& orderSn, std::stop_token) {
                jinbao::OrderDetail detail;
                if (!validOrder) {
                    detail.outcome = Outcome::Answered(FailureKind::Refused, "参数错误",
                                                       std::string(jinbao::kNoSuchOrderCode), "参数错误");
                    return detail;
                }
                detail.orderSn = orderSn;
                detail.orderStatusDesc = "已结算";
                detail.promotionAmount = "1234";
                return detail;
            },
            window, ledger);
    CheckedRebate rebate(claims, ledger, file);
    StubFeatures features;
    StubSender sender;

    bot::BotConfig config;
    config.autoAcceptFriends = flags.autoAccept;
    config.greetNewFriends = flags.greet;
    config.newFriendGreeting = "你好\r\n欢迎";
    bot::MessageDispatcher dispatcher(window, words,
                                      bot::DispatcherInputs{[&config] { return config; },
                                                            [] { return std::string("8526789"); }},
                                      bot::BotFeatures{features, rebate, features, features}, sender, &sender,
                                      sender);
    dispatcher.HandleIncomingMessage(message);
    rebate.ReleaseIssued();

    if (window.wechatGroupList.Count() > 2) fuzz::Broken("one message added more than one group");
    return 0;
}
