// The owner's channel against kestrin-sim's bot API: `kestrinctl owner login`
// binds by QR code, `bot run` with OwnerChannel=ilink answers the owner,
// ignores anyone else, alerts the owner when the WeChat session drops and
// keeps within what one message of the owner allows the bot to send.
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "support/wait_for.h"
#include "app/app.h"
#include "bot_run_rig.h"
#include "data/clock.h"
#include "data/digest.h"
#include "ilink/owner_binding.h"
#include "ilink/owner_channel.h"
#include "net/http_engine.h"
#include "platform/atomic_file.h"
#include "platform/secret_seal.h"
#include "posting/posting_compose.h"
#include "support/recording_user_interface.h"

namespace kestrin::bot::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using kestrin::testing::WaitFor;

class OwnerChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig.Problem(), "");
        ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"longPollSeconds", 1}}}}).status, 200);
        // The drops below come seconds after each login, which re-login takes for a kicked
        // account after three; they are the test's own.
        std::ofstream(rig.Sim().ConfigFile(), std::ios::app) << "OwnerChannel=ilink\nWeChatKickedLogins=0\n";
    }

    // `owner login` in the background while the phone scans and confirms.
    int Login(std::vector<Json>* lines, bool letFirstExpire = false) {
        auto run = std::async(std::launch::async, [&] { return rig.RunToEnd({"owner", "login"}, lines); });
        if (letFirstExpire) {
            // The first code is never scanned: scanning starts once its replacement is asked for.
            EXPECT_TRUE(WaitFor([&] { return rig.Sim().Requests("get_bot_qrcode").size() >= 2; }));
        }
        EXPECT_TRUE(WaitFor([&] { return rig.Sim().Control("ilink/scan").status == 200; }));
        EXPECT_EQ(rig.Sim().Control("ilink/confirm").status, 200);
        return run.get();
    }
    // Bound, a `bot run` with re-login on, and the owner's first message
    // answered (帮助): a live context for the alerts.
    void BotRunWithTheOwnersContext() {
        std::vector<Json> lines;
        ASSERT_EQ(Login(&lines), 0);
        ASSERT_TRUE(rig.Start({"--relogin", "--relogin-timeout", "30"})) << rig.Output();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_TRUE(Write("帮助").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << rig.Output();
    }
    // 群A, the platform authorized and a WeChat session stored: what a `post run` needs.
    void ReadyForAPostRun() {
        std::vector<Json> lines;
        ASSERT_EQ(Login(&lines), 0);
        ASSERT_TRUE(rig.Sim().Control("config", {{"contacts", {{{"IsGroup", true}, {"NickName", "群A"}}}}}).Ok());
        const std::string code = rig.Sim().ControlJson("auth-code").value("code", "");
        ASSERT_FALSE(code.empty());
        ASSERT_EQ(rig.RunToEnd({"auth", "code", code}, &lines), 0);
        ASSERT_EQ(rig.RunToEnd({"wx", "login"}, &lines), 0);
    }
    // `post run` of goods as text to 群A, with `more` arguments: its exit code.
    int PostRun(std::vector<std::string> more, std::vector<Json>* run, std::string* errors) {
        std::vector<std::string> args{"post", "run", "--group", "群A", "--mode", "text", "--set",
                                      "postCouponTemplateEdit={商品名称} {商品链接}", "--set",
                                      "postNoCouponTemplateEdit={商品名称} {商品链接}"};
        args.insert(args.end(), more.begin(), more.end());
        return rig.RunToEnd(args, run, {}, errors);
    }
    // The last line of the run with this event, else null.
    static Json LastEvent(const std::vector<Json>& run, const std::string& event) {
        Json found;
        for (const Json& line : run)
            if (line.value("event", "") == event) found = line;
        return found;
    }
    Json Sent() { return rig.Sim().ControlJson("ilink/sent"); }
    // Texts the bot sent the owner, in order.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        const Json all = Sent();
        for (const Json& sent : all["sent"])
            for (const Json& item : sent["items"])
                if (item.value("type", 0) == 1) texts.push_back(item.value("text", ""));
        return texts;
    }
    Json Write(const std::string& text, const std::string& from = "") {
        Json body{{"text", text}};
        if (!from.empty()) body["from"] = from;
        return rig.Sim().ControlJson("ilink/message", body);
    }

    BotRunRig rig;
};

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

