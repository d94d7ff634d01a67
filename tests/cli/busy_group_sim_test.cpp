// A busy group on the wire: 300 texts arrive within a second at a guide group
// and `kestrinctl bot run` answers every one. Time is scaled down thirty-fold
// on both sides, so the assertion means what it means at the real pace: the
// pacer (30 a minute, burst 10, as 900 a minute here) stays under the
// server's refusal (60 a minute, here 60 in 2 s), which is under its ban
// (300 a minute, here 300 in 2 s).
#include <gtest/gtest.h>

#include <fstream>

#include "bot_run_rig.h"

namespace kestrin::bot::testing {
namespace {

using nlohmann::json;

constexpr int kTexts = 300;
constexpr double kScale = 30;
constexpr double kSendsPerMinute = 30 * kScale;
constexpr int kBurst = 10;
// Requests reach the simulator a little later than their slot, some later than others:
// the spacing may look this much tighter than the bucket's.
constexpr double kJitterMs = 250;

std::string Tag(int n) { return "#" + std::to_string(n) + "#"; }

TEST(BusyGroupSim, ThreeHundredTextsAreAllAnsweredInOrderNeverFasterThanThePacerAndTheAccountStaysSafe) {
    BotRunRig rig;
    ASSERT_EQ(rig.Problem(), "");
    std::ofstream(rig.Sim().ConfigFile(), std::ios::app)
            << "WeChatSendsPerMinute=" << kSendsPerMinute << "\nWeChatSendBurst=" << kBurst << "\n";
    json replies = json::array();
    for (int n = 1; n <= kTexts; ++n) replies.push_back({{"contains", Tag(n)}, {"text", "答" + Tag(n)}});
    ASSERT_EQ(rig.Sim()
                      .Control("config", {{"contacts", json::parse(R"([
                                              {"UserName": "@friend1", "NickName": "阿强"},
                                              {"IsGroup": true, "UserName": "@@busy1", "NickName": "忙群"}])")},
                                          {"turing", {{"replies", replies}}},
                                          {"sendRateWindowMs", static_cast<int>(60'000 / kScale)},
                                          {"sendsPerMinuteLimit", 60},
                                          {"banSendsPerMinute", 300}})
                      .status,
              200);
    ASSERT_TRUE(rig.Start({"--set", "friendGuideCheck=1", "--set", "enableTuringCheck=1", "--set",
                           "turingKeyEdit=0123456789abcdef0123456789abcdef", "--set", "menuTextEdit=欢迎光临",
                           "--guide-group", "忙群"}))
            << rig.Output();

    const std::size_t mark = rig.Mark();
    for (int n = 1; n <= kTexts; ++n)
        ASSERT_EQ(rig.Inject({{"from", "@@busy1"}, {"sender", "@m" + std::to_string(n % 7)}, {"content", "聊天" + Tag(n)}}),
                  "");
    // A friend writes while the group's replies are still queued.
    const std::size_t repliedBefore = rig.Sim().ControlJson("sends")["sends"].size();
    ASSERT_EQ(rig.Inject({{"from", "@friend1"}, {"content", "菜单"}}), "");
    rig.WaitSends(mark, kTexts + 1, std::chrono::seconds(120));

    const json report = rig.Sim().ControlJson("sends");
    std::vector<std::string> groupReplies;
    std::vector<double> times;
    int friendAt = -1;
    for (const json& send : report["sends"]) {
        times.push_back(send["time"].get<double>());
        if (send["to"] == "@friend1") friendAt = static_cast<int>(groupReplies.size());
        else if (send["to"] == "@@busy1") groupReplies.push_back(send["content"]);
    }
    std::vector<std::string> expected;
    for (int n = 1; n <= kTexts; ++n) expected.push_back("答" + Tag(n));
    EXPECT_EQ(groupReplies, expected);  // all of them, in the order asked
    // The monitor kept reading: the friend was answered long before the group's queue ran out
    // (a blocked monitor would have answered after all of it).
    ASSERT_GE(friendAt, 0) << "the friend got no reply";
    EXPECT_LT(static_cast<std::size_t>(friendAt), repliedBefore + kTexts / 3)
            << "group replies before the friend's: " << friendAt << ", when the friend wrote: " << repliedBefore;

    // Never faster than the bucket: any k sends in a row span at least (k - burst) intervals.
    const double intervalMs = 60'000 / kSendsPerMinute;
    double worst = -1e9;
    for (std::size_t i = 0; i < times.size(); ++i)
        for (std::size_t j = i + kBurst; j < times.size(); ++j)
            worst = std::max(worst, (static_cast<double>(j - i) - kBurst + 1) * intervalMs - (times[j] - times[i]));
    RecordProperty("tightestBeyondBucketMs", std::to_string(worst));
    RecordProperty("spanMs", std::to_string(times.empty() ? 0 : times.back() - times.front()));
    EXPECT_LE(worst, kJitterMs) << "sends closer together than the pacer allows, by " << worst << " ms";
    // The whole run took as long as the pace says, not less.
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kTexts + 1));
    EXPECT_GE(times.back() - times.front(), (kTexts - kBurst) * intervalMs - kJitterMs);

    EXPECT_EQ(report["tooFrequent"], 0);
    EXPECT_EQ(report["banned"], false);
    const std::string out = rig.Output();
    EXPECT_EQ(out.find("发送过于频繁"), std::string::npos);
    EXPECT_EQ(out.find("回复发送失败"), std::string::npos);
    EXPECT_EQ(out.find("掉线"), std::string::npos);
    EXPECT_EQ(rig.Stop(), 0);
}

}  // namespace
}  // namespace kestrin::bot::testing
