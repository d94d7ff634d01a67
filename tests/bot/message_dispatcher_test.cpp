#include "bot/message_dispatcher.h"

#include <gtest/gtest.h>

#include "dispatcher_fakes.h"

namespace kestrin::bot {
namespace {

using testing::CallLog;
using testing::FakeFeatures;
using testing::FakeSender;
using Lines = std::vector<std::string>;

// A leading "@@" marks a group and a single "@" a private chat; the dispatcher chooses its path by
// the sender's name.
constexpr const char* kGroup = "@@g1";
constexpr const char* kFriend = "@f1";

class DispatcherTest : public ::testing::Test {
protected:
    // The dispatcher already exists when this body runs, so these settings reach it through the
    // shared objects. The combo gives 代理A the number 7, which the order query turns into "1001_7";
    // the group row ties kGroup to the same position by name.
    DispatcherTest() {
        window.menuTextEdit.SetText("MENU");
        window.enableTuringCheck.SetChecked(false);
        window.friendGuideCheck.SetChecked(true);
        window.pidCombo.SetItems({{"默认位", 5}, {"代理A", 7}});
        window.guideGroupList.AddRow({"群一", kGroup, "代理A"});
        words.Replace({"买", "我要", "我想要"});
    }

    void Handle(std::string from, std::string content, std::string type = "1", std::string ticket = {}) {
        wechat::WxMessage message;
        message.fromUserName = std::move(from);
        message.content = std::move(content);
        message.msgType = std::move(type);
        message.recommendTicket = std::move(ticket);
        dispatcher.HandleIncomingMessage(message);
    }
    // Group text carries the speaker and the marker ":<br/>" in front of what was said, and the
    // dispatcher has to cut that off.
    static std::string InGroup(const std::string& text) { return "@member:<br/>" + text; }