// `post run` runs the channel too: 状态 tells the row of the list and when
// the next goods is due, 停止发单 ends the run before the goods after it, and
// the run's stop reaches the owner before the process exits.
TEST_F(OwnerChannelTest, TheOwnerStopsAPostRunAndHearsWhereItStood) {
    ASSERT_NO_FATAL_FAILURE(ReadyForAPostRun());
    const std::size_t mark = rig.Mark();

    std::vector<Json> run;
    std::string errors;
    // What the run printed, once it ended: for the failures before its end.
    const auto ended = [&](std::future<int>& post) {
        post.wait();
        std::string out = errors;
        for (const Json& line : run) out += "\n" + line.dump();
        return out;
    };
    auto post = std::async(std::launch::async, [&] {
        return PostRun({"--goods", "21468300001", "--goods", "21468307920", "--goods", "21468300001",
                        "--group-interval", "0", "--goods-interval", "90"},
                       &run, &errors);
    });
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
    ASSERT_EQ(rig.WaitSends(mark, 1).size(), 1u) << "the first goods: " << ended(post);

    ASSERT_TRUE(Write("状态").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent().dump();
    const std::string status = Texts()[0];
    EXPECT_NE(status.find("微信：本进程不运行会话（kestrinctl post run），用保存的会话发送（"), std::string::npos)
            << status;
    EXPECT_NE(status.find("发单：进行中，下一个是第 2/3 行（"), std::string::npos) << status;
    EXPECT_NE(status.find("；已发单 1，已过滤 0，未发单 2"), std::string::npos) << status;
    // The next goods is due 90 s after the first began: a clock time about that far ahead.
    const std::size_t due = status.find(" 发；");
    ASSERT_NE(due, std::string::npos) << status;
    ASSERT_GE(due, 8u);
    const std::string clock = status.substr(due - 8, 8);
    std::tm at{};
    ASSERT_NE(strptime(clock.c_str(), "%H:%M:%S", &at), nullptr) << clock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int ahead = ((at.tm_hour - local.tm_hour) * 3600 + (at.tm_min - local.tm_min) * 60 +
                       (at.tm_sec - local.tm_sec) + 86400) % 86400;
    EXPECT_GE(ahead, 60) << clock;
    EXPECT_LE(ahead, 90) << clock;

    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << Sent().dump();
    EXPECT_EQ(Texts()[1], "已经在发单了");

    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(Write("停止发单").value("ok", false));
    ASSERT_EQ(post.wait_for(30s), std::future_status::ready) << "the run ends long before the next goods";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s);
    EXPECT_EQ(post.get(), 0) << "the owner's stop ends the run as asked";
    // Both went before the process ended.
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 4u) << Sent().dump();
    EXPECT_EQ(texts[2], "已停止发单");
    EXPECT_EQ(texts[3], "发单已结束：已手动停止。已发单 1，已过滤 0，未发单 2");
    EXPECT_EQ(Sent().value("online", true), false) << "notifystop";
    EXPECT_TRUE(Sent()["refused"].empty()) << Sent()["refused"];

    EXPECT_EQ(rig.WaitSends(mark, 2, 0s, 0ms).size(), 1u) << "the goods after the stop were not posted";
    const Json summary = LastEvent(run, "summary"), stop = LastEvent(run, "stop");
    EXPECT_EQ(stop.value("reason", ""), "user") << stop;
    EXPECT_EQ(summary.value("posted", -1), 1) << summary;
    EXPECT_EQ(summary.value("notPosted", -1), 0) << summary;
}

// The phone's digits (a wrong try, then the right ones) and the status poll
// moving to the host the server names.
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

