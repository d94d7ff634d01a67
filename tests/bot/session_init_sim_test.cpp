// The session driver when webwxinit fails after a login: asked again, then
// handled as the lost session it is.
#include "session_driver_sim_rig.h"

namespace kestrin::bot {
namespace {

using namespace session_sim;

// The FromUserName of every text send the simulator saw since a point.
std::vector<std::string> SendersOf(const std::vector<json>& sends) {
    std::vector<std::string> senders;
    for (const json& send : sends)
        senders.push_back(json::parse(send["body"].get<std::string>())["Msg"]["FromUserName"].get<std::string>());
    return senders;
}

int LinesStartingWith(const std::vector<std::string>& log, const std::string& start) {
    int n = 0;
    for (const std::string& line : log) n += line.rfind(start, 0) == 0;
    return n;
}

constexpr const char* kInitPath = "/cgi-bin/mmwebwx-bin/webwxinit";
constexpr const char* kInitRetrying = "——微信初始化未成功，稍后重试：";
constexpr const char* kInitFailed = "——微信初始化失败，会话不可用：";

TEST_F(SessionDriverSim, FaultedInitAfterTheLoginIsAskedAgainAndTheBotAnswers) {
    StartSim({"--auto-login", "0.05"});
    SessionRun& r = NewRun({50ms, 50ms, 20ms, 4min, 60s, 5s, 200ms});
    // A first run has no stored session to check: the init after the login
    // is the first, and it meets a 503, then a cut reply, before it gets through.
    ASSERT_EQ(sim.Control("fault", {{"path", kInitPath}, {"action", "reply"}, {"status", 503}}).status, 200);
    ASSERT_EQ(sim.Control("fault", {{"path", kInitPath}, {"action", "truncate"}, {"bytes", 20}}).status, 200);
    std::atomic<int> answered{0};
    r.sink.onMessage = [&](const wechat::WxMessage& message) {
        if (r.client.SendText("收到：" + message.content, message.fromUserName)) ++answered;
    };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); })) << Joined(r.Log());
    EXPECT_EQ(LinesStartingWith(r.Log(), kInitRetrying), 2) << Joined(r.Log());
    EXPECT_EQ(LinesStartingWith(r.Log(), kInitFailed), 0);
    const auto inits = Requests(kInitPath);
    ASSERT_EQ(inits.size(), 3u);
    EXPECT_GE(inits[1]["time"].get<std::int64_t>() - inits[0]["time"].get<std::int64_t>(), 190);
    EXPECT_GE(inits[2]["time"].get<std::int64_t>() - inits[1]["time"].get<std::int64_t>(), 390);
    EXPECT_EQ(Requests("/webwxstatusnotify").size(), 1u) << "the status follows the init that got through";

    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return answered == 1; })) << "the reply was accepted";
    const auto senders = SendersOf(Requests("/webwxsendmsg"));
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_EQ(senders[0], r.client.Session().userName);
    EXPECT_FALSE(senders[0].empty());
}

class InitKeepsFailing : public SessionDriverSim, public ::testing::WithParamInterface<bool> {};

// Off: the session ends after the first login. On: each re-login meets the
// same fault, and the third gives up.
TEST_P(InitKeepsFailing, TheSessionEndsWithItsReasonAndNothingIsSent) {
    const bool relogin = GetParam();
    {
        StartSim({"--auto-login", "0.05"});
        ASSERT_EQ(sim.Control("fault", {{"path", kInitPath}, {"action", "reply"}, {"status", 503}, {"count", 1000}})
                          .status,
                  200);
        SessionRun& r = NewRun({50ms, 50ms, 20ms, 4min, 60s, 5s, 50ms});
        r.driver.SetRelogin({relogin, 20s});
        std::atomic<int> lost{0};
        r.sink.onSessionLost = [&] { ++lost; };
        r.driver.Start();
        ASSERT_TRUE(WaitFor([&] { return r.driver.Phase() == SessionPhase::Lost; }, 30s)) << Joined(r.Log());

        const auto log = r.Log();
        const int logins = relogin ? 3 : 1;
        EXPECT_EQ(Count(log, "——登录微信成功"), logins) << Joined(log);
        EXPECT_EQ(LinesStartingWith(log, kInitRetrying), 2 * logins);
        EXPECT_EQ(Count(log, std::string(kInitFailed) + "transport: HTTP status 503"), logins) << Joined(log);
        EXPECT_EQ(Count(log, kLost), logins);
        EXPECT_EQ(lost, logins);
        EXPECT_EQ(Count(log, "——重新登录微信未成功"), relogin ? 1 : 0);
        EXPECT_EQ(Count(log, "——启动监控成功"), 0) << "no monitor on a session without its init";
        // Three tries after each login, and a stored-session check before
        // each re-login.
        EXPECT_EQ(Requests(kInitPath).size(), static_cast<std::size_t>(3 + 4 * (logins - 1)));

        ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Requests("/synccheck").empty());
        EXPECT_TRUE(Requests("/webwxsendmsg").empty()) << "nothing goes out from an empty FromUserName";
        EXPECT_TRUE(r.client.Session().userName.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Relogin, InitKeepsFailing, ::testing::Bool());

TEST_F(SessionDriverSim, ReloginAfterAFailedInitTakesTheSessionBackAndAnswers) {
    StartSim({"--auto-login", "0.05"});
    // All three tries after the login fail; the re-login's stored-session
    // check then finds the session live.
    ASSERT_EQ(sim.Control("fault", {{"path", kInitPath}, {"action", "reply"}, {"status", 503}, {"count", 3}}).status, 200);
    SessionRun& r = NewRun({50ms, 50ms, 20ms, 4min, 60s, 5s, 50ms});
    r.driver.SetRelogin({true, 20s});
    std::atomic<int> answered{0}, restored{0};
    r.sink.onMessage = [&](const wechat::WxMessage& message) {
        if (r.client.SendText("收到：" + message.content, message.fromUserName)) ++answered;
    };
    r.sink.onSessionRestored = [&] { ++restored; };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); })) << Joined(r.Log());
    const auto log = r.Log();
    EXPECT_EQ(LinesStartingWith(log, kInitFailed), 1) << Joined(log);
    EXPECT_EQ(Count(log, kLost), 1);
    EXPECT_EQ(Count(log, "——正在重新登录微信"), 1);
    EXPECT_EQ(Count(log, "——登录方式：沿用已保存的会话"), 1) << Joined(log);
    EXPECT_EQ(restored, 1);

    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return answered == 1; }));
    for (const std::string& sender : SendersOf(Requests("/webwxsendmsg")))
        EXPECT_EQ(sender, r.client.Session().userName);
    EXPECT_FALSE(r.client.Session().userName.empty());
    EXPECT_EQ(r.driver.Phase(), SessionPhase::Monitoring);
}

}  // namespace
}  // namespace kestrin::bot
