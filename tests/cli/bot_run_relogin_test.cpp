// `kestrinctl bot run --relogin` over dropped sessions, against kestrin-sim:
// each drop is logged into again on the phone and chats are answered after it;
// a refused re-login ends the run with exit 1; an account whose every login
// the server ends within seconds is logged in a bounded number of times only.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/wait_for.h"
#include "bot_run_rig.h"

namespace kestrin::bot::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMenu = "欢迎光临\n发送 买+商品";

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

using kestrin::testing::WaitFor;

// The simulator ends every live session just before it serves the next
// webwxsendmsg: that send meets the drop. The control's HTTP status.
int LoseTheSessionAtTheNextSend(BotRunRig& rig) {
    return rig.Sim()
            .Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsendmsg"}, {"action", "lose-session"}})
            .status;
}

// The user name of nickName in the simulator's current login.
std::string SimUserName(BotRunRig& rig, const std::string& nickName) {
    const auto contacts =
            nlohmann::json::parse(rig.Sim().Control("contacts", nlohmann::json::object()).body, nullptr, false);
    for (const auto& contact : contacts.value("contacts", nlohmann::json::array()))
        if (contact.value("NickName", "") == nickName) return contact.value("UserName", "");
    return {};
}

class BotRunRelogin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        // These tests write as "@friend1" after every login, so the friend keeps
        // that name across logins: with new names per login it would be a stale
        // name that no message of the real service comes from, and the replies
        // to it would go to the friend's new name (the held-reply test below
        // covers that).
        ASSERT_TRUE(rig.Sim()
                            .Control("config", {{"contacts", {{{"UserName", "@friend1"}, {"NickName", "阿强"}}}},
                                                {"userNamesPerLogin", false}})
                            .Ok());
        // These drops come seconds after each login, as a kicked account's
        // do; here they are the test's own, so re-login never stops.
        std::ofstream(rig.Sim().ConfigFile(), std::ios::app) << "WeChatKickedLogins=0\n";
        ASSERT_TRUE(rig.Start(Args())) << rig.Output();
    }
    static std::vector<std::string> Args() {
        return {"--relogin", "--relogin-timeout", "30", "--set", "friendGuideCheck=1", "--set",
                std::string("menuTextEdit=") + kMenu};
    }
    int Monitoring() const { return Count(rig.Output(), "\"——启动监控成功\""); }

    BotRunRig rig;
};

TEST_F(BotRunRelogin, ThreeDropsInARowEachAnsweredAfter) {
    for (int drop = 0; drop <= 3; ++drop) {
        ASSERT_TRUE(WaitFor([&] { return Monitoring() == drop + 1; })) << drop << "\n" << rig.Output();
        const std::size_t mark = rig.Mark();
        ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
        const std::vector<WireSend> sends = rig.WaitSends(mark, 1);
        ASSERT_EQ(sends.size(), 1u) << drop;
        EXPECT_EQ(sends[0].to, "@friend1") << drop;
        EXPECT_EQ(sends[0].content, kMenu) << drop;
        if (drop < 3) {
            ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
        }
    }
    const std::string out = rig.Output();
    EXPECT_EQ(Count(out, "\"——微信已经掉线，请重新登陆！！\""), 3);
    EXPECT_EQ(Count(out, "\"——正在重新登录微信\""), 3);
    EXPECT_EQ(Count(out, "\"——登录方式：手机确认\""), 3) << "each re-login was confirmed on the phone";
    EXPECT_EQ(Count(out, "\"——登录方式：扫描二维码\""), 1) << "the first login only";
    EXPECT_EQ(Count(out, "\"event\":\"qr\""), 1) << "a phone confirmation draws no QR code:\n" << out;
    EXPECT_EQ(Count(out, "回复发送失败"), 0) << "the server took every reply:\n" << out;
    EXPECT_EQ(rig.Stop(), 0) << "the run went on; SIGTERM ends it";
}

