#include "bot/message_dispatcher.h"

#include <optional>

#include "data/text.h"

namespace kestrin::bot {

namespace {

constexpr std::string_view kGroupTextMark = ":<br/>";

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool BeginsWith(const std::string& text, std::string_view part) { return text.compare(0, part.size(), part) == 0; }

void RemoveSpaces(std::string& text) { std::erase(text, ' '); }

}  // namespace

// The first "key" (letter case ignored) followed by at least one digit; the
// digits after it. A hand scan instead of a pattern: linear on any text.
std::string GoodsIdAfter(const std::string& text, const std::string& key) {
    // A key with no digit behind it is passed over and the search resumes one character on, so
    // "goods_id=x goods_id=42" gives "42".
    for (std::size_t at = FindIgnoreCase(text, key); at != std::string::npos; at = FindIgnoreCase(text, key, at + 1)) {
        std::size_t start = at + key.size(), end = start;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end > start) return text.substr(start, end - start);
    }
    return {};
}

MessageDispatcher::MessageDispatcher(state::WindowState& window, const state::WordList& purchaseWords,
                                     DispatcherInputs inputs, BotFeatures features, wechat::MessageSender& sender,
                                     wechat::FriendRequests* friendRequests, services::Downloader& pictures,
                                     ProblemLog log)
    : window_(window),
      purchaseWords_(purchaseWords),
      inputs_(std::move(inputs)),
      features_(features),
      sender_(sender),
      friendRequests_(friendRequests),
      pictures_(pictures),
      log_(std::move(log)) {}

void MessageDispatcher::HandleIncomingMessage(wechat::WxMessage message, std::stop_token stop) {
    const BotConfig config = inputs_.loadConfig ? inputs_.loadConfig() : BotConfig{};

    if (Contains(message.content, "goods_id")) return HandleGoodsLink(message, stop);

    if (message.msgType == "1") {
        DiscoverGroup(message);
        if (!Contains(message.fromUserName, "@@")) {
            if (window_.friendGuideCheck.Checked()) RunCommands(message.content, "", true, message.fromUserName, stop);
            return;
        }
        // Every matching row answers, each on the text the previous cut left.
        std::vector<std::string> positions;
        window_.guideGroupList.ForEachRow([&](const state::ListRow& row) {
            if (row.columns.size() >= 3 && row.columns[1] == message.fromUserName) positions.push_back(row.columns[2]);
        });
        for (const std::string& position : positions) {
            if (stop.stop_requested()) return;
            message.content = TextAfterLast(message.content, kGroupTextMark);
            RunCommands(message.content, position, false, message.fromUserName, stop);
        }
        return;
    }
    if (message.msgType == "37" && config.autoAcceptFriends && friendRequests_)
        AcceptFriendRequest(message, config, stop);
}

void MessageDispatcher::HandleGoodsLink(const wechat::WxMessage& message, std::stop_token stop) {
    const std::string goodsId = GoodsIdAfter(message.content, "goods_id=");
    // The first matching row wins. The optional keeps "no row" apart from a row whose position is
    // empty.
    std::optional<std::string> position;
    window_.guideGroupList.ForEachRow([&](const state::ListRow& row) {
        if (!position && row.columns.size() >= 3 && row.columns[1] == message.fromUserName) position = row.columns[2];
    });
    GuideReply reply;
    if (position) reply = features_.guide.GuideByGoodsId(goodsId, *position, stop);
    // Without a row, or when the row's position yields no text, the goods are looked up with an
    // empty position name.
    if (!position || reply.text.empty()) reply = features_.guide.GuideByGoodsId(goodsId, "", stop);
    if (stop.stop_requested()) return;
    SendPicture(reply.pictureUrl, message.fromUserName, stop);
    SendText(reply.text, message.fromUserName, stop);
}

void MessageDispatcher::DiscoverGroup(const wechat::WxMessage& message) {
    if (!window_.groupsFromMessagesCheck.Checked() || CountOccurrences(message.fromUserName, "@") != 2) return;
    // Held from the walk to AddRow; otherwise two workers could both miss a group, or give two
    // groups the same number.
    std::lock_guard lock(discoveryMutex_);
    std::string known;
    std::size_t count = 0;
    window_.wechatGroupList.ForEachRow([&](const state::ListRow& row) {
        ++count;
        if (row.columns.size() > 2) known += row.columns[2];
    });
    if (Contains(known, message.fromUserName)) return;
    window_.wechatGroupList.AddRow({std::to_string(count + 1), TextAfterLast(message.content, kGroupTextMark),
                                    message.fromUserName, "默认"});
}

