// The owner's channel against kestrin-sim's bot API: `kestrinctl owner login`
// binds by QR code, `bot run` with OwnerChannel=ilink answers the owner,
// ignores anyone else, alerts the owner when the WeChat session drops and
// keeps within what one message of the owner allows the bot to send.
#include <gtest/gtest.h>

#include <ctime>

#include "ilink/owner_binding.h"
#include "platform/atomic_file.h"

#include "owner_channel_rig.h"

namespace kestrin::bot::testing {
namespace {

TEST_F(OwnerChannelTest, LoginBindsAfterAnExpiredCodeAndKeepsTheBotSealed) {
    ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"qrLifetimeSeconds", 1.5}}}}).status, 200);
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines, true), 0);
    int codes = 0;
    Json bound;
    for (const Json& line : lines) {
        if (line.value("event", "") == "qr") ++codes;
        if (line.value("event", "") == "bound") bound = line;
    }
    EXPECT_EQ(codes, 2) << "the expired code was replaced";
    const Json sent = Sent();
    ASSERT_TRUE(bound.is_object());
    EXPECT_EQ(bound["owner"], sent["owner"]);
    EXPECT_EQ(bound["bot"], sent["bot"]);
    // Every request carried what the server checks: nothing was refused.
    EXPECT_TRUE(sent["refused"].empty()) << sent["refused"];
    const std::string stored = platform::ReadWholeFile(rig.DataDir() / "owner.data").value_or("");
    EXPECT_EQ(stored.rfind("KSEAL1:", 0), 0u) << "owner.data is sealed";
    EXPECT_EQ(stored.find(bound["owner"].get<std::string>()), std::string::npos);

    std::vector<Json> status;
    ASSERT_EQ(rig.RunToEnd({"owner", "status"}, &status), 0);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["bound"], true);
    EXPECT_EQ(status[0]["live"], true);
    // A stale token is bound but no longer live.
    ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"expireTokens", true}}}}).status, 200);
    status.clear();
    ASSERT_EQ(rig.RunToEnd({"owner", "status"}, &status), 0);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["bound"], true);
    EXPECT_EQ(status[0]["live"], false);
}

