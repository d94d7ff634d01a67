// `post run` with the owner's channel: 状态 tells where the run stands, and
// 停止发单 ends it, before its first goods or after one.
#include <gtest/gtest.h>

#include <ctime>

#include "owner_channel_rig.h"

namespace kestrin::bot::testing {
namespace {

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

}  // namespace
}  // namespace kestrin::bot::testing