void MessageDispatcher::RunCommands(std::string& text, const std::string& positionName, bool privateChat,
                                    const std::string& toUserName, std::stop_token stop) {
    // The last test that matches decides the answer: a text with both "菜单" and a purchase word
    // gets the guide's text. If that text is empty it clears the menu too, which leaves the turn
    // to the chat service below.
    std::string reply;
    if (Contains(text, "菜单")) reply = window_.menuTextEdit.Text();
    if (Contains(text, "帮助")) reply = window_.menuTextEdit.Text();

    const auto words = purchaseWords_.Get();
    // The first matching word in list order is used and the rest are ignored. It is cut from the
    // text before the search: with the word "买", "买手机" is looked up as "手机".
    for (const std::string& word : *words) {
        // An empty word (a blank line of the list) takes any non-empty text whole.
        if (word.empty() ? text.empty() : !Contains(text, word)) continue;
        const GuideReply guide =
                features_.guide.GuideByKeyword(word.empty() ? text : ReplaceAll(text, word, ""), positionName, stop);
        if (stop.stop_requested()) return;
        SendPicture(guide.pictureUrl, toUserName, stop);
        reply = guide.text;
        break;
    }

    // This test is case-sensitive, while GoodsIdAfter ignores case, so its key "goodsid=" finds
    // the 7 in "goodsId=7". Without digits an empty id is passed on.
    if (Contains(text, "goodsId")) {
        const GuideReply guide = features_.guide.GuideByGoodsId(GoodsIdAfter(text, "goodsid="), positionName, stop);
        if (stop.stop_requested()) return;
        SendPicture(guide.pictureUrl, toUserName, stop);
        reply = guide.text;
    }

    if (privateChat && BeginsWith(text, "自助查询")) {
        // text refers to the caller's string, so the tests below and the next guide row also see
        // it without spaces.
        RemoveSpaces(text);
        const std::string name = TextBetweenOrNotice(text, "[", "]");
        // The id joins prefix and item value: "A" and 3 give "A_3". There is no early exit, so if
        // two items share the name both are queried and the later answer stands.
        for (const state::ComboItem& item : window_.pidCombo.Items())
            if (item.text == name)
                reply = features_.orders.QueryPositionOrders(
                        (inputs_.pidPrefix ? inputs_.pidPrefix() : std::string()) + "_" + std::to_string(item.value),
                        stop);
    }

    if (BeginsWith(text, "红包")) {
        RemoveSpaces(text);
        // "红包+" has to go first: "红包+123" then gives "123", while removing "红包" first would leave
        // "+123".
        reply = features_.rebate.ClaimRebate(ReplaceAll(ReplaceAll(text, "红包+", ""), "红包", ""), stop);
    }
    if (BeginsWith(text, "查询密码")) {
        RemoveSpaces(text);
        reply = features_.rebate.QueryPassword(text);
    }
    if (BeginsWith(text, "发放密码")) {
        RemoveSpaces(text);
        reply = features_.rebate.ReleasePassword(text);
    }

    // Asked only when the commands above left no text.
    if (window_.enableTuringCheck.Checked() && reply.empty()) reply = features_.chat.TuringReply(text, stop);
    if (stop.stop_requested()) return;
    SendText(reply, toUserName, stop);
}

void MessageDispatcher::AcceptFriendRequest(const wechat::WxMessage& message, const BotConfig& config,
                                            std::stop_token stop) {
    const Outcome verified = friendRequests_->VerifyUser(message.fromUserName, message.recommendTicket, stop);
    Report("好友验证失败", verified);
    if (verified && config.greetNewFriends) SendText(config.newFriendGreeting, message.fromUserName, stop);
}

void MessageDispatcher::SendPicture(const std::string& url, const std::string& toUserName, std::stop_token stop) {
    std::string picture;
    if (!url.empty()) {
        Result<std::string> download = pictures_.Download(url, stop);
        // A picture that cannot be fetched still goes out (empty), as it always has.
        Report("图片下载失败：" + url, download.outcome);
        picture = std::move(download.value);
    }
    if (stop.stop_requested()) return;
    Report("图片发送失败", sender_.SendImage(toUserName, picture, stop).outcome);
}

void MessageDispatcher::SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) {
    Report("回复发送失败", sender_.SendText(text, toUserName, stop).outcome);
}

void MessageDispatcher::Report(std::string_view what, const Outcome& outcome) const {
    if (outcome.Ok() || outcome.kind == FailureKind::Stopped || !log_) return;
    log_(std::string(what) + "：" + outcome.Describe());
}

}  // namespace kestrin::bot
