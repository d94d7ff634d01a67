// The session driver against kestrin-sim, checked in the window state and in
// the simulator's journal.
#include "session_driver_sim_rig.h"

namespace kestrin::bot {
namespace {

using namespace session_sim;

TEST_F(SessionDriverSim, QrLoginLogsEveryPollThenLoadsGroupsWithTheirPositions) {
    StartSim({});
    ASSERT_EQ(sim.Control("config", {{"contacts",
                                      {{{"IsGroup", true}, {"NickName", "福利群1"}},
                                       {{"NickName", "张三"}},
                                       {{"IsGroup", true}, {"NickName", "没绑定的群"}},
                                       {{"IsGroup", true}, {"NickName", "福利群1"}},
                                       {{"UserName", "@@f00d"}, {"NickName", "待验证的群"}, {"VerifyFlag", 8}}}}})
                      .status,
              200);
    kestrin::testing::WriteWindowsFile(dataDir / "tg.ini", {"[tg]", "福利群1=推广位A", "待验证的群=推广位B"});
    SessionRun& r = NewRun();
    r.driver.Start();

    ASSERT_TRUE(WaitFor([&] { return LoginPolls() >= 2; }));
    const std::string qr = r.state.qrCodePicture.Bytes();
    EXPECT_EQ(qr.rfind("\x89PNG", 0), 0u) << "the QR code is shown";
    ASSERT_EQ(sim.Control("scan").status, 200);
    ASSERT_TRUE(WaitFor([&] { return r.state.qrCodePicture.Bytes() != qr; })) << "the scanner's avatar replaces it";
    ASSERT_EQ(sim.Control("confirm").status, 200);
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));

    const auto log = r.Log();
    EXPECT_EQ(static_cast<std::size_t>(Count(log, kPolling)), LoginPolls()) << "one line per poll";
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 6, log.end()),
              (std::vector<std::string>{"——登录微信成功", kLoading, kLoading, kLoading, "——加载微信群群完毕",
                                        "——启动监控成功"}));
    EXPECT_EQ(Count(log, "——登录微信失败"), 0);
    EXPECT_EQ(r.state.statusBar.Text(), "——加载微信群群完毕");
    EXPECT_EQ(r.state.logEdit.Text().substr(r.state.logEdit.Text().size() - 2), "\r\n");

    std::vector<std::vector<std::string>> rows;
    for (const auto& row : r.state.wechatGroupList.Rows())
        rows.push_back({row.columns[0], row.columns[1], row.columns[3], row.columns[2].substr(0, 2)});
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "福利群1", "推广位A", "@@"},
                                                          {"2", "没绑定的群", "默认", "@@"},
                                                          {"3", "福利群1", "推广位A", "@@"}}));
    EXPECT_EQ(r.state.qrCodePicture.Bytes(), r.client.GetHeadImage());
}

TEST_F(SessionDriverSim, StoredLiveSessionNeedsNoQrCode) {
    // Scanned and confirmed by hand: the auto-login's confirm can overtake a
    // late first poll, and then no avatar is ever reported.
    StartSim({});
    SessionRun& first = NewRun();
    first.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return LoginPolls() >= 1; }));
    ASSERT_EQ(sim.Control("scan").status, 200);
    ASSERT_TRUE(WaitFor([&] { return !first.client.GetHeadImage().empty(); })) << "the scan reports an avatar";
    ASSERT_EQ(sim.Control("confirm").status, 200);
    ASSERT_TRUE(WaitFor([&] { return first.Monitoring(); }));
    const std::string avatar = first.client.GetHeadImage();
    ASSERT_FALSE(avatar.empty());

    const std::size_t since = sim.Journal().size();
    SessionRun& second = NewRun();
    second.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return second.Monitoring(); }));
    const auto log = second.Log();
    EXPECT_EQ(Count(log, kPolling), 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "——登录方式：沿用已保存的会话");
    EXPECT_EQ(log[1], "——登录微信成功");
    EXPECT_EQ(second.state.qrCodePicture.Bytes(), avatar) << "the stored avatar, no QR code";
    EXPECT_TRUE(Requests("/jslogin", since).empty());
    EXPECT_TRUE(Requests("/cgi-bin/mmwebwx-bin/login", since).empty());
    EXPECT_TRUE(Requests("/qrcode/", since).empty());
}