TEST_F(OwnerChannelTest, BotRunAnswersTheOwnerOnlyAndAlertsWithinTheLimit) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    ASSERT_TRUE(rig.Sim()
                        .Control("config", {{"contacts", {{{"UserName", "@friend1"}, {"NickName", "阿强"}}}}})
                        .Ok());
    ASSERT_TRUE(rig.Start({"--relogin", "--relogin-timeout", "30", "--set", "friendGuideCheck=1", "--set",
                           "menuTextEdit=菜单的回复"}))
            << rig.Output();
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";

    // A stranger gets nothing; the run says so in its log.
    ASSERT_TRUE(Write("状态", "stranger").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return rig.Output().find("not the owner") != std::string::npos; })) << rig.Output();
    EXPECT_TRUE(Sent()["sent"].empty());

    // One reply the account sent, for the hour's count.
    const std::size_t mark = rig.Mark();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    ASSERT_EQ(rig.WaitSends(mark, 1).size(), 1u);

    // The owner asks how things stand.
    ASSERT_TRUE(Write("状态").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent().dump() << rig.Output();
    const std::string status = Texts()[0];
    EXPECT_NE(status.find("近一小时的发送条数：1 条"), std::string::npos) << status;
    EXPECT_NE(status.find("微信：已登录"), std::string::npos) << status;
    EXPECT_NE(status.find("最近的错误"), std::string::npos) << status;
    EXPECT_NE(status.find("多多进宝授权：未授权"), std::string::npos) << status;
    // The first login's QR code came before the owner ever wrote: it waited for this answer.
    EXPECT_NE(status.find("未能及时发出的提醒（1 条）"), std::string::npos) << status;
    EXPECT_NE(status.find("扫码登录"), std::string::npos) << status;
    EXPECT_EQ(Sent()["sent"][0].value("contextToken", false), true);

    // Posting as the button starts it: with no goods collected its first
    // tick stops it, and the owner hears why.
    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 3; })) << rig.Output();
    EXPECT_EQ(Texts()[1], "已开始发单");
    EXPECT_EQ(Texts()[2].rfind("发单已结束：请先采集商品数据。已发单 0", 0), 0u) << Texts()[2];

    // Dropped sessions: each is two alerts of their own until the owner's
    // latest message allows no more (its answer and the posting alert took
    // two of its ten).
    for (int drop = 0; drop < 6; ++drop) {
        ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
        ASSERT_TRUE(WaitFor([&, drop] {
            const std::string out = rig.Output();
            int lost = 0;
            const std::string line = "\"message\":\"——微信已经掉线";
            for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                ++lost;
            return lost >= drop + 1;
        })) << rig.Output();
        if (drop == 0) {
            // The loss, then the re-login waiting for the phone.
            ASSERT_TRUE(WaitFor([&] { return Texts().size() >= 5; })) << Sent().dump() << rig.Output();
            EXPECT_NE(Texts()[3].find("微信会话已断开"), std::string::npos) << Texts()[3];
            EXPECT_NE(Texts()[4].find("请在手机上确认"), std::string::npos) << Texts()[4];
        }
        ASSERT_TRUE(WaitFor([&] { return rig.Output().find("——启动监控成功", rig.Output().rfind("微信已经掉线")) !=
                                            std::string::npos; }))
                << "re-login on the phone";
    }
    std::this_thread::sleep_for(1s);
    const Json sent = Sent();
    EXPECT_EQ(sent["sent"].size(), 11u) << "two answers, the posting alert and eight of the session's: " << sent;
    EXPECT_TRUE(sent["refused"].empty()) << "nothing was tried past the limit: " << sent["refused"];

    // The owner's next message: its answer sums up what waited.
    ASSERT_TRUE(Write("帮助").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 12; }));
    const std::string answer = Texts().back();
    EXPECT_NE(answer.find("可用命令"), std::string::npos) << answer;
    // Six drops, two alerts each, eight of them sent.
    EXPECT_NE(answer.find("未能及时发出的提醒（4 条）"), std::string::npos) << answer;
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(Sent().value("online", true), false) << "notifystop";
}

// 统计 asks the platform for today and for yesterday itself: the order
// page's date fields are not touched, and each day has its own line.
TEST_F(OwnerChannelTest, StatisticsAreAskedForTodayAndYesterday) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    const std::string code = rig.Sim().ControlJson("auth-code").value("code", "");
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(rig.RunToEnd({"auth", "code", code}, &lines), 0);
    ASSERT_TRUE(rig.Start({})) << rig.Output();
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";

    const std::size_t before = rig.Sim().Requests("pdd.ddk.oauth.order.list.range.get").size();
    ASSERT_TRUE(Write("统计").value("ok", false));
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& text : Texts())
            if (text.rfind("统计：", 0) == 0) return true;
        return false;
    })) << Sent().dump() << rig.Output();
    std::string answer;
    for (const std::string& text : Texts())
        if (text.rfind("统计：", 0) == 0) answer = text;
    EXPECT_NE(answer.find("\n今天（"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\n昨天（"), std::string::npos) << answer;
    EXPECT_LT(answer.find("今天（"), answer.find("昨天（")) << answer;
    EXPECT_EQ(answer.find("查询失败"), std::string::npos) << answer;
    // Two days, each its own summary line with the platform's figures.
    std::size_t summaries = 0;
    for (std::size_t at = answer.find("支付笔数："); at != std::string::npos; at = answer.find("支付笔数：", at + 1))
        ++summaries;
    EXPECT_EQ(summaries, 2u) << answer;
    EXPECT_GE(rig.Sim().Requests("pdd.ddk.oauth.order.list.range.get").size(), before + 2);

    // Authorized now: 状态 tells how long the authorization lasts.
    ASSERT_TRUE(Write("状态").value("ok", false));
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& text : Texts())
            if (text.find("多多进宝授权：") != std::string::npos) return true;
        return false;
    })) << Sent().dump();
    std::string status;
    for (const std::string& text : Texts())
        if (text.find("多多进宝授权：") != std::string::npos) status = text;
    EXPECT_NE(status.find("多多进宝授权：已授权"), std::string::npos) << status;
}

