// The client shared by threads: a send while another thread long-polls.
// Meant to run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bot/monitor_loop.h"
#include "wechat/wx_fake_server.h"

namespace kestrin::wechat {
namespace {

using ThreadsTest = FakeWxFixture;

TEST_F(ThreadsTest, SendWhileAnotherThreadLongPolls) {
    LogIn();
    // The reply is held, so the poll stays open for as long as the workers run.
    server.Script("/cgi-bin/mmwebwx-bin/synccheck", {FakeWxServer::Reply{200, {}, "", true}});
    // Each send also sets a cookie, so the session's cookies are written while other threads read
    // and save them.
    server.Script("/cgi-bin/mmwebwx-bin/webwxsendmsg",
                  {FakeWxServer::Reply{200, {{"Set-Cookie", "late=1; Path=/"}}, kSendOk}});
    server.Script("/cgi-bin/mmwebwx-bin/webwxsync", R"({"AddMsgList": [], "SyncCheckKey": {"List": [{"Key": 1, "Val": 2}]}})");

    std::stop_source stop;
    // Starts with a value the test does not expect, so the final check passes only if the poller
    // has stored its result.
    std::atomic<SyncCheck> polled{SyncCheck::SessionLost};
    std::jthread poller([&] { polled = client.CheckSync(stop.get_token()); });
    // The workers start only once the poll has reached the server, or the calls might not overlap
    // at all.
    ASSERT_TRUE(server.WaitSeen("/cgi-bin/mmwebwx-bin/synccheck", 1));

    // Sends, syncs, saves and reads race the held poll and each other.
    std::vector<std::jthread> workers;
    std::atomic<int> sent{0};
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string text = "线程 " + std::to_string(t) + "\r\n第 " + std::to_string(i) + " 条";
                sent += client.SendText(text, "@@group") ? 1 : 0;
                client.SyncMessages();
                client.SaveSession();
                // One copy of the session is taken and checked, so both comparisons below use the
                // same moment.
                const WxSession s = client.Session();
                EXPECT_EQ(s.skey, "@crypt_14ae1b12_b73b");
                EXPECT_EQ(client.GetHeadImage(), s.headImage);
            }
        });
    }
    // Destroying a jthread joins it, so all workers have finished before the totals are read.
    workers.clear();
    // Three workers with five texts each, and none may fail.
    EXPECT_EQ(sent.load(), 15);
    EXPECT_EQ(client.Session().syncKey, "1_2");

    stop.request_stop();
    // The join makes sure the result is stored before it is read.
    poller.join();
    EXPECT_EQ(polled.load(), SyncCheck::Nothing);  // a stopped poll is not a lost session
}

TEST_F(ThreadsTest, MonitorLoopEndsOnLossAndOnStop) {
    LogIn();
    // One round with new messages, then 1101 for good: the second check uses up its eleven
    // requests and ends the loop.
    server.Script("/cgi-bin/mmwebwx-bin/synccheck",
                  {FakeWxServer::Reply{200, {}, "window.synccheck={retcode:\"0\",selector:\"2\"}"},
                   FakeWxServer::Reply{200, {}, "window.synccheck={retcode:\"1101\",selector:\"0\"}"}});
    server.Script("/cgi-bin/mmwebwx-bin/webwxsync",
                  R"({"AddMsgList": [{"MsgId": "1", "FromUserName": "@a", "MsgType": 1, "Content": "一"},)"
                  R"( {"MsgId": "2", "FromUserName": "@me", "MsgType": 1, "Content": "二"}]})");
    std::vector<std::string> seen;
    // An empty stop token can never ask for a stop, so only the lost session can end this run.
    const auto end = bot::RunMonitorLoop(client, {}, [&](const WxMessage& m) { seen.push_back(m.content); },
                                         std::chrono::milliseconds(1));
    EXPECT_EQ(end, bot::MonitorEnd::SessionLost);
    // The handler gets both messages in order, the account's own from @me included.
    EXPECT_EQ(seen, (std::vector<std::string>{"一", "二"}));

    server.Script("/cgi-bin/mmwebwx-bin/synccheck", {FakeWxServer::Reply{200, {}, "", true}});
    std::stop_source stop;
    std::jthread stopper([&] {
        // The first run made 12 requests, one with messages and eleven with 1101, so the 13th is
        // the held poll of the second run.
        server.WaitSeen("/cgi-bin/mmwebwx-bin/synccheck", 13);
        stop.request_stop();
    });
    // The loop runs on the test's own thread and must return while the server is still holding its
    // request.
    EXPECT_EQ(bot::RunMonitorLoop(client, stop.get_token(), [](const WxMessage&) {}), bot::MonitorEnd::Stopped);
}

// A webwxsync that cannot be read is told once with its reason, not round
// after round; a sync that goes through lets the next failure be told again.
TEST_F(ThreadsTest, MonitorLoopTellsOfAFailedSyncOnce) {
    LogIn();
    const FakeWxServer::Reply raised{200, {}, "window.synccheck={retcode:\"0\",selector:\"2\"}"};
    server.Script("/cgi-bin/mmwebwx-bin/synccheck",
                  {raised, raised, raised, raised, raised,
                   FakeWxServer::Reply{200, {}, "window.synccheck={retcode:\"1101\",selector:\"0\"}"}});
    const FakeWxServer::Reply garbled{200, {}, "<html>busy</html>"};
    server.Script("/cgi-bin/mmwebwx-bin/webwxsync",
                  {garbled, garbled, FakeWxServer::Reply{200, {}, R"({"AddMsgList": []})"}, garbled, garbled});
    std::vector<std::string> told;
    const auto end = bot::RunMonitorLoop(
            client, {}, [](const WxMessage&) {}, std::chrono::milliseconds(1), std::chrono::milliseconds(1), {},
            [&](const Outcome& failure) { told.push_back(failure.Describe()); });
    EXPECT_EQ(end, bot::MonitorEnd::SessionLost);
    EXPECT_EQ(server.Seen("/cgi-bin/mmwebwx-bin/webwxsync").size(), 5u);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], told[1]);
    EXPECT_EQ(told[0].rfind("bad reply", 0), 0u) << told[0];
}

}  // namespace
}  // namespace kestrin::wechat