TEST_F(BotRunRelogin, ANewRunOnADeadSessionIsConfirmedOnThePhoneWithoutAQrCode) {
    EXPECT_EQ(rig.Stop(), 0);
    ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
    ASSERT_TRUE(rig.Start(Args())) << rig.Output();
    const std::string out = rig.Output();
    EXPECT_EQ(Count(out, "\"——登录方式：手机确认\""), 1) << out;
    EXPECT_EQ(Count(out, "\"event\":\"qr\""), 0) << "the phone's uuid is no QR code:\n" << out;
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    EXPECT_EQ(rig.WaitSends(mark, 1).size(), 1u);
}

TEST_F(BotRunRelogin, ARefusedReloginEndsTheRunWithExitOne) {
    ASSERT_EQ(rig.Sim().Control("block-login").status, 200);
    ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return rig.Output().find("\"——重新登录微信未成功\"") != std::string::npos; }))
            << rig.Output();
    EXPECT_EQ(rig.Stop(), 1);
    const std::string out = rig.Output();
    EXPECT_EQ(Count(out, "\"——启动监控成功\""), 1);
    EXPECT_NE(out.find("为了你的帐号安全"), std::string::npos) << "the server's own words:\n" << out;
}

TEST_F(BotRunRelogin, AReplyHeldOverADropWhoseReloginIsRefusedIsLoggedWithWhy) {
    ASSERT_EQ(rig.Sim().Control("block-login").status, 200);
    ASSERT_EQ(LoseTheSessionAtTheNextSend(rig), 200);
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    ASSERT_TRUE(WaitFor([&] { return rig.Output().find("\"——重新登录微信未成功\"") != std::string::npos; }))
            << rig.Output();
    // The reply waited for the re-login; once that is refused it fails with the loss.
    ASSERT_TRUE(WaitFor([&] {
        const std::string out = rig.Output();
        return out.find("回复发送失败：session lost") != std::string::npos ||
               out.find("回复被中断（@friend1）：重新登录微信未成功") != std::string::npos;
    })) << rig.Output();
    EXPECT_EQ(rig.Stop(), 1);
}

int Requests(kestrin::testing::SimProcess& sim, const std::string& path) {
    int count = 0;
    for (const nlohmann::json& entry : sim.Journal())
        count += entry.value("path", "").find(path) != std::string::npos;
    return count;
}

// Every login is ended by the server two seconds after its tickets, as
// WeChat did to bot logins from January 2025: the default bound (three such
// sessions in a row) stops the re-login, says so once, and exits 3.
// The kick as the simulator's older drop gives it (1101), and as the reports
// of 2025 show it: every synccheck of the login answering 1102 at once.
TEST(BotRunKicked, EveryLoginKickedWithinSecondsStopsAfterTheBound) {
    for (const char* retcode : {"1101", "1102"}) {
        SCOPED_TRACE(retcode);
        BotRunRig rig;
        ASSERT_EQ(rig.Problem(), "");
        ASSERT_TRUE(rig.Sim().Control("config", {{"sessionLifetimeSeconds", 2}, {"kickRetcode", retcode}}).Ok());
        std::vector<nlohmann::json> lines;
        std::string errors;
        const int code = rig.RunToEnd({"bot", "run", "--relogin", "--relogin-timeout", "30"}, &lines, {}, &errors);
        std::string out;
        for (const nlohmann::json& line : lines) out += line.dump() + "\n";
        EXPECT_EQ(code, 3) << out << errors;
        EXPECT_NE(errors.find("re-login stopped"), std::string::npos) << errors;

        EXPECT_EQ(Count(out, "\"——启动监控成功\""), 3) << out;
        EXPECT_EQ(Count(out, "\"——正在重新登录微信\""), 2) << out;
        EXPECT_EQ(Count(out, "\"——微信已经掉线，请重新登陆！！\""), 3) << out;
        int kickedLines = 0;
        for (const nlohmann::json& line : lines)
            kickedLines += line.value("event", "") == "log" &&
                           line.value("message", "").find("已停止自动重新登录") != std::string::npos;
        EXPECT_EQ(kickedLines, 1) << out;

        // One message box, in Chinese, saying why (the others are each login's
        // position list asking for an authorization).
        std::vector<std::string> boxes;
        for (const nlohmann::json& line : lines)
            if (line.value("event", "") == "message" && line.value("text", "") != "请先获取授权")
                boxes.push_back(line.value("text", ""));
        ASSERT_EQ(boxes.size(), 1u) << out;
        EXPECT_NE(boxes[0].find("拒绝网页/机器人登录"), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find("封号"), std::string::npos) << boxes[0];

        // Three logins reached the server (one by QR code, two on the phone), and no fourth.
        EXPECT_EQ(Requests(rig.Sim(), "/webwxnewloginpage"), 3);
        EXPECT_EQ(Count(out, "\"event\":\"qr\""), 1) << out;
    }
}