    state::WindowState window;
    state::WordList words;
    BotConfig config;
    CallLog log;
    FakeFeatures features{log};
    FakeSender sender{log};
    Lines problems;  // what the dispatcher logged
    MessageDispatcher dispatcher{window,
                                 words,
                                 DispatcherInputs{[this] { return config; }, [] { return std::string("1001"); }},
                                 BotFeatures{features, features, features, features},
                                 sender,
                                 &sender,
                                 sender,
                                 [this](const std::string& problem) { problems.push_back(problem); }};
};

struct CommandCase {
    const char* name;
    const char* text;
    Lines calls;
};

// What a friend's text sets off, in order, with the last reply going back.
TEST_F(DispatcherTest, PrivateCommands) {
    // The word list is tried in its own order, not by position in the text: 我想要买手机 holds 买, the
    // first word, and removing it leaves 我想要手机. An unknown position or missing brackets gives an
    // empty reply without any order query, while a goodsId without digits still asks for goods
    // with an empty id.
    const std::vector<CommandCase> cases = {
            {"menu", "菜单", {"text>@f1:MENU"}},
            {"help", "帮助一下", {"text>@f1:MENU"}},
            {"purchase word after menu wins",
             "我要菜单",
             {"keyword(菜单,)", "image>@f1:bytes of http://pic/k", "text>@f1:found 菜单"}},
            {"first listed word that the text holds",
             "我想要买手机",
             {"keyword(我想要手机,)", "image>@f1:bytes of http://pic/k", "text>@f1:found 我想要手机"}},
            {"goodsId link",
             "https://x/y?GoodsID=778&goodsId=9",
             {"goods(778,)", "image>@f1:bytes of http://pic/778", "text>@f1:goods 778@"}},
            {"goodsId without digits", "goodsId=abc", {"goods(,)", "image>@f1:bytes of http://pic/", "text>@f1:goods @"}},
            {"self-service query, spaces dropped", "自助查询 [代理A]", {"orders(1001_7)", "text>@f1:orders of 1001_7"}},
            {"self-service query of an unknown position", "自助查询[代理B]", {"text>@f1:"}},
            {"self-service without brackets", "自助查询代理A", {"text>@f1:"}},
            {"rebate with spaces and plus", "红包 + 12345", {"claim(12345)", "text>@f1:claimed 12345"}},
            {"rebate plain", "红包12345", {"claim(12345)", "text>@f1:claimed 12345"}},
            {"rebate plus", "红包+12345", {"claim(12345)", "text>@f1:claimed 12345"}},
            {"rebate must begin the text", "我的红包12345", {"text>@f1:"}},
            {"password query sees no spaces", "查询密码 AB 12", {"query(查询密码AB12)", "text>@f1:queried"}},
            {"password release", "发放密码AB12", {"release(发放密码AB12)", "text>@f1:released"}},
            {"nothing matches: empty reply still sent", "你好", {"text>@f1:"}},
            {"emoji and broken bytes", "\xF0\x9F\x98\x80\xFF\xFE菜单", {"text>@f1:MENU"}},
    };
    for (const CommandCase& c : cases) {
        // All rows share one fixture, so the log is emptied to keep a row's calls apart from those
        // before it.
        log.Clear();
        Handle(kFriend, c.text);
        EXPECT_EQ(log.Lines(), c.calls) << c.name;
    }
}

// The empty word is found in any non-empty text and removes nothing, so 手机壳, which lacks 买, is
// searched whole. An empty text is not a purchase and gets the usual empty reply.
TEST_F(DispatcherTest, EmptyPurchaseWordTakesAnyNonEmptyTextWhole) {
    words.Replace({"买", "", "我要"});
    Handle(kFriend, "手机壳");
    Handle(kFriend, "");
    EXPECT_EQ(log.Lines(), (Lines{"keyword(手机壳,)", "image>@f1:bytes of http://pic/k", "text>@f1:found 手机壳",
                                  "text>@f1:"}));
}

// The second message leaves no turing line: a text answered by a command does not go to the chat
// robot.
TEST_F(DispatcherTest, TuringAnswersOnlyWhatNoCommandAnswered) {
    window.enableTuringCheck.SetChecked(true);
    Handle(kFriend, "今天天气");
    Handle(kFriend, "菜单");
    EXPECT_EQ(log.Lines(), (Lines{"turing(今天天气)", "text>@f1:chat", "text>@f1:MENU"}));
}

TEST_F(DispatcherTest, FriendsGetNothingWithoutFriendGuideButGoodsLinksAlwaysAnswer) {
    window.friendGuideCheck.SetChecked(false);
    Handle(kFriend, "菜单");
    // Kind "49" with a goods link is answered although the friend switch is off; the digits end at
    // "&", giving 42.
    Handle(kFriend, "看看 goods_id=42&x", "49");
    EXPECT_EQ(log.Lines(), (Lines{"goods(42,)", "image>@f1:bytes of http://pic/42", "text>@f1:goods 42@"}));
}

TEST_F(DispatcherTest, GoodsLinkUsesTheGroupsPositionElseTheChosenOne) {
    Handle(kGroup, InGroup("goods_id=123456"));
    Handle("@@other", InGroup("GOODS_ID=77 goods_id=88"));  // the first, whatever its case
    // The fake now answers nothing for 代理A, so the dispatcher asks a second time without a
    // position. Goods 5 is therefore looked up twice, but only one picture and one reply go out.
    features.emptyGoodsReplyFor = "代理A";
    Handle(kGroup, InGroup("goods_id=5"));
    EXPECT_EQ(log.Lines(), (Lines{"goods(123456,代理A)", "image>@@g1:bytes of http://pic/123456",
                                  "text>@@g1:goods 123456@代理A", "goods(77,)", "image>@@other:bytes of http://pic/77",
                                  "text>@@other:goods 77@", "goods(5,代理A)", "goods(5,)",
                                  "image>@@g1:bytes of http://pic/5", "text>@@g1:goods 5@"}));
}

TEST_F(DispatcherTest, GroupTextIsCutAtTheLastMarkerAndHasNoSelfServiceQuery) {
    Handle(kGroup, InGroup("红包 99"));
    // In a group this matches no command and gets the empty reply, while the unlisted group below
    // gets no reply at all.
    Handle(kGroup, InGroup("自助查询[代理A]"));
    Handle("@@unlisted", InGroup("菜单"));
    EXPECT_EQ(log.Lines(), (Lines{"claim(99)", "text>@@g1:claimed 99", "text>@@g1:"}));
}

TEST_F(DispatcherTest, GroupListedTwiceIsAnsweredTwiceOnTheCutText) {
    window.guideGroupList.AddRow({"群一again", kGroup, "默认"});
    Handle(kGroup, InGroup("菜单"));
    // Only what follows the last of the three markers counts, so the purchase word 买 in the middle
    // is not seen and the menu is the answer.
    Handle(kGroup, "@a:<br/>@b:<br/>买 x:<br/>菜单");
    EXPECT_EQ(log.Lines(), (Lines{"text>@@g1:MENU", "text>@@g1:",
                                  // first cut: "菜单"; the second cut of that finds no marker
                                  "text>@@g1:MENU", "text>@@g1:"}));
}

TEST_F(DispatcherTest, OwnMessageFromAnotherDeviceIsAPrivateChat) {
    Handle("@me", "菜单");
    EXPECT_EQ(log.Lines(), Lines{"text>@me:MENU"});
}

TEST_F(DispatcherTest, OtherKindsGetNoReply) {
    // Discovery is switched on so that the empty group list at the end shows that a group message
    // of another kind adds no row either.
    window.groupsFromMessagesCheck.SetChecked(true);
    Handle(kFriend, "菜单", "3");
    Handle(kGroup, InGroup("菜单"), "10000");
    Handle(kFriend, "card", "42");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(window.wechatGroupList.Count(), 0u);
}

TEST_F(DispatcherTest, FriendRequests) {
    // Four requests give only three verify lines, because this one is ignored. A greeting needs
    // both switches on and a verification that succeeded.
    Handle("@asker", "", "37", "v2_t");  // acceptance off
    config.autoAcceptFriends = true;
    Handle("@asker", "", "37", "v2_t");  // accepted, no greeting
    config.greetNewFriends = true;
    config.newFriendGreeting = "你好\r\n欢迎";
    Handle("@asker", "", "37", "v2_t");
    sender.verifySucceeds = false;
    Handle("@asker", "", "37", "v2_u");  // failed: no greeting
    EXPECT_EQ(log.Lines(), (Lines{"verify(@asker,v2_t)", "verify(@asker,v2_t)", "text>@asker:你好\r\n欢迎",
                                  "verify(@asker,v2_u)"}));
}

// A transport without friend requests (an owner channel, say) leaves one
// alone, greeting and all, while it still answers texts.
TEST_F(DispatcherTest, ATransportWithoutFriendRequestsLeavesThemAlone) {
    MessageDispatcher withoutRequests{window,
                                      words,
                                      DispatcherInputs{[this] { return config; }, [] { return std::string("1001"); }},
                                      BotFeatures{features, features, features, features},
                                      sender,
                                      nullptr,
                                      sender};
    config.autoAcceptFriends = true;
    config.greetNewFriends = true;
    config.newFriendGreeting = "欢迎";
    wechat::WxMessage request;
    request.fromUserName = "@asker";
    request.msgType = "37";
    request.recommendTicket = "v2_t";
    withoutRequests.HandleIncomingMessage(request);
    wechat::WxMessage text;
    text.fromUserName = kFriend;
    text.msgType = "1";
    text.content = "菜单";
    withoutRequests.HandleIncomingMessage(text);
    EXPECT_EQ(log.Lines(), Lines{"text>@f1:MENU"});
}

TEST_F(DispatcherTest, FailedSendsDownloadsAndVerificationsAreLoggedWithTheirReason) {
    sender.downloadOutcome = Outcome::Failure(FailureKind::Transport, "status 502");
    sender.sendOutcome = Outcome::Failure(FailureKind::TooFrequent, "ret 1205");
    Handle(kFriend, "我要菜单");
    // The picture that could not be fetched still goes out, empty, and the reply follows.
    EXPECT_EQ(log.Lines(), (Lines{"keyword(菜单,)", "image>@f1:", "text>@f1:found 菜单"}));
    // One message can log several problems, in the order the steps failed: download, picture,
    // reply. Each line joins the step, the kind of failure and its detail.
    EXPECT_EQ(problems, (Lines{"图片下载失败：http://pic/k：transport: status 502",
                               "图片发送失败：too frequent: ret 1205", "回复发送失败：too frequent: ret 1205"}));

    problems.clear();
    config.autoAcceptFriends = true;
    sender.verifySucceeds = false;
    Handle("@asker", "", "37", "v2_t");
    EXPECT_EQ(problems, Lines{"好友验证失败：refused: verify refused"});

    // A send cut off by the session's end is no fault of its own.
    problems.clear();
    sender.downloadOutcome = {};
    sender.sendOutcome = Outcome::Failure(FailureKind::Stopped, "");
    Handle(kFriend, "菜单");
    EXPECT_TRUE(problems.empty());
}

// A new row takes the next number, the message text without its speaker as name, the sender's id
// and the default position. The id decides whether a group is known, so "again" neither adds a row
// nor renames "hello". An id with a third "@" is not taken as a group.
TEST_F(DispatcherTest, GroupDiscoveryAddsAnUnknownGroupOnce) {
    window.wechatGroupList.AddRow({"1", "已知", "@@known", "默认"});
    Handle("@@new", InGroup("hello"));  // discovery off
    window.groupsFromMessagesCheck.SetChecked(true);
    Handle("@@new", InGroup("hello"));
    Handle("@@new", InGroup("again"));
    Handle("@@known", InGroup("x"));
    Handle("@@x@y", InGroup("three at signs"));
    const auto rows = window.wechatGroupList.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].columns, (std::vector<std::string>{"2", "hello", "@@new", "默认"}));
}

TEST(GoodsIdAfter, FirstKeyFollowedByDigits) {
    // A key without digits is passed over and the search goes on; the number then ends at the
    // first other character, so "12a" gives 12. The result stays text, which keeps the leading
    // zeros of 0045.
    EXPECT_EQ(GoodsIdAfter("goods_id=&goods_id=12a", "goods_id="), "12");
    EXPECT_EQ(GoodsIdAfter("Goods_Id=0045", "goods_id="), "0045");
    EXPECT_EQ(GoodsIdAfter("goods_id", "goods_id="), "");
    // A long run of near-matches stays linear.
    std::string hostile;
    // This makes 900,000 characters of keys without digits; only the last key, followed by the 7,
    // counts.
    for (int i = 0; i < 100000; ++i) hostile += "goods_id=";
    EXPECT_EQ(GoodsIdAfter(hostile + "7", "goods_id="), "7");
}

}  // namespace
}  // namespace kestrin::bot
