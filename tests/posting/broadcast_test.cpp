// Broadcast with fake ports.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>

#include "posting/broadcast.h"
#include "posting_fakes.h"
#include "state/window_state.h"
#include "support/recording_user_interface.h"

namespace kestrin::posting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

class BroadcastTest : public ::testing::Test {
protected:
    BroadcastTest() {
        for (const char* name : {"g1", "g2", "g3"}) w.broadcastGroupList.AddRow({name, std::string("@@") + name});
        w.broadcastTextEdit.SetText("今晚八点{商品名称}");
        w.broadcastIntervalEdit.SetText("10");
    }
    Broadcast::Result Run() {
        EXPECT_TRUE(broadcast.Start());
        broadcast.WaitUntilIdle();
        return broadcast.LastResult();
    }

    state::WindowState w;
    kestrin::testing::RecordingUserInterface ui;
    CallLog log;
    FakeSender sender{log};
    FakeDownloader downloader{log};
    FakePause pause{log};
    CallLog problems;  // what the broadcast logged
    Broadcast broadcast{w, ui, sender, downloader, pause, nullptr,
                        [this](const std::string& problem) { problems.Add(problem); }};
};

TEST_F(BroadcastTest, PictureThenTextToEachGroupWithAPauseAfterEach) {
    w.broadcastImageUrlEdit.SetText("http://pic/1.png");
    bool enabledDuring = true;
    pause.onWait = [&](int n, std::stop_token) {
        if (n == 1) enabledDuring = w.broadcastStartButton.Enabled();
    };
    const auto result = Run();
    const std::vector<std::string> perGroup = {"get http://pic/1.png", "image @@G bytes-of:http://pic/1.png",
                                               "text @@G 今晚八点{商品名称}", "wait 10000"};
    std::vector<std::string> expected;
    for (const char* g : {"g1", "g2", "g3"})
        for (std::string e : perGroup) {
            if (auto at = e.find("@@G"); at != std::string::npos) e.replace(at + 2, 1, g);
            expected.push_back(e);
        }
    EXPECT_EQ(log.Lines(), expected);
    EXPECT_FALSE(enabledDuring);
    EXPECT_TRUE(w.broadcastStartButton.Enabled());
    EXPECT_EQ(result.groups, 3);
    EXPECT_TRUE(result.allSent);
    // Every send is kept with the receipt it got, group by group.
    std::vector<std::string> sends;
    for (const SendRecord& r : result.sends)
        sends.push_back(r.groupName + (r.kind == SendRecord::Kind::Image ? " image " : " text ") + r.sent.msgId +
                        "/" + r.sent.clientMsgId);
    EXPECT_THAT(sends, ElementsAre("g1 image m1/c1", "g1 text m2/c2", "g2 image m3/c3", "g2 text m4/c4",
                                   "g3 image m5/c5", "g3 text m6/c6"));
}

TEST_F(BroadcastTest, EmptyTextSendsNothing) {
    w.broadcastTextEdit.SetText("");
    w.broadcastImageUrlEdit.SetText("http://pic/1.png");
    const auto result = Run();
    ASSERT_EQ(ui.Messages().size(), 1u);
    EXPECT_EQ(ui.Messages()[0].text, kEmptyBroadcastText);
    EXPECT_THAT(log.Lines(), IsEmpty());
    EXPECT_TRUE(result.emptyText);
    EXPECT_FALSE(result.allSent);
}

TEST_F(BroadcastTest, InputsAreReadAgainForEveryGroup) {
    w.broadcastIntervalEdit.SetText("abc");
    pause.onWait = [&](int n, std::stop_token) {
        if (n == 1) {
            w.broadcastTextEdit.SetText("改了");
            w.broadcastIntervalEdit.SetText("2");
            w.broadcastImageUrlEdit.SetText("p");
        }
    };
    Run();
    EXPECT_THAT(log.Lines(), ElementsAre("text @@g1 今晚八点{商品名称}", "wait 0", "get p", "image @@g2 bytes-of:p",
                                           "text @@g2 改了", "wait 2000", "get p", "image @@g3 bytes-of:p",
                                           "text @@g3 改了", "wait 2000"));
}

TEST_F(BroadcastTest, AFailedSendIsReportedAndTheNextGroupFollows) {
    sender.ok = false;
    const auto result = Run();
    EXPECT_EQ(result.groups, 3);
    EXPECT_FALSE(result.allSent);
    EXPECT_THAT(problems.Lines(),
                ElementsAre("群发失败（g1）：too frequent: ret 1205", "群发失败（g2）：too frequent: ret 1205",
                            "群发失败（g3）：too frequent: ret 1205",
                            "群发完毕：0个群已送达，3个群未送达（g1：too frequent: ret 1205；g2：too frequent: ret "
                            "1205；g3：too frequent: ret 1205）"));
    EXPECT_EQ(result.groupsTaken, 0);
    ASSERT_EQ(result.sends.size(), 3u);
    for (const SendRecord& r : result.sends) {
        EXPECT_EQ(r.outcome.Describe(), "too frequent: ret 1205") << r.groupName;
        EXPECT_TRUE(r.sent.msgId.empty()) << r.groupName;
    }
}

TEST_F(BroadcastTest, TheEndLineCountsTheGroupsTheServerTook) {
    w.broadcastImageUrlEdit.SetText("p");
    sender.tooLarge = {"image @@g2"};
    const auto result = Run();
    EXPECT_EQ(result.groups, 3);
    EXPECT_EQ(result.groupsTaken, 2);
    ASSERT_EQ(result.missed.size(), 1u);
    EXPECT_EQ(result.missed[0].groupName, "g2");
    EXPECT_THAT(problems.Lines(), ElementsAre("图片发送失败（g2）：too large: over 25 MB",
                                              "群发完毕：2个群已送达，1个群未送达（g2：too large: over 25 MB）"));
}

TEST_F(BroadcastTest, OneAtATime) {
    std::promise<void> pausing, release;
    auto released = release.get_future().share();
    pause.onWait = [&](int n, std::stop_token) {
        if (n != 1) return;
        pausing.set_value();
        released.wait();
    };
    ASSERT_TRUE(broadcast.Start());
    pausing.get_future().wait();
    EXPECT_FALSE(broadcast.Start());
    release.set_value();
    broadcast.WaitUntilIdle();
    EXPECT_EQ(broadcast.LastResult().groups, 3);
}

}  // namespace
}  // namespace kestrin::posting
