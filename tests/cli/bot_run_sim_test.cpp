// `kestrinctl bot run` answering chats on a private kestrin-sim that echoes
// every send back, as real servers do: each case lists exactly what went out.
#include <gtest/gtest.h>

#include <fstream>

#include "bot_run_rig.h"
#include "data/encoding.h"

namespace kestrin::bot::testing {
namespace {

// The exhausted-key test names this same key to the simulator, so both sides have to use the
// constant.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
// Holds a line break on purpose: the reply must arrive as one text with the break inside.
constexpr const char* kMenu = "欢迎光临\n发送 买+商品";

// One friend, one group that SetUp lists for guidance and one that it does not. The askers in the
// friend request tests are not contacts.
nlohmann::json Contacts() {
    return nlohmann::json::parse(R"([
        {"UserName": "@friend1", "NickName": "阿强"},
        {"IsGroup": true, "UserName": "@@guide1", "NickName": "导购群"},
        {"IsGroup": true, "UserName": "@@other1", "NickName": "别的群"}
    ])");
}

// Writes the text as GB18030. Binary mode keeps the CRLFs as given, and the temporary stream
// closes at the end of the statement, so the file is complete before the next message goes in.
// Text that cannot be converted leaves an empty file.
void WriteWxConfig(const std::filesystem::path& file, const std::string& utf8) {
    std::ofstream(file, std::ios::binary) << Utf8ToGb18030(utf8).value_or("");
}

// Turns the sends into one string, so that a single comparison checks kind, recipient, content,
// number and order, and a failure shows them all.
std::string Describe(const std::vector<WireSend>& sends) {
    std::string text;
    for (const WireSend& send : sends) text += send.kind + ">" + send.to + ":" + send.content + "\n";
    return text;
}

class BotRunSimTest : public ::testing::Test {
protected:
    // The contacts have to be in the simulator before the bot starts and loads them. Echoing stays
    // on for every test, so each reply also comes back to the bot as a message.
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", Contacts()}, {"echoSends", true}}).Ok());
        ASSERT_TRUE(rig.Start({"--set", "friendGuideCheck=1", "--set", "enableTuringCheck=1", "--set",
                               std::string("turingKeyEdit=") + kKey, "--set", std::string("menuTextEdit=") + kMenu,
                               "--guide-group", "导购群"}))
                << rig.Output();
    }

    // Injects one message and returns every send it caused.
    std::string Exchange(const nlohmann::json& message, std::size_t expected) {
        const std::size_t mark = rig.Mark();
        const std::string problem = rig.Inject(message);
        // The problem text takes the place of the sends, so the caller's comparison fails and
        // prints the reason.
        if (!problem.empty()) return problem;
        return Describe(rig.WaitSends(mark, expected));
    }

    BotRunRig rig;
};

struct WireCase {
    const char* name;
    nlohmann::json message;
    std::string sends;  // one "kind>to:content" line per request, in order
};

TEST_F(BotRunSimTest, RepliesOnTheWire) {
    const std::string menu = std::string("text>@friend1:") + kMenu + "\n";
    // All cases run in turn against one bot, so a reply that comes too late would show up in the
    // next case. Those with empty sends check silence; the menu word in a picture or in an
    // unlisted group must not set off a reply.
    const std::vector<WireCase> cases = {
            {"menu from a friend", {{"from", "@friend1"}, {"content", "菜单"}}, menu},
            {"help", {{"from", "@friend1"}, {"content", "求帮助"}}, menu},
            {"menu in a guide group",
             {{"from", "@@guide1"}, {"sender", "@m1"}, {"content", "菜单"}},
             std::string("text>@@guide1:") + kMenu + "\n"},
            {"a group not listed for guidance", {{"from", "@@other1"}, {"sender", "@m1"}, {"content", "菜单"}}, ""},
            {"Turing 10004", {{"from", "@friend1"}, {"content", "你好"}}, "text>@friend1:你好呀\n"},
            {"Turing 10008",
             {{"from", "@friend1"}, {"content", "明天天气"}},
             "text>@friend1:北京今天晴，气温18到27度\n"},
            {"Turing 10018: text, then the link",
             {{"from", "@friend1"}, {"content", "发个链接"}},
             "text>@friend1:亲，已帮你找到\nhttp://m.kestrin.localhost/x\n"},
            {"Turing in a guide group, on the text after the sender",
             {{"from", "@@guide1"}, {"sender", "@m1"}, {"content", "你好"}},
             "text>@@guide1:你好呀\n"},
            {"emoji", {{"from", "@friend1"}, {"content", "😀菜单😀"}}, menu},
            {"a 1 MB text", {{"from", "@friend1"}, {"content", std::string(1 << 20, 'x') + "菜单"}}, menu},
            {"a picture gets nothing", {{"from", "@friend1"}, {"type", 3}, {"content", "菜单"}}, ""},
            {"a friend request while acceptance is off", {{"from", "@asker1"}, {"type", 37}}, ""},
    };
    for (const WireCase& c : cases) {
        std::size_t expected = 0;  // requests, not lines: a text may hold line breaks
        // Counts the kind tags. The menu reply spans two lines but holds "text>" once, so one
        // request is expected; counting line breaks would give two and wait for a send that never
        // comes.
        for (const char* kind : {"text>", "image>", "verify>"})
            for (std::size_t at = c.sends.find(kind); at != std::string::npos; at = c.sends.find(kind, at + 1))
                ++expected;
        EXPECT_EQ(Exchange(c.message, expected), c.sends) << c.name;
    }
    // Still answering after all of the above.
    EXPECT_EQ(Exchange({{"from", "@friend1"}, {"content", "菜单"}}, 1), menu);
}