TEST_F(SessionDriverSim, RefusedLoginShowsTheServersWordsAndPollsNoMore) {
    StartSim({"--auto-login", "0.05"});
    ASSERT_EQ(sim.Control("block-login").status, 200);
    SessionRun& r = NewRun();
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return !ui.Texts().empty(); }));
    ASSERT_EQ(ui.Texts().size(), 1u);
    EXPECT_EQ(ui.Texts()[0].rfind("为了你的帐号安全，此微信号已不允许登录网页微信。", 0), 0u) << ui.Texts()[0];
    EXPECT_EQ(Count(r.Log(), "——登录微信失败：" + ui.Texts()[0]), 1);

    ui.Release();
    ASSERT_TRUE(WaitFor([&] { return r.driver.Phase() == SessionPhase::Lost; })) << "a refusal ends the session";
    const std::size_t polls = LoginPolls();
    std::this_thread::sleep_for(300ms);  // six poll pauses
    EXPECT_EQ(LoginPolls(), polls) << "a refused login is not polled again";
    EXPECT_EQ(Count(r.Log(), "——登录微信成功"), 0);
}

TEST_F(SessionDriverSim, ExpiredCodeIsReplacedAndTheSecondCodeLogsIn) {
    StartSim({});
    ASSERT_EQ(sim.Control("config", {{"qrLifetimeSeconds", 0.6}}).status, 200);
    SessionRun& r = NewRun();
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return Requests("/qrcode/").size() == 2; })) << "a new code after the first expired";
    const std::string second = r.client.Session().uuid;
    ASSERT_EQ(sim.Control("scan", {{"uuid", second}}).status, 200);
    ASSERT_EQ(sim.Control("confirm", {{"uuid", second}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));
    EXPECT_EQ(Count(r.Log(), "——二维码已过期，已换新的二维码，请重新扫描"), 1);
    EXPECT_EQ(Requests("/jslogin").size(), 2u);
}

TEST_F(SessionDriverSim, KnownAccountIsConfirmedOnThePhoneElseByQrCode) {
    StartSim({});
    {
        SessionRun& first = NewRun();
        first.driver.Start();
        ASSERT_TRUE(WaitFor([&] { return LoginPolls() >= 1; }));
        ASSERT_EQ(sim.Control("scan").status, 200);
        ASSERT_EQ(sim.Control("confirm").status, 200);
        ASSERT_TRUE(WaitFor([&] { return first.Monitoring(); }));
        // After init the client reports its status, once.
        const auto notes = Requests("/webwxstatusnotify");
        ASSERT_EQ(notes.size(), 1u);
        const json body = json::parse(notes[0]["body"].get<std::string>());
        EXPECT_EQ(body["Code"], 3);
        EXPECT_EQ(body["FromUserName"], first.client.Session().userName);
        EXPECT_EQ(body["ToUserName"], first.client.Session().userName);
    }
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    const std::string avatar = kestrin::testing::ReadFileBytes(dataDir / "head.img");
    ASSERT_FALSE(avatar.empty());

    // The stored session is dead but its account is known: the phone is asked,
    // and the window shows the account's avatar and where to confirm.
    std::size_t since = sim.Journal().size();
    const std::size_t pollsBefore = LoginPolls();
    SessionRun& second = NewRun();
    second.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return Requests("/webwxpushloginurl", since).size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return LoginPolls() >= pollsBefore + 2; }));
    EXPECT_EQ(second.state.qrCodePicture.Bytes(), avatar);
    EXPECT_FALSE(second.driver.ShowingQrCode());
    EXPECT_EQ(second.state.statusBar.Text(), "——已请求手机确认登录，请在手机上点击登录");
    ASSERT_EQ(sim.Control("confirm").status, 200);
    ASSERT_TRUE(WaitFor([&] { return second.Monitoring(); }));
    EXPECT_TRUE(Requests("/qrcode/", since).empty()) << "no QR code for a phone confirmation";
    EXPECT_EQ(Count(second.Log(), "——登录方式：手机确认"), 1);
    ASSERT_EQ(sim.Control("drop-session").status, 200);

    // A refused push falls back to a QR code.
    ASSERT_EQ(sim.Control("config", {{"refusePushLogin", true}}).status, 200);
    since = sim.Journal().size();
    SessionRun& third = NewRun();
    third.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return Requests("/qrcode/", since).size() == 1; }));
    EXPECT_EQ(Requests("/webwxpushloginurl", since).size(), 1u);
    EXPECT_TRUE(third.driver.ShowingQrCode());
    ASSERT_EQ(sim.Control("scan").status, 200);
    ASSERT_EQ(sim.Control("confirm").status, 200);
    ASSERT_TRUE(WaitFor([&] { return third.Monitoring(); }));
    EXPECT_EQ(Count(third.Log(), "——登录方式：扫描二维码"), 1);
}