// 停止发单 while a `post run` still opens its session (its webwxinit held
// by the server): no goods is posted, and the owner hears so.
TEST_F(OwnerChannelTest, TheOwnersStopBeforeAPostRunPostsEndsItWithNothingSent) {
    ASSERT_NO_FATAL_FAILURE(ReadyForAPostRun());
    const std::size_t mark = rig.Mark();
    ASSERT_TRUE(rig.Sim()
                        .Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxinit"}, {"action", "pass"},
                                           {"delayMs", 6000}})
                        .Ok());

    std::vector<Json> run;
    std::string errors;
    auto post = std::async(std::launch::async, [&] {
        return PostRun({"--goods", "21468300001", "--goods", "21468307920", "--goods-interval", "1"}, &run, &errors);
    });
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
    ASSERT_TRUE(Write("停止发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent().dump();
    EXPECT_EQ(Texts()[0], "已停止发单：这次 post run 还没开始发送，不会再发送");
    ASSERT_EQ(post.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(post.get(), 0) << errors;
    const std::vector<std::string> texts = Texts();
    ASSERT_EQ(texts.size(), 2u) << Sent().dump();
    EXPECT_EQ(texts[1], "发单已结束：已手动停止。已发单 0，已过滤 0，未发单 2");
    EXPECT_EQ(rig.WaitSends(mark, 1, 0s, 0ms).size(), 0u) << "nothing was posted";
    const Json summary = LastEvent(run, "summary"), stop = LastEvent(run, "stop");
    EXPECT_EQ(stop.value("reason", ""), "user") << stop;
    EXPECT_EQ(summary.value("posted", -1), 0) << summary;
}

// An alert with a picture: the text, then the picture encrypted to the CDN
// and sent as an image item, on the owner's context token.
TEST_F(OwnerChannelTest, AnAlertsPictureGoesThroughTheCdn) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    platform::SecretSeal seal(rig.KeyFile());
    ilink::OwnerStore store(rig.DataDir(), seal);
    const auto credentials = store.Load();
    ASSERT_TRUE(credentials) << credentials.outcome.Describe();
    net::HttpEngineOptions options;
    options.extraCaFile = rig.Sim().CaFile();
    const net::HttpEngine engine(options);
    SystemClock clock;
    ilink::OwnerChannel channel(engine, store, credentials.value, rig.Sim().ConfigValue("ILinkBaseUrl"),
                                rig.Sim().ConfigValue("ILinkCdnBaseUrl"), clock, {});
    std::atomic<int> heard = 0;
    channel.Start([&](const std::string&) { ++heard; return std::string(); });
    ASSERT_TRUE(Write("在吗").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return heard == 1; }));

    // A PNG head the CDN checks (signature, IHDR of 2x2), and some body.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0", 29);
    png += std::string("\x90\x77\x53\xde", 4) + std::string(300, 'x');
    channel.Alert("微信需要扫码登录", png);
    ASSERT_TRUE(WaitFor([&] { return Sent()["sent"].size() == 2; })) << Sent();
    const Json sent = Sent();
    EXPECT_TRUE(sent["refused"].empty()) << sent["refused"];
    EXPECT_EQ(sent["sent"][0]["items"][0]["text"], "微信需要扫码登录");
    const Json picture = sent["sent"][1]["items"][0];
    EXPECT_EQ(picture["type"], 2);
    EXPECT_EQ(picture["bytes"], png.size());
    EXPECT_EQ(picture["md5"], Md5Hex(png));
    EXPECT_EQ(sent["sent"][1]["contextToken"], true);
    EXPECT_EQ(channel.CurrentStatus().sendsLeft, 8);

    // A stale token (-14) pauses the channel: alerts wait, nothing is sent.
    ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"expireTokens", true}}}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return channel.CurrentStatus().paused; }));
    EXPECT_FALSE(channel.CurrentStatus().live);
    channel.Alert("微信会话已断开");
    channel.Flush(5s);
    EXPECT_EQ(channel.CurrentStatus().waiting, 1u);
    const Json after = Sent();
    EXPECT_EQ(after["sent"].size(), 2u);
    for (const Json& refused : after["refused"]) EXPECT_NE(refused.value("what", ""), "sendmessage") << refused;
    channel.Stop();  // ends the hour's pause at once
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