TEST_F(BotRunSimTest, AnExhaustedTuringKeyGivesAnEmptyText) {
    // Changed while the bot is running, since SetUp has already started it.
    ASSERT_TRUE(rig.Sim().Control("config", {{"turing", {{"exhaustedKeys", {kKey}}}}}).Ok());
    // One text with no content is still sent, which differs from sending nothing: that would give
    // "".
    EXPECT_EQ(Exchange({{"from", "@friend1"}, {"content", "你好"}}, 1), "text>@friend1:\n");
}

TEST_F(BotRunSimTest, FriendAcceptanceFollowsWxconfigAsTheFileIsNow) {
    // The bot is not restarted between the three steps, so each result shows that the file is read
    // afresh.
    WriteWxConfig(rig.DataDir() / "wxconfig.pz",
                  "[自动同意好友]\r\n是否=1\r\n[同意好友发信息]\r\n是否=1\r\n回复=你好/hhf欢迎\r\n");
    // The "/hhf" in the file arrives as a line break, and the acceptance goes out before the
    // greeting.
    EXPECT_EQ(Exchange({{"from", "@asker1"}, {"type", 37}}, 2), "verify>@asker1:\ntext>@asker1:你好\n欢迎\n");
    // Replaces the whole file. Without the greeting section the request is accepted but no text
    // follows.
    WriteWxConfig(rig.DataDir() / "wxconfig.pz", "[自动同意好友]\r\n是否=1\r\n");
    EXPECT_EQ(Exchange({{"from", "@asker2"}, {"type", 37}}, 1), "verify>@asker2:\n");
    std::filesystem::remove(rig.DataDir() / "wxconfig.pz");
    // With the file gone, acceptance is off again.
    EXPECT_EQ(Exchange({{"from", "@asker3"}, {"type", 37}}, 0), "");
}

TEST_F(BotRunSimTest, TheAccountWritingFromItsPhoneIsAnsweredButItsOwnRepliesAreNot) {
    // The reply goes to the account itself and comes back as an echo; with
    // Turing on, answering it would start an endless exchange.
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "self"}, {"content", "你好"}}), "");
    // The settle time is 2 s instead of the default 400 ms, to give a reply to the echo time to
    // appear as a second send.
    const std::vector<WireSend> sends = rig.WaitSends(mark, 1, std::chrono::seconds(15), std::chrono::seconds(2));
    ASSERT_EQ(sends.size(), 1u) << Describe(sends);
    EXPECT_EQ(sends[0].content, "你好呀");
    // The account's name is checked by form only: one "@" stands for a person, two for a group.
    EXPECT_EQ(sends[0].to.rfind("@", 0), 0u);
    EXPECT_NE(sends[0].to.rfind("@@", 0), 0u);
}

}  // namespace
}  // namespace kestrin::bot::testing

namespace kestrin::bot::testing {
namespace {

// `bot try` prints what the dispatcher would send and sends nothing.
TEST(BotTry, PrintsTheRepliesWithoutSending) {
    // Start is not called, so no bot is running and any send in the journal would come from the
    // command itself.
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    struct Case {
        std::vector<std::string> args;
        std::vector<nlohmann::json> lines;
    };
    // The first two rows leave out a setting and expect the reason for silence. The two-line menu
    // is printed with CRLF, unlike on the wire. In the last row "--" ends the options, so that
    // "--你好" is taken as the message; with Turing off the group gets an empty text. Without
    // --from, the recipient is a fixed name for a friend or, with --group, for a group.
    const std::vector<Case> cases = {
            // Nothing would answer: one line says why.
            {{"--set", "menuTextEdit=M1", "菜单"},
             {{{"event", "no-reply"},
               {"reason", "friend-guide-off"},
               {"detail", "friendGuideCheck is off: messages from friends get no reply"}}}},
            {{"--from", "@@elsewhere", "--set", "menuTextEdit=M1", "菜单"},
             {{{"event", "no-reply"},
               {"reason", "not-a-guide-group"},
               {"detail", "@@elsewhere is in no row of guideGroupList"}}}},
            {{"--set", "friendGuideCheck=1", "--set", "menuTextEdit=M1\nM2", "菜单"},
             {{{"event", "text"}, {"to", "@kestrin-try-friend"}, {"text", "M1\r\nM2"}}}},
            {{"--set", "friendGuideCheck=1", "--set", std::string("turingKeyEdit=") + kKey, "--from", "@someone",
              "你好"},
             {{{"event", "text"}, {"to", "@someone"}, {"text", "你好呀"}}}},
            {{"--group", "导购群", "--set", "enableTuringCheck=0", "--", "--你好"},
             {{{"event", "text"}, {"to", "@@kestrin-try-group"}, {"text", ""}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"bot", "try"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<nlohmann::json> lines;
        const std::size_t mark = rig.Mark();
        EXPECT_EQ(rig.RunToEnd(args, &lines), 0) << c.args.back();
        EXPECT_EQ(lines, c.lines) << c.args.back();
        // The command has already ended, so a single look at the journal is enough and both waits
        // are 0.
        EXPECT_TRUE(rig.WaitSends(mark, 0, std::chrono::milliseconds(0), std::chrono::milliseconds(0)).empty());
    }
}

}  // namespace
}  // namespace kestrin::bot::testing