TEST_F(SessionDriverSim, ReloginSurvivesDropsAndAnswersAfterEach) {
    StartSim({"--auto-login", "0.05"});
    SessionRun& r = NewRun();
    r.driver.SetRelogin({true, 20s});
    // Three drops seconds after their logins are what a kicked account shows;
    // these are the test's own.
    r.driver.SetKickLimits({0});
    std::mutex mutex;
    std::vector<std::string> received;
    std::atomic<int> lost{0}, restored{0};
    r.sink.onMessage = [&](const wechat::WxMessage& message) {
        std::lock_guard lock(mutex);
        received.push_back(message.content);
    };
    r.sink.onSessionLost = [&] { ++lost; };
    r.sink.onSessionRestored = [&] { ++restored; };
    r.driver.Start();
    for (int drop = 0; drop <= 3; ++drop) {
        ASSERT_TRUE(WaitFor([&] { return Count(r.Log(), "——启动监控成功") == drop + 1; })) << drop;
        const std::string text = "买手机 " + std::to_string(drop);
        ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", text}}).status, 200);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            return !received.empty() && received.back() == text;
        })) << drop;
        if (drop < 3) {
            ASSERT_EQ(sim.Control("drop-session").status, 200);
        }
    }
    EXPECT_EQ(lost, 3);
    EXPECT_EQ(restored, 3);
    EXPECT_EQ(r.driver.Phase(), SessionPhase::Monitoring);
    EXPECT_EQ(Count(r.Log(), "——登录方式：手机确认"), 3) << "each re-login was confirmed on the phone";
}