// A window's thread of the test's own: what the App asks to run there runs
// on it, in order, unless the window is held (busy in a box of its own).
class WindowThreadUi final : public kestrin::testing::RecordingUserInterface {
public:
    WindowThreadUi() : thread_([this](std::stop_token stop) { Loop(stop); }) {}
    ~WindowThreadUi() override {
        thread_.request_stop();
        thread_.join();
    }
    void RunOnWindowThread(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    void Hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Loop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (changed_.wait(lock, stop, [this] { return !held_ && !queue_.empty(); })) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> queue_;
    bool held_ = false;
    std::jthread thread_;
};

// The App's owner link in this process, over the bound owner of the rig's
// data directory (no WeChat session).
class InProcessLink {
public:
    explicit InProcessLink(BotRunRig& rig) : app_(Options(rig), clock_, ui_) {}
    static app::AppOptions Options(BotRunRig& rig) {
        app::AppOptions options;
        options.dataDir = rig.DataDir();
        options.configFile = rig.Sim().ConfigFile();
        options.keyFile = rig.KeyFile();
        options.startSession = false;
        return options;
    }
    app::App& App() { return app_; }
    WindowThreadUi& Ui() { return ui_; }

private:
    SystemClock clock_;
    WindowThreadUi ui_;
    app::App app_;
};

// 开始发单 runs the button's action on the window's thread and answers with
// what it did; a window that does not get to it in time is said so, and
// the action still runs once the window is free.
TEST_F(OwnerChannelTest, CommandsRunOnTheWindowsThreadAndAnswerWithWhatTheyDid) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink link(rig);
    std::mutex ranMutex;
    std::vector<std::thread::id> ranOn;
    link.App().Actions().Set("startPostingButton", [&] {
        std::lock_guard lock(ranMutex);
        ranOn.push_back(std::this_thread::get_id());
    });
    const auto runs = [&] {
        std::lock_guard lock(ranMutex);
        return ranOn.size();
    };
    const Outcome started = link.App().Owner().Start();
    ASSERT_TRUE(started) << started.Describe();
    link.App().Owner().SetCommandWait(500ms);
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";

    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
    // The action here starts nothing: the answer says what came of it.
    EXPECT_EQ(Texts()[0], "未能开始发单：发单未启动");
    ASSERT_EQ(runs(), 1u);
    EXPECT_EQ(ranOn[0], link.Ui().Id());

    link.Ui().Hold(true);
    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << Sent();
    EXPECT_NE(Texts()[1].find("窗口暂时没有响应"), std::string::npos) << Texts()[1];
    EXPECT_EQ(runs(), 1u);
    link.Ui().Hold(false);
    ASSERT_TRUE(WaitFor([&] { return runs() == 2; }));
    EXPECT_EQ(ranOn[1], link.Ui().Id());
    // A run whose posting ends with it (`post run`) answers in place of the button.
    link.App().Owner().SetStartPostingAnswer("发单随命令结束");
    EXPECT_EQ(link.App().Owner().Answer("开始发单"), "发单随命令结束");
    EXPECT_EQ(runs(), 2u);
    link.App().Owner().Stop();
}

// One process of a data directory polls the bot: a second one's channel
// does not start while the first runs, and says why.
TEST_F(OwnerChannelTest, OneProcessOfADataDirectoryRunsTheChannel) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink first(rig), second(rig);
    ASSERT_TRUE(first.App().Owner().Start());
    const Outcome refused = second.App().Owner().Start();
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.errorText.find("另一个进程"), std::string::npos) << refused.Describe();
    EXPECT_EQ(second.App().Owner().LastStart().errorText, refused.errorText);
    EXPECT_FALSE(second.App().Owner().Running());
    first.App().Owner().SetFlushTime(0ms);
    first.App().Owner().Stop();
    EXPECT_TRUE(second.App().Owner().Start());
    second.App().Owner().SetFlushTime(0ms);
    second.App().Owner().Stop();
}

// The end alert counts every row by its status, a goods some groups missed
// apart from those all groups took.
TEST_F(OwnerChannelTest, ThePostingEndAlertCountsPartlyPostedRowsApart) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink link(rig);
    for (const std::string status : {"已发单", "部分发单（未到：群B、群C）", "已过滤", "未发单", "未发单"}) {
        std::vector<std::string> row(posting::kStatusColumn + 1);
        row[posting::kStatusColumn] = status;
        link.App().State().postingGoodsList.AddRow(row);
    }
    const Outcome started = link.App().Owner().Start();
    ASSERT_TRUE(started) << started.Describe();
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
    ASSERT_TRUE(Write("帮助").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
    link.App().Owner().OnPostingStopped(posting::PostingStop::Done);
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << Sent();
    EXPECT_EQ(Texts()[1], "发单已结束：商品已全部发完。已发单 1，部分发单 1，已过滤 1，未发单 2");
    link.App().Owner().Stop();
}