// A healthy account: a drop after the session has lasted ("soon" shortened
// to 3 s here) is no kick, and it starts the count afresh, so quick drops on
// either side of it do not add up to the bound of two.
TEST(BotRunKicked, ADropAfterALongSessionIsLoggedInAgain) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    ASSERT_TRUE(rig.Sim()
                        .Control("config", {{"contacts", {{{"UserName", "@friend1"}, {"NickName", "阿强"}}}}})
                        .Ok());
    std::ofstream(rig.Sim().ConfigFile(), std::ios::app) << "WeChatKickedLogins=2\nWeChatKickedWithinSeconds=3\n";
    ASSERT_TRUE(rig.Start({"--relogin", "--relogin-timeout", "30", "--set", "friendGuideCheck=1", "--set",
                           std::string("menuTextEdit=") + kMenu}))
            << rig.Output();
    const auto monitoring = [&] { return Count(rig.Output(), "\"——启动监控成功\""); };
    // A quick drop (one short session), a long session, a quick drop again.
    const std::vector<std::chrono::milliseconds> lasts = {0ms, 3500ms, 0ms};
    for (std::size_t drop = 0; drop < lasts.size(); ++drop) {
        std::this_thread::sleep_for(lasts[drop]);
        ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
        ASSERT_TRUE(WaitFor([&] { return monitoring() == static_cast<int>(drop) + 2; })) << drop << "\n"
                                                                                         << rig.Output();
    }
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    const std::vector<WireSend> sends = rig.WaitSends(mark, 1);
    ASSERT_EQ(sends.size(), 1u) << rig.Output();
    EXPECT_EQ(sends[0].content, kMenu);
    EXPECT_EQ(rig.Output().find("已停止自动重新登录"), std::string::npos) << rig.Output();
    EXPECT_EQ(rig.Stop(), 0);
}

// Every login gives the groups new user names: the guide group list follows
// its group, so the bot keeps answering there after each re-login.
TEST(BotRunReloginNames, AGuideGroupIsAnsweredUnderEachLoginsName) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    ASSERT_TRUE(rig.Sim()
                        .Control("config", {{"contacts", {{{"IsGroup", true}, {"NickName", "导购群"}}}},
                                            {"userNamesPerLogin", true}})
                        .Ok());
    ASSERT_TRUE(rig.Start({"--relogin", "--guide-group", "导购群", "--set", std::string("menuTextEdit=") + kMenu}))
            << rig.Output();
    std::vector<std::string> names;
    for (int drop = 0; drop <= 2; ++drop) {
        ASSERT_TRUE(WaitFor([&] { return Count(rig.Output(), "\"——启动监控成功\"") == drop + 1; })) << rig.Output();
        const std::size_t mark = rig.Mark();
        ASSERT_EQ(rig.Inject({{"from", "导购群"}, {"content", "菜单"}}), "");
        const std::vector<WireSend> sends = rig.WaitSends(mark, 1);
        ASSERT_EQ(sends.size(), 1u) << drop << "\n" << rig.Output();
        EXPECT_EQ(sends[0].content, kMenu);
        EXPECT_EQ(sends[0].to.rfind("@@", 0), 0u);
        names.push_back(sends[0].to);
        if (drop < 2) {
            ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
        }
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_EQ(names[0], rig.UserNameOf("导购群")) << "the first login's name";
    EXPECT_EQ(rig.Stop(), 0);
}

// A reply whose send meets the drop waits for the re-login and is delivered
// once after it, to the chat's name of the new login: a guide group's, and a
// friend's (whom the new login knows by the same nickname).
struct HeldReplyCase {
    const char* label;
    nlohmann::json contact;
    std::vector<std::string> args;
};

void PrintTo(const HeldReplyCase& c, std::ostream* os) { *os << c.label; }

