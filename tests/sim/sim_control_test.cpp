#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

class SimControlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--long-poll", "0.2"})) << sim_.Error(); }
    SimProcess sim_;
    WxClient client_{sim_};
};

TEST_F(SimControlTest, JournalRecordsHeadersInArrivalOrderAndBinaryBodiesAsBase64) {
    sim_.Post(sim_.Url("wx.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxinit?r=1&pass_ticket=x%2By"), "{\"a\":1}",
              {"X-Second: 2", "accept: */*", "Cookie: a=b", "X-First: 1"});
    sim_.Post(sim_.Url("file.wx.kestrin.localhost", "/up"), std::string("\xff\x00\x01", 3), {});
    auto journal = sim_.Journal();
    ASSERT_EQ(journal.size(), 2u);
    const auto& entry = journal[0];
    EXPECT_EQ(entry["method"], "POST");
    EXPECT_EQ(entry["host"], "wx.kestrin.localhost:" + std::to_string(sim_.Port()));
    EXPECT_EQ(entry["path"], "/cgi-bin/mmwebwx-bin/webwxinit?r=1&pass_ticket=x%2By");
    EXPECT_EQ(entry["body"], "{\"a\":1}");
    std::vector<std::string> names;
    for (const auto& header : entry["headers"]) names.push_back(header["name"]);
    auto at = [&names](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("X-Second"), at("accept"));
    EXPECT_LT(at("accept"), at("Cookie"));
    EXPECT_LT(at("Cookie"), at("X-First"));
    EXPECT_LT(at("X-First"), static_cast<long>(names.size()));
    EXPECT_EQ(journal[1]["bodyEncoding"], "base64");
    EXPECT_EQ(journal[1]["body"], "/wAB");
    EXPECT_EQ(sim_.Journal(1).size(), 1u);
    // Control requests stay out of the journal.
    EXPECT_EQ(sim_.Journal().size(), 2u);
}

TEST_F(SimControlTest, AFaultServesTheNextRequestsAndIsThenUsedUpOrCleared) {
    WxLogin login;
    ASSERT_TRUE(client_.LoginAndInit(&login));
    ASSERT_EQ(sim_.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/synccheck"}, {"count", 2},
                                     {"body", "window.synccheck={retcode:\"1102\",selector:\"0\"}"}})
                      .status,
              200);
    EXPECT_EQ(client_.SyncCheck(login).body, "window.synccheck={retcode:\"1102\",selector:\"0\"}");
    EXPECT_EQ(client_.SyncCheck(login).body, "window.synccheck={retcode:\"1102\",selector:\"0\"}");
    EXPECT_EQ(client_.SyncCheck(login).body, "window.synccheck={retcode:\"0\",selector:\"0\"}");

    ASSERT_EQ(sim_.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/*"}, {"count", 100}, {"action", "close"}}).status, 200);
    EXPECT_FALSE(client_.SyncCheck(login).Ok());
    ASSERT_EQ(sim_.Control("fault", {{"clear", true}}).status, 200);
    EXPECT_TRUE(client_.SyncCheck(login).Ok());

    sim_.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/synccheck"}, {"action", "truncate"}, {"body", "0123456789"},
                           {"bytes", 4}});
    HttpReply cut = client_.SyncCheck(login);
    EXPECT_FALSE(cut.Ok());
    EXPECT_EQ(cut.body, "0123");

    sim_.Control("fault", {{"path", "/cgi-bin/mmwebwx-bin/synccheck"}, {"status", 503}, {"delayMs", 200}});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client_.SyncCheck(login).status, 503);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

    EXPECT_EQ(sim_.Control("fault", {{"count", 1}}).status, 400);
    EXPECT_EQ(sim_.Control("fault", {{"path", "/x"}, {"action", "explode"}}).status, 400);
}

TEST_F(SimControlTest, ResetForgetsSessionsJournalAndConfiguration) {
    WxLogin login;
    ASSERT_TRUE(client_.LoginAndInit(&login));
    sim_.Control("block-login", {});
    ASSERT_EQ(sim_.Control("reset").status, 200);
    EXPECT_TRUE(sim_.Journal().empty());
    EXPECT_EQ(client_.SyncCheck(login).body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    WxLogin again;
    EXPECT_TRUE(client_.Login(&again));  // no longer blocked
    EXPECT_EQ(sim_.Control("no-such-thing").status, 404);
}

TEST(SimProcessTest, StopsCleanlyOnSigterm) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start()) << sim.Error();
    const auto port = sim.Port();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(sim.Stop());
    SimProcess second;
    EXPECT_TRUE(second.Start()) << second.Error();
}

}  // namespace
}  // namespace kestrin::sim::testing