// The window's close: an alert raised just before it still leaves, the
// server hears notifystop, and all within the bound given; a channel that
// can send nothing (a stale token) holds the close no longer than that.
TEST_F(OwnerChannelTest, TheWindowsCloseFlushesAlertsAndSaysGoodbyeWithinItsBound) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    {
        InProcessLink link(rig);
        const Outcome channel = link.App().Owner().Start();
        ASSERT_TRUE(channel) << channel.Describe();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_TRUE(Write("帮助").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
        link.App().Owner().OnSessionLost();
        const auto started = std::chrono::steady_clock::now();
        link.App().Owner().StopWithin(2s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
        ASSERT_EQ(Texts().size(), 2u) << Sent();
        EXPECT_NE(Texts()[1].find("微信会话已断开"), std::string::npos) << Texts()[1];
        EXPECT_EQ(Sent().value("online", true), false) << "notifystop";
        EXPECT_FALSE(link.App().Owner().Running());
    }
    {
        InProcessLink link(rig);
        const Outcome channel = link.App().Owner().Start();
        ASSERT_TRUE(channel) << channel.Describe();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"expireTokens", true}}}}).status, 200);
        ASSERT_TRUE(WaitFor([&] { return link.App().Owner().Channel()->CurrentStatus().paused; }));
        link.App().Owner().OnSessionLost();
        const auto started = std::chrono::steady_clock::now();
        link.App().Owner().StopWithin(1s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

// The owner's latest context token outlives the run: the next one alerts on
// it with what was left of its ten sends, kept sealed; a day-old one, or one
// of a bot bound anew, is not used.
TEST_F(OwnerChannelTest, TheOwnersContextIsKeptSealedForTheNextRun) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    platform::SecretSeal seal(rig.KeyFile());
    ilink::OwnerStore store(rig.DataDir(), seal);
    const auto credentials = store.Load();
    ASSERT_TRUE(credentials) << credentials.outcome.Describe();
    net::HttpEngineOptions options;
    options.extraCaFile = rig.Sim().CaFile();
    const net::HttpEngine engine(options);
    SystemClock clock;
    const auto channel = [&] {
        return std::make_unique<ilink::OwnerChannel>(engine, store, credentials.value, rig.Sim().ConfigValue("ILinkBaseUrl"),
                                                     rig.Sim().ConfigValue("ILinkCdnBaseUrl"), clock,
                                                     ilink::OwnerChannel::LogSink{});
    };
    {
        auto first = channel();
        std::atomic<int> heard = 0;
        first->Start([&](const std::string&) {
            ++heard;
            return std::string("好的");
        });
        ASSERT_TRUE(Write("在吗").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
        first->Alert("提醒一");
        first->Alert("提醒二");
        first->Flush(5s);
        ASSERT_EQ(Texts().size(), 3u) << Sent();
        EXPECT_EQ(first->CurrentStatus().sendsLeft, 7);
        first->Stop();
    }
    const std::string stored = platform::ReadWholeFile(rig.DataDir() / "owner.context").value_or("");
    EXPECT_EQ(stored.rfind("KSEAL1:", 0), 0u) << "owner.context is sealed";
    const auto kept = store.Context();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->sends, 3);
    EXPECT_EQ(stored.find(kept->token), std::string::npos);

    // The next run, before the owner writes again.
    {
        auto next = channel();
        EXPECT_TRUE(next->CurrentStatus().conversation);
        EXPECT_EQ(next->CurrentStatus().sendsLeft, 7);
        next->Start([](const std::string&) { return std::string(); });
        next->Alert("重启后的提醒");
        next->Flush(5s);
        ASSERT_EQ(Texts().size(), 4u) << Sent();
        EXPECT_EQ(Texts()[3], "重启后的提醒");
        EXPECT_EQ(Sent()["sent"][3].value("contextToken", false), true);
        EXPECT_TRUE(Sent()["refused"].empty()) << Sent()["refused"];
        next->Stop();
    }
    EXPECT_EQ(store.Context()->sends, 4);

    // The same token a day and a minute old allows nothing.
    store.SaveContext({kept->token, clock.Now() - 24h - 1min, 0});
    EXPECT_FALSE(channel()->CurrentStatus().conversation);
    // Binding again forgets it.
    ASSERT_TRUE(store.Save(credentials.value));
    EXPECT_FALSE(store.Context().has_value());
    EXPECT_FALSE(std::filesystem::exists(rig.DataDir() / "owner.context"));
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
