// Random faults of kestrin-sim: what each kind does to a request, the same
// faults again for the same seed, session loss, and the ways to switch them.
#include <gtest/gtest.h>

#include <map>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

using nlohmann::json;

class RandomFaultsTest : public ::testing::Test {
protected:
    // Every test gets its own process, so faults and counts never carry over from one test to the
    // next. The short long-poll time keeps sync checks from holding the tests up.
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--long-poll", "0.2"})) << sim_.Error(); }

    HttpReply Version() const { return sim_.Get(sim_.Url("pages.kestrin.localhost", "/version.txt")); }
    // Reading the statistics is neither faulted nor counted: the first test sees exactly 60
    // requests after 60 fetches, even at rate 1.
    json Stats() const { return json::parse(sim_.Get(sim_.Url("pages.kestrin.localhost", "/_sim/fault")).body); }
    // A failed ASSERT here leaves only this helper, not the calling test, which then goes on with
    // the former settings.
    void Random(const json& settings) const {
        const HttpReply reply = sim_.Control("fault", {{"random", settings}});
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // `count` version-file requests; each one's outcome is checked against the
    // fault the journal says it met. The faults, in order.
    std::vector<std::string> FetchAndCheck(int count) const {
        // The journal length before the first fetch marks where the new entries begin, so
        // Journal(mark) holds just the requests made here.
        const std::size_t mark = sim_.Journal().size();
        std::vector<HttpReply> replies;
        for (int i = 0; i < count; ++i) replies.push_back(Version());
        const auto journal = sim_.Journal(mark);
        EXPECT_EQ(journal.size(), replies.size());
        std::vector<std::string> faults;
        // The sizes were only expected to match, not asserted, so the loop stops at the shorter
        // list and never reads past either one.
        for (std::size_t i = 0; i < std::min(journal.size(), replies.size()); ++i) {
            // An entry without a fault member gives "", which stands for a request that was served
            // normally.
            const std::string fault = journal[i].value("fault", "");
            const HttpReply& reply = replies[i];
            const bool real = reply.Ok() && reply.status == 200 && reply.body == "23";
            // A delayed reply must still be the real one, only later. The other kinds each have to
            // spoil the reply in their own way, and a name not listed here fails the test.
            if (fault.empty() || fault == "delay") EXPECT_TRUE(real) << i << " " << fault;
            else if (fault == "5xx") EXPECT_TRUE(reply.Ok() && reply.status >= 500 && reply.status <= 504) << i;
            else if (fault == "garbage") EXPECT_TRUE(reply.Ok() && reply.status == 200 && !real) << i;
            else if (fault == "close") EXPECT_TRUE(!reply.Ok() && reply.status == 0) << i;
            else if (fault == "truncate")  // cut on the wire, or whole but cut JSON
                EXPECT_TRUE(!reply.Ok() || (reply.status == 200 && reply.body.rfind('{', 0) == 0 && !real)) << i;
            else ADD_FAILURE() << "unexpected fault " << fault;
            // The fault is recorded even when its check failed, so positions in the result still
            // match the order of the requests.
            faults.push_back(fault);
        }
        return faults;
    }

    SimProcess sim_;
};

TEST_F(RandomFaultsTest, EachKindDoesWhatItSaysAndASeedRepeatsTheFaults) {
    // Rate 1 faults every request, and the delay range of 0 to 20 ms keeps sixty of them quick.
    const json settings = {{"rate", 1}, {"seed", 7}, {"delayMs", {0, 20}}};
    Random(settings);
    const auto first = FetchAndCheck(60);
    std::map<std::string, int> byKind;
    for (const auto& fault : first) ++byKind[fault];
    // The fixed seed makes this draw the same on each run, so finding all five kinds among 60
    // requests does not depend on luck.
    EXPECT_EQ(byKind.size(), 5u) << "delay, 5xx, garbage, truncate and close all drawn";
    const json stats = Stats();
    EXPECT_EQ(stats["on"], true);
    EXPECT_EQ(stats["requests"], 60);
    EXPECT_EQ(stats["total"], 60);
    for (const auto& [kind, count] : byKind) EXPECT_EQ(stats["injected"][kind], count) << kind;

    // Restarting with the seed starts the same sequence over; another seed does not.
    Random(settings);
    EXPECT_EQ(FetchAndCheck(60), first);
    Random({{"rate", 1}, {"seed", 8}, {"delayMs", {0, 20}}});
    EXPECT_NE(FetchAndCheck(60), first);

    ASSERT_EQ(sim_.Control("fault", {{"random", false}}).status, 200);
    EXPECT_EQ(FetchAndCheck(10), std::vector<std::string>(10, ""));
    EXPECT_EQ(Stats()["on"], false);
    // Three rounds of 60 at rate 1 make 180. Setting a seed again did not clear the total, and the
    // ten requests after switching off added nothing.
    EXPECT_EQ(Stats()["total"], 180) << "the counts outlive switching off";
}

TEST_F(RandomFaultsTest, RateIsTheShareOfRequestsFaultedAndRulesComeFirst) {
    Random({{"rate", 0.25}, {"seed", 3}, {"kinds", {"5xx"}}});
    const auto faults = FetchAndCheck(200);
    // At rate 0.25 about 50 of the 200 requests should be hit. The strict bounds accept 26 to 74,
    // wide enough that a change of generator should still pass.
    const auto hit = std::count(faults.begin(), faults.end(), "5xx");
    EXPECT_GT(hit, 25);
    EXPECT_LT(hit, 75);

    Random({{"rate", 1}, {"seed", 3}, {"kinds", {"close"}}});
    // This rule competes with a random close on every request. The first fetch gets 418, so the
    // rule wins; the second is closed, so the rule served once and random faults took over again.
    ASSERT_EQ(sim_.Control("fault", {{"path", "/version.txt"}, {"status", 418}, {"body", "teapot"}}).status, 200);
    EXPECT_EQ(Version().status, 418);
    EXPECT_FALSE(Version().Ok());
    ASSERT_EQ(sim_.Control("fault", {{"clear", true}}).status, 200);
    EXPECT_EQ(Version().body, "23") << "clear ends random faults too";
}

TEST_F(RandomFaultsTest, SessionLossEndsTheLiveSessionsBeforeTheRequestIsServed) {
    WxClient client(sim_);
    WxLogin login;
    ASSERT_TRUE(client.LoginAndInit(&login));
    ASSERT_EQ(client.SyncCheck(login).body, "window.synccheck={retcode:\"0\",selector:\"0\"}");
    // Only sessionLoss is set, so no other kind of fault can disturb the sync checks.
    Random({{"sessionLoss", 1}});
    const std::size_t mark = sim_.Journal().size();
    // The request that draws the loss already sees 1101, which proves the session ended before the
    // answer was made. The second check finds it still gone.
    EXPECT_EQ(client.SyncCheck(login).body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    EXPECT_EQ(client.SyncCheck(login).body, "window.synccheck={retcode:\"1101\",selector:\"0\"}");
    const auto journal = sim_.Journal(mark);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].value("fault", ""), "session");
    EXPECT_FALSE(journal[1].contains("fault")) << "no live session left to lose";
    // Comparing the whole object also proves that no other kind was counted.
    EXPECT_EQ(Stats()["injected"], json({{"session", 1}}));

