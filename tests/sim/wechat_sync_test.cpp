/*
 * Drives the simulator's message flow as a web client would: a control call queues a message,
 * synccheck reports that something waits, and webwxsync hands it over together with new keys. Sync
 * stores those keys in the WxLogin it is given, so progress is kept in login_ and the order of
 * calls matters. The tests cover single delivery, held polls, the JSON shapes of several message
 * types, and refusals.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

class WeChatSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The short long poll lets a synccheck with nothing to report answer soon; the test of
        // held polls raises it.
        ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error();
        ASSERT_TRUE(client_.LoginAndInit(&login_));
    }
    nlohmann::json Json(const HttpReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

    SimProcess sim_;
    WxClient client_{sim_};
    WxLogin login_;
};

TEST_F(WeChatSyncTest, AQueuedMessageIsReturnedOnceAndNeverAgain) {
    EXPECT_EQ(client_.SyncCheck(login_).body, "window.synccheck={retcode:\"0\",selector:\"0\"}");
    auto queued = sim_.ControlJson("message", {{"from", "张三"}, {"content", "买<纸巾> & 湿巾"}});
    ASSERT_TRUE(queued["ok"].get<bool>());
    EXPECT_EQ(client_.SyncCheck(login_).body, "window.synccheck={retcode:\"0\",selector:\"2\"}");

    // Copied now because Sync overwrites login_.syncKey with the reply's SyncCheckKey.
    const nlohmann::json before = login_.syncKey;
    auto first = Json(client_.Sync(login_));
    ASSERT_EQ(first["AddMsgCount"], 1) << first.dump();
    const auto& message = first["AddMsgList"][0];
    EXPECT_EQ(message["MsgId"], queued["msgId"]);
    EXPECT_EQ(message["MsgType"], 1);
    EXPECT_EQ(message["Content"], "买&lt;纸巾&gt; &amp; 湿巾");
    EXPECT_EQ(message["ToUserName"], login_.userName);
    EXPECT_EQ(message["FromUserName"].get<std::string>().size(), 33u);
    EXPECT_NE(first["SyncKey"], before);
    EXPECT_EQ(first["SyncCheckKey"]["List"].size(), 5u);

    // The next round, with a key built from SyncCheckKey, finds nothing.
    EXPECT_EQ(client_.SyncCheck(login_).body, "window.synccheck={retcode:\"0\",selector:\"0\"}");
    EXPECT_EQ(Json(client_.Sync(login_))["AddMsgCount"], 0);
    // A stale key gets nothing again either, only the current keys.
    WxLogin stale = login_;
    // Only the copy goes back to the old key, and Sync then updates only the copy, so login_ still
    // holds the current keys for the last comparison.
    stale.syncKey = before;
    auto again = Json(client_.Sync(stale));
    EXPECT_EQ(again["AddMsgCount"], 0);
    EXPECT_EQ(again["SyncCheckKey"], login_.syncKey);
}

TEST_F(WeChatSyncTest, AHeldSynccheckWakesForAMessageAndEndsWith1101WhenTheSessionDrops) {
    // Twenty seconds is well above the 10 second limit checked below, so a poll that ran to its
    // end instead of being woken would fail the test.
    ASSERT_EQ(sim_.Control("config", {{"longPollSeconds", 20}}).status, 200);
    auto started = std::chrono::steady_clock::now();
    auto held = std::async(std::launch::async, [&] { return client_.SyncCheck(login_); });
    // Gives the request time to arrive and be held. Were the message queued first, synccheck would
    // answer at once and prove nothing about waking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sim_.Control("message", {{"from", "Lucy"}, {"content", "在吗"}}).status, 200);
    // get() has to come before Sync: the other thread reads login_ while its poll runs, and Sync
    // writes to it.
    EXPECT_EQ(held.get().body, "window.synccheck={retcode:\"0\",selector:\"2\"}");
    // Takes the message and moves the key; otherwise the next poll would answer at once with
    // selector 2 instead of being held.
    client_.Sync(login_);

    auto dropped = std::async(std::launch::async, [&] { return client_.SyncCheck(login_); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sim_.Control("drop-session").status, 200);
    EXPECT_EQ(dropped.get().body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(client_.SyncCheck(login_).body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    EXPECT_EQ(Json(client_.Sync(login_))["BaseResponse"]["Ret"], 1101);
}

TEST_F(WeChatSyncTest, GroupMessagesLinksAndFriendRequestsArriveInTheServerShapes) {
    sim_.Control("message", {{"from", "省钱购物群<span class=\"emoji emoji1f4b0\"></span>"}, {"content", "买 a<b"}});
    sim_.Control("message", {{"from", "隐藏的优惠群"}, {"sender", "@abc"}, {"content", "hi"}});
    sim_.Control("message", {{"from", "小美<span class=\"emoji emoji1f338\"></span>"}, {"type", 49}, {"content", "好货"},
                             {"url", "https://mobile.yangkeduo.com/goods.html?goods_id=123456789&page_from=23"}});
    sim_.Control("message", {{"from", "陌生人"}, {"type", 37}, {"content", "我是小王"}, {"nickName", "小王"},
                             {"ticket", "v2_abc@stranger"}});
    sim_.Control("message", {{"from", "self"}, {"to", "filehelper"}, {"content", "note"}});
    // A rejected message must not be queued either: the sync below returns five, not six.
    EXPECT_EQ(sim_.Control("message", {{"from", "nobody we know"}}).status, 400);

    auto json = Json(client_.Sync(login_));
    ASSERT_EQ(json["AddMsgCount"], 5) << json.dump();
    const auto& list = json["AddMsgList"];
    const std::string group = list[0]["FromUserName"];
    EXPECT_EQ(group.rfind("@@", 0), 0u);
    const std::string content = list[0]["Content"];
    // The sender prefix keeps its line break tag unescaped, while the text after it is escaped.
    // substr throws if the prefix is missing, since find then gives npos.
    EXPECT_EQ(content.substr(content.find(":<br/>")), ":<br/>买 a&lt;b");
    EXPECT_EQ(content.find('@'), 0u);
    EXPECT_EQ(list[1]["Content"], "@abc:<br/>hi");
    // The group outside the address book shows up by its message, once.
    ASSERT_EQ(json["ModContactList"].size(), 1u);
    EXPECT_EQ(json["ModContactList"][0]["NickName"], "隐藏的优惠群");

    EXPECT_EQ(list[2]["MsgType"], 49);
    EXPECT_EQ(list[2]["AppMsgType"], 5);
    EXPECT_EQ(list[2]["Url"], "https://mobile.yangkeduo.com/goods.html?goods_id=123456789&page_from=23");
    // The address is escaped once inside Content, so its ampersand reads &amp;, while the Url
    // field above carries it plain.
    EXPECT_NE(list[2]["Content"].get<std::string>().find(
                      "&lt;url&gt;https://mobile.yangkeduo.com/goods.html?goods_id=123456789&amp;page_from=23&lt;/url&gt;"),
              std::string::npos);

    EXPECT_EQ(list[3]["MsgType"], 37);
    EXPECT_EQ(list[3]["RecommendInfo"]["Ticket"], "v2_abc@stranger");
    EXPECT_EQ(list[3]["RecommendInfo"]["NickName"], "小王");
    EXPECT_EQ(list[3]["RecommendInfo"]["UserName"].get<std::string>().rfind("@", 0), 0u);
    EXPECT_EQ(list[4]["FromUserName"], login_.userName);

    sim_.Control("message", {{"from", "隐藏的优惠群"}, {"content", "again"}});
    EXPECT_EQ(Json(client_.Sync(login_))["ModContactList"].size(), 0u);
}

TEST_F(WeChatSyncTest, SynccheckIsRefusedOnTheWrongPushHostOrWithAWrongSkey) {
    // Everything but skey stays valid in the copy, so the refusal can be traced to it.
    WxLogin wrong = login_;
    wrong.skey = "@crypt_00000000_00000000000000000000000000000000";
    EXPECT_EQ(client_.SyncCheck(wrong).body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    // Built by hand because SyncCheck has the webpush.wx2 host fixed in it; skey, sid and cookies
    // are the session's own.
    HttpReply otherHost = sim_.Get(sim_.Url("webpush.wx.kestrin.localhost",
                                            "/cgi-bin/mmwebwx-bin/synccheck?r=1&skey=" + login_.skey + "&sid=" +
                                                    login_.sid + "&uin=" + login_.uin +
                                                    "&deviceid=e123456789012345&synckey=&_=2"),
                                   {"Cookie: " + login_.cookies});
    EXPECT_EQ(otherHost.body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
}

}  // namespace
}  // namespace kestrin::sim::testing