// The phone's digits (a wrong try, then the right ones) and the status poll
// moving to the host the server names.
TEST_F(OwnerChannelTest, BindingAsksForThePhonesDigitsAndFollowsTheRedirect) {
    ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"verifyCode", "2468"}, {"redirect", true}}}}).status, 200);
    struct Scripted final : ilink::BindObserver {
        void QrCode(const std::string& url, int) override { urls.push_back(url); }
        void Status(const std::string& status) override { statuses.push_back(status); }
        std::string AskDigits(bool again) override {
            asked.push_back(again);
            return again ? "2468" : "1111";
        }
        std::vector<std::string> urls, statuses;
        std::vector<bool> asked;
    } scripted;
    net::HttpEngineOptions options;
    options.extraCaFile = rig.Sim().CaFile();
    const net::HttpEngine engine(options);
    ilink::ILinkApi api(engine, rig.Sim().ConfigValue("ILinkBaseUrl"), rig.Sim().ConfigValue("ILinkCdnBaseUrl"));
    auto bind = std::async(std::launch::async, [&] { return ilink::BindOwner(api, scripted, {}, {}); });
    ASSERT_TRUE(WaitFor([&] { return rig.Sim().Control("ilink/scan").status == 200; }));
    // 409 until the right digits are in.
    ASSERT_TRUE(WaitFor([&] { return rig.Sim().Control("ilink/confirm").status == 200; }));
    const ilink::BindResult result = bind.get();
    ASSERT_EQ(result.end, ilink::BindEnd::Bound) << result.errorText;
    EXPECT_EQ(result.credentials.ownerUserId, Sent()["owner"]);
    EXPECT_EQ(scripted.urls.size(), 1u);
    EXPECT_EQ(scripted.asked, (std::vector<bool>{false, true}));
    const auto saw = [&](const std::string& status) {
        return std::find(scripted.statuses.begin(), scripted.statuses.end(), status) != scripted.statuses.end();
    };
    EXPECT_TRUE(saw("need_verifycode"));
    EXPECT_TRUE(saw("scaned_but_redirect"));
    EXPECT_EQ(scripted.statuses.back(), "confirmed");
    // After the redirect every poll went to the host it named, the PIN on one poll only each time.
    const auto polls = rig.Sim().Requests("get_qrcode_status");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls.back().value("host", "").rfind("ilink2.kestrin.localhost", 0), 0u) << polls.back();
    int withPin = 0;
    for (const Json& poll : polls) withPin += poll.value("path", "").find("verify_code=") != std::string::npos;
    EXPECT_EQ(withPin, 2);
}

// A run that ends because the session was lost still tells the owner.
TEST_F(OwnerChannelTest, ARunEndedByTheLostSessionAlertsTheOwnerBeforeItExits) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    ASSERT_TRUE(rig.Start({})) << rig.Output();
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
    // The first login's QR alert waits for it, then goes with this answer.
    ASSERT_TRUE(Write("帮助").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << rig.Output();
    ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << rig.Output();
    EXPECT_NE(Texts()[1].find("微信会话已断开"), std::string::npos) << Texts()[1];
    EXPECT_EQ(rig.Stop(), 1) << "the session was lost";
}

// A re-login the server refuses: the owner hears that the session will not
// come back by itself, after the loss.
TEST_F(OwnerChannelTest, ARefusedReloginTellsTheOwnerTheSessionStaysLost) {
    ASSERT_NO_FATAL_FAILURE(BotRunWithTheOwnersContext());
    ASSERT_EQ(rig.Sim().Control("block-login").status, 200);
    ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] {
        const auto texts = Texts();
        return !texts.empty() && texts.back().rfind("微信不再自动重新登录：", 0) == 0;
    })) << Sent().dump() << rig.Output();
    const auto texts = Texts();
    EXPECT_NE(texts[1].find("微信会话已断开"), std::string::npos) << texts[1];
    EXPECT_EQ(texts.back(), "微信不再自动重新登录：重新登录微信未成功");
    EXPECT_EQ(rig.Stop(), 1);
}