    // Losses must stop before the new login, since a chance of 1 would end that session as well.
    ASSERT_EQ(sim_.Control("fault", {{"random", false}}).status, 200);
    WxLogin again;
    ASSERT_TRUE(client.LoginAndInit(&again));
    EXPECT_EQ(client.SyncCheck(again).body, "window.synccheck={retcode:\"0\",selector:\"0\"}");
}

TEST_F(RandomFaultsTest, ControlIsNeverFaultedAndBadSettingsAreRefused) {
    // The list covers a rate above 1, a negative chance, an unknown kind, no kinds at all, a delay
    // range that runs backwards or has one number, a seed that is text, and a string other than a
    // settings object.
    for (const json& bad : {json{{"rate", 2}}, json{{"sessionLoss", -0.1}}, json{{"kinds", {"explode"}}},
                            json{{"kinds", json::array()}}, json{{"delayMs", {50, 10}}}, json{{"delayMs", {0}}},
                            json{{"seed", "x"}}, json("on")})
        EXPECT_EQ(sim_.Control("fault", {{"random", bad}}).status, 400) << bad.dump();
    // Refused settings must not switch anything on.
    EXPECT_EQ(Stats()["on"], false);

    SimProcess faulty;
    ASSERT_TRUE(faulty.Start({"--fault-rate", "1", "--fault-seed", "5", "--session-loss", "0.5"})) << faulty.Error();
    const auto stats = [&faulty] {
        return json::parse(faulty.Get(faulty.Url("pages.kestrin.localhost", "/_sim/fault")).body);
    };
    EXPECT_EQ(stats()["settings"]["seed"], 5);
    EXPECT_EQ(stats()["settings"]["sessionLoss"], 0.5);
    // With every ordinary request faulted, these control calls still succeed, and they are left
    // out of the total checked below.
    EXPECT_EQ(faulty.Control("message", {{"from", "张三"}, {"content", "在吗"}}).status, 200);
    EXPECT_EQ(faulty.Control("config", {{"longPollSeconds", 0.1}}).status, 200);
    // The reply is ignored because any fault may have hit it; only the count of 1 matters. Nobody
    // has logged in, so the session-loss chance has nothing to act on.
    faulty.Get(faulty.Url("pages.kestrin.localhost", "/version.txt"));
    EXPECT_EQ(stats()["total"], 1);
    ASSERT_EQ(faulty.Control("reset").status, 200);
    EXPECT_EQ(stats()["on"], true) << "a reset goes back to the command line's faults";
    EXPECT_EQ(stats()["total"], 0);

    // The first element names its type because the loop deduces the list's type from it; the bare
    // braces after it then convert. Each bad value must stop the program from starting.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--fault-rate", "1.5"},
                                                 {"--session-loss", "x"}, {"--fault-seed", "-1"}}) {
        SimProcess refused;
        EXPECT_FALSE(refused.Start(args)) << args[0];
    }
}

}  // namespace
}  // namespace kestrin::sim::testing