TEST_F(SessionDriverSim, PassingFaultsOnTheLoginStartItOverInsteadOfEndingIt) {
    StartSim({"--auto-login", "0.05"});
    // (A closed connection is tried again by the HTTP engine itself, unseen here.)
    const auto fault = [&](const char* path, const char* action) {
        return sim.Control("fault", {{"path", path}, {"action", action}, {"status", 503}}).status;
    };
    // The first login's tickets come back garbled: a new QR code, not a refusal.
    ASSERT_EQ(fault("/cgi-bin/mmwebwx-bin/webwxnewloginpage", "garbage"), 200);
    SessionRun& r = NewRun();
    r.driver.SetRelogin({true, 20s});
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return Count(r.Log(), "——启动监控成功") == 1; })) << Joined(r.Log());
    EXPECT_EQ(Requests("/jslogin").size(), 2u);
    EXPECT_EQ(Count(r.Log(), "——登录方式：扫描二维码"), 1);

    // A re-login whose push request meets a 503 asks the phone again.
    ASSERT_EQ(fault("/cgi-bin/mmwebwx-bin/webwxpushloginurl", "garbage"), 200);
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return Count(r.Log(), "——启动监控成功") == 2; })) << Joined(r.Log());
    EXPECT_EQ(Requests("/webwxpushloginurl").size(), 2u);
    EXPECT_EQ(Count(r.Log(), "——登录方式：手机确认"), 1);
    int askedAgain = 0;
    for (const std::string& line : r.Log()) askedAgain += line.rfind("——手机确认登录未能发起：", 0) == 0;
    EXPECT_EQ(askedAgain, 1) << Joined(r.Log());

    // A re-login confirmed on the phone whose tickets meet a 503 falls back to
    // a QR code in the same re-login.
    ASSERT_EQ(fault("/cgi-bin/mmwebwx-bin/webwxnewloginpage", "reply"), 200);
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return Count(r.Log(), "——启动监控成功") == 3; })) << Joined(r.Log());
    EXPECT_EQ(Count(r.Log(), "——登录方式：扫描二维码"), 2) << Joined(r.Log());

    const auto log = r.Log();
    int startedOver = 0;
    for (const std::string& line : log) startedOver += line.rfind("——未能取得登录凭据，重新登录：", 0) == 0;
    EXPECT_EQ(startedOver, 2) << Joined(log);
    EXPECT_EQ(Count(log, "——重新登录微信未成功"), 0);
    for (const std::string& line : log) EXPECT_EQ(line.rfind("——登录微信失败", 0), std::string::npos) << line;
    EXPECT_TRUE(ui.Texts().empty()) << "no refusal box";
    EXPECT_EQ(r.driver.Phase(), SessionPhase::Monitoring);
}

TEST_F(SessionDriverSim, StuckSelectorBacksOffAndRecovers) {
    StartSim({"--auto-login", "0.05"});
    SessionRun& r = NewRun({50ms, 50ms, 20ms, 4min, 60s, 800ms});
    std::atomic<int> received{0};
    r.sink.onMessage = [&](const wechat::WxMessage&) { ++received; };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));
    ASSERT_EQ(sim.Control("config", {{"stuckSelector", true}}).status, 200);
    const std::size_t since = sim.Journal().size();
    std::this_thread::sleep_for(3s);
    // Doubling from 20 ms to the 800 ms limit: 40+80+...+800 covers the first
    // 1.5 s, then one round per 800 ms; well under ten synccheck a second.
    const std::size_t checks = Requests("/synccheck", since).size();
    EXPECT_LE(checks, 12u);
    EXPECT_GE(checks, 4u);

    ASSERT_EQ(sim.Control("config", {{"stuckSelector", false}}).status, 200);
    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    EXPECT_TRUE(WaitFor([&] { return received == 1; }, 5s)) << "messages come through again";
}

TEST_F(SessionDriverSim, LostSessionEndsTheMonitorWithOneLine) {
    StartSim({"--auto-login", "0.05"});
    SessionRun& r = NewRun();
    std::mutex mutex;
    std::vector<std::string> received;
    std::atomic<int> lostCalls{0};
    std::atomic<bool> lineBeforeHook{false};
    r.sink.onMessage = [&](const wechat::WxMessage& message) {
        std::lock_guard lock(mutex);
        received.push_back(message.content);
    };
    r.sink.onSessionLost = [&] {
        ++lostCalls;
        lineBeforeHook = Count(r.Log(), kLost) != 0;
    };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));

    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    ASSERT_EQ(sim.Control("message", {{"from", "Lucy"}, {"content", "菜单"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(mutex);
        return received.size() >= 2;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received, (std::vector<std::string>{"买手机", "菜单"})) << "in arrival order, no blank records";
    }

    ASSERT_EQ(sim.Control("drop-session").status, 200);
    ASSERT_TRUE(WaitFor([&] { return r.driver.Phase() == SessionPhase::Lost; }));
    EXPECT_TRUE(r.driver.WaitUntilLost({}));
    EXPECT_EQ(lostCalls, 1);
    EXPECT_FALSE(lineBeforeHook) << "the hook runs before the line is written";
    const std::size_t syncChecks = Requests("/synccheck").size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Requests("/synccheck").size(), syncChecks) << "no synccheck after the loss";
    EXPECT_EQ(Count(r.Log(), kLost), 1);
    EXPECT_EQ(r.Log().back(), kLost);
}