// A re-login the phone cannot confirm (push login refused) needs a new QR
// code: the owner gets the alert and the code's picture through the CDN.
TEST_F(OwnerChannelTest, AReloginThatNeedsANewQrCodeSendsTheOwnerItsPicture) {
    ASSERT_NO_FATAL_FAILURE(BotRunWithTheOwnersContext());
    ASSERT_EQ(rig.Sim().Control("config", {{"refusePushLogin", true}}).status, 200);
    ASSERT_EQ(rig.Sim().Control("drop-session").status, 200);
    const auto pictureSent = [&] {
        const Json all = Sent();
        for (const Json& sent : all["sent"])
            for (const Json& item : sent["items"])
                if (item.value("type", 0) == 2) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(pictureSent)) << Sent().dump() << rig.Output();
    const Json sent = Sent();
    EXPECT_TRUE(sent["refused"].empty()) << sent["refused"];
    // The loss, the alert's text, then its picture, all on the owner's context.
    ASSERT_GE(sent["sent"].size(), 4u) << sent;
    const auto texts = Texts();
    EXPECT_NE(texts[1].find("微信会话已断开"), std::string::npos) << texts[1];
    EXPECT_EQ(texts.back().rfind("微信需要扫码登录", 0), 0u) << texts.back();
    const Json& last = sent["sent"].back();
    EXPECT_EQ(last["items"][0]["type"], 2) << last;
    // The picture is the new code the run drew, byte for byte in size.
    const std::string out = rig.Output();
    const std::size_t qr = out.rfind("{\"event\":\"qr\"");
    ASSERT_NE(qr, std::string::npos) << out;
    const Json qrLine = Json::parse(out.substr(qr, out.find('\n', qr) - qr));
    EXPECT_EQ(last["items"][0].value("bytes", 0), qrLine.value("bytes", -1)) << last << qrLine;
    EXPECT_EQ(last.value("contextToken", false), true) << last;
    rig.Stop();
}

// An account the server keeps ending soon after each login: the re-login
// stops after the bound, and the owner hears why.
TEST_F(OwnerChannelTest, AKickedAccountsStoppedReloginTellsTheOwnerWhy) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    {
        // The bound back on, in place of the fixture's 0.
        std::string config = platform::ReadWholeFile(rig.Sim().ConfigFile()).value_or("");
        const std::string off = "WeChatKickedLogins=0\n";
        ASSERT_NE(config.find(off), std::string::npos);
        config.replace(config.find(off), off.size(), "WeChatKickedLogins=2\nWeChatKickedWithinSeconds=30\n");
        std::ofstream(rig.Sim().ConfigFile(), std::ios::trunc) << config;
    }
    ASSERT_TRUE(rig.Sim().Control("config", {{"sessionLifetimeSeconds", 2}}).Ok());
    ASSERT_TRUE(rig.Start({"--relogin", "--relogin-timeout", "30"})) << rig.Output();
    ASSERT_TRUE(Write("帮助").value("ok", false));
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& text : Texts())
            if (text.find("微信不再自动重新登录：微信已连续2次在登录后不久就被服务器下线") != std::string::npos) return true;
        return false;
    }, 40s)) << Sent().dump() << rig.Output();
    EXPECT_EQ(rig.Stop(), 3);
}

// The account-risk notice comes before the first login of a data directory
// only, whatever the locale picks.
TEST_F(OwnerChannelTest, TheNoticeIsPrintedBeforeTheFirstLoginOnly) {
    const auto notices = [&] {
        const std::string err = rig.ErrorOutput();
        int count = 0;
        for (const std::string line : {"使用真实微信号之前请注意", "Before you use a real WeChat account"})
            for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
        return count;
    };
    ASSERT_TRUE(rig.Start({})) << rig.Output();
    EXPECT_EQ(notices(), 1) << rig.ErrorOutput();
    EXPECT_EQ(rig.Stop(), 0);
    ASSERT_TRUE(rig.Start({})) << rig.Output();
    EXPECT_EQ(notices(), 0) << "a session is stored now:\n" << rig.ErrorOutput();
    EXPECT_EQ(rig.Stop(), 0);
}

}  // namespace
}  // namespace kestrin::bot::testing