class BotRunReloginHeldReply : public ::testing::TestWithParam<HeldReplyCase> {};

TEST_P(BotRunReloginHeldReply, AReplyThatMeetsTheDropIsDeliveredOnceAfterThePhoneRelogin) {
    const HeldReplyCase& param = GetParam();
    const std::string nickName = param.contact.value("NickName", "");
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", {param.contact}}, {"userNamesPerLogin", true}}).Ok());
    std::vector<std::string> args = {"--relogin", "--set", std::string("menuTextEdit=") + kMenu};
    args.insert(args.end(), param.args.begin(), param.args.end());
    ASSERT_TRUE(rig.Start(args)) << rig.Output();
    const std::string firstName = SimUserName(rig, nickName);
    ASSERT_FALSE(firstName.empty());
    ASSERT_EQ(LoseTheSessionAtTheNextSend(rig), 200);
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", nickName}, {"content", "菜单"}}), "");
    const std::vector<WireSend> sends = rig.WaitSends(mark, 2, 60s, 1s);
    ASSERT_EQ(sends.size(), 2u) << rig.Output();
    // The first try met the drop; the second, after the phone's confirmation, reached the chat.
    EXPECT_EQ(sends[0].to, firstName);
    EXPECT_EQ(sends[1].content, kMenu);
    EXPECT_NE(sends[1].to, firstName);
    EXPECT_EQ(sends[1].to, SimUserName(rig, nickName)) << "the new login's name";
    const std::string out = rig.Output();
    EXPECT_EQ(Count(out, "\"——启动监控成功\""), 2) << out;
    EXPECT_EQ(Count(out, "回复发送失败"), 0) << out;
    EXPECT_EQ(Count(out, "回复被中断"), 0) << out;
    EXPECT_EQ(rig.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
        Chats, BotRunReloginHeldReply,
        ::testing::Values(HeldReplyCase{"GuideGroup", {{"IsGroup", true}, {"NickName", "导购群"}}, {"--guide-group", "导购群"}},
                          HeldReplyCase{"Friend", {{"NickName", "阿强"}}, {"--set", "friendGuideCheck=1"}}),
        [](const ::testing::TestParamInfo<HeldReplyCase>& info) { return std::string(info.param.label); });

// Without re-login the reply that meets the drop fails with the server's reason, in a line of its own.
TEST(BotRunDropWithoutRelogin, AReplyThatMeetsTheDropIsLoggedWithItsReason) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", {{{"UserName", "@friend1"}, {"NickName", "阿强"}}}}}).Ok());
    ASSERT_TRUE(rig.Start({"--set", "friendGuideCheck=1", "--set", std::string("menuTextEdit=") + kMenu}))
            << rig.Output();
    ASSERT_EQ(LoseTheSessionAtTheNextSend(rig), 200);
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    ASSERT_TRUE(WaitFor([&] { return rig.Output().find("回复发送失败：session lost") != std::string::npos; }))
            << rig.Output();
    ASSERT_TRUE(WaitFor([&] { return Count(rig.Output(), "\"——微信已经掉线，请重新登陆！！\"") == 1; }))
            << rig.Output();
    EXPECT_EQ(rig.Stop(), 1) << "the session is lost";
}

// SIGTERM while a reply is on its way: the reply cut off is logged with why.
TEST(BotRunStopWhileReplying, TheReplyCutOffIsLogged) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", {{{"UserName", "@friend1"}, {"NickName", "阿强"}}}}}).Ok());
    ASSERT_TRUE(rig.Start({"--set", "friendGuideCheck=1", "--set", std::string("menuTextEdit=") + kMenu}))
            << rig.Output();
    ASSERT_EQ(rig.Sim()
                      .Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsendmsg"}, {"action", "pass"},
                                         {"delayMs", 20000}})
                      .status,
              200);
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    ASSERT_TRUE(WaitFor([&] { return !rig.Sim().Requests("/webwxsendmsg", mark).empty(); })) << rig.Output();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_NE(rig.Output().find("——回复被中断（@friend1）：已停止运行"), std::string::npos) << rig.Output();
}

}  // namespace
}  // namespace kestrin::bot::testing