// A contact list that cannot be read, and syncs that cannot be read, each
// leave one line that says why; messages come through once the syncs do.
TEST_F(SessionDriverSim, FailedContactReadAndSyncsAreLoggedWithTheirReason) {
    StartSim({"--auto-login", "0.05"});
    // A page is asked six times before the read fails; the pauses between are shortened.
    ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxgetcontact"}, {"status", 503}, {"count", 6}})
                      .status,
              200);
    SessionRun& r = NewRun();
    r.client.SetBackoffPolicy({.first = 10ms, .longest = 40ms});
    std::atomic<int> received{0};
    r.sink.onMessage = [&](const wechat::WxMessage&) { ++received; };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));
    ASSERT_EQ(sim.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/webwxsync"}, {"action", "garbage"}, {"count", 2}})
                      .status,
              200);
    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return received == 1; })) << Joined(r.Log());
    EXPECT_GE(Requests("/webwxsync").size(), 3u);

    int contactLines = 0, syncLines = 0;
    for (const std::string& line : r.Log()) {
        if (line.rfind("——读取联系人失败：transport", 0) == 0) ++contactLines;
        if (line.rfind("——同步消息失败：bad reply", 0) == 0) ++syncLines;
    }
    EXPECT_EQ(contactLines, 1) << Joined(r.Log());
    EXPECT_EQ(syncLines, 1) << Joined(r.Log());
}

TEST_F(SessionDriverSim, PauseFollowsEmptyRoundsOnly) {
    StartSim({"--auto-login", "0.05"});
    SessionRun& r = NewRun({50ms, 50ms, 1500ms});
    std::atomic<int> received{0};
    r.sink.onMessage = [&](const wechat::WxMessage&) { ++received; };
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }));
    ASSERT_EQ(sim.Control("config", {{"longPollSeconds", 0.05}}).status, 200);
    const std::size_t since = sim.Journal().size();
    ASSERT_TRUE(WaitFor([&] { return Requests("/synccheck", since).size() >= 3; }));
    const auto empty = Requests("/synccheck", since);
    for (std::size_t i = 2; i < empty.size(); ++i)
        EXPECT_GE(empty[i]["time"].get<std::int64_t>() - empty[i - 1]["time"].get<std::int64_t>(), 1400)
            << "a pause after each empty round";

    const std::size_t before = sim.Journal().size();
    ASSERT_EQ(sim.Control("message", {{"from", "张三"}, {"content", "买手机"}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return received == 1; }));
    std::int64_t syncAt = -1, nextCheckAt = -1;
    ASSERT_TRUE(WaitFor([&] {
        for (const json& entry : sim.Journal(before)) {
            const std::string path = entry["path"];
            if (path.find("/webwxsync") != std::string::npos && syncAt < 0) syncAt = entry["time"];
            if (path.find("/synccheck") != std::string::npos && syncAt >= 0 && nextCheckAt < 0)
                nextCheckAt = entry["time"];
        }
        return nextCheckAt >= 0;
    }));
    EXPECT_LT(nextCheckAt - syncAt, 1000) << "no pause after a round that brought a message";
}

TEST_F(SessionDriverSim, StopEndsALongPollAtOnce) {
    StartSim({"--auto-login", "0.05"});
    ASSERT_EQ(sim.Control("config", {{"longPollSeconds", 30}}).status, 200);
    SessionRun& r = NewRun();
    r.driver.Start();
    ASSERT_TRUE(WaitFor([&] { return r.Monitoring(); }, 60s));
    std::this_thread::sleep_for(200ms);  // into the held synccheck
    const auto start = std::chrono::steady_clock::now();
    r.driver.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the 30 s synccheck was not waited out";
    EXPECT_EQ(r.driver.Phase(), SessionPhase::Stopped);
    EXPECT_FALSE(r.driver.WaitUntilLost({}));
    EXPECT_EQ(Count(r.Log(), kLost), 0);
}

}  // namespace
}  // namespace kestrin::bot
