// The posting scheduler with fake ports: what it sends, in which order, when
// it pauses and stops, and how it marks the rows.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "posting/posting_compose.h"
#include "posting/posting_scheduler.h"
#include "posting_fakes.h"
#include "state/window_state.h"
#include "state/word_list.h"
#include "support/recording_user_interface.h"

namespace kestrin::posting {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

struct Rig {
    Rig() {
        // The number behind the selected position becomes the tail of the pid: with 8526789 from
        // the scheduler's callback, position 1 gives "8526789_1".
        w.pidCombo.SetItems({{"群推广位1", 1}, {"群推广位2", 2}});
        w.pidCombo.Select(0);
        w.modeTextRadio.SetChecked(true);
        w.modeImageTextRadio.SetChecked(false);
        // The leading C or N shows in a sent text which of the two templates was used.
        w.postCouponTemplateEdit.SetText("C {商品名称} {商品链接}");
        w.postNoCouponTemplateEdit.SetText("N {商品名称} {商品链接}");
        // Both intervals are typed in seconds, while the log and the timer show milliseconds: 10
        // becomes 10000 and 3 becomes 3000.
        w.goodsIntervalEdit.SetText("10");
        w.groupIntervalEdit.SetText("3");
        emoji.Replace({"微笑"});
    }

    // Goods id and picture are derived from the name, so "A" shows up in the log as id-A and
    // pic/A. The returned row id stays valid when other rows are removed, unlike an index.
    std::uint64_t AddGoods(const std::string& name, const std::string& coupon = "3元", const std::string& rate = "30%") {
        return w.postingGoodsList.AddRow(
                {name, "9.9元", rate, coupon, "500单", "80张", "未发单", "id-" + name, "pic/" + name});
    }
    // "默认" takes the position selected in pidCombo; any other text is looked up among the combo's
    // items by name.
    void AddGroup(const std::string& name, const std::string& pid = "默认") {
        w.postingGroupList.AddRow({name, "@@" + name, pid});
    }
    // The row must still exist, as the lookup result is dereferenced without a check.
    std::string Status(std::uint64_t id) { return w.postingGoodsList.Row(id)->columns[kStatusColumn]; }

    // Starts posting and waits until the worker has ended.
    void RunToEnd() {
        scheduler.Start();
        scheduler.WaitUntilIdle();
    }
    // Texts of the messages shown to the user, in order. Problems that are only logged go to the
    // problems list instead.
    std::vector<std::string> Messages() {
        std::vector<std::string> texts;
        for (const auto& m : ui.Messages()) texts.push_back(m.text);
        return texts;
    }

    state::WindowState w;
    kestrin::testing::RecordingUserInterface ui;
    state::WordList emoji;
    // One log shared by all the fakes, so a test can check the order of calls across link,
    // download, send and pause.
    CallLog log;
    FakeSender sender{log};
    FakeLinks links{log};
    FakeDownloader downloader{log};
    FakePause pause{log};
    RecordingObserver observer;
    CallLog problems;  // what the scheduler logged
    // The callback gives the fixed first half of every pid, and the last port collects problems
    // apart from the call log, so failures do not disturb the expected call order.
    PostingScheduler scheduler{w,
                               ui,
                               emoji,
                               [] { return std::string("8526789"); },
                               PostingPorts{sender, links, downloader, pause,
                                            [this](const std::string& problem) { problems.Add(problem); }},
                               &observer};
};

class SchedulerTest : public ::testing::Test, public Rig {};

// The full course of a normal run. Each goods takes two pauses of 3 s, so 6 s of the 10 s goods
// interval are used up and 4000 ms remain before B. After B no row waits, so posting ends without
// another interval.
TEST_F(SchedulerTest, OneGoodsPerTickToEveryGroupWithPausesThenStops) {
    const auto a = AddGoods("A");
    // A coupon of "0元" counts as no coupon and selects the N template.
    const auto b = AddGoods("B", "0元");
    AddGroup("g1");
    AddGroup("g2", "群推广位2");
    RunToEnd();
    EXPECT_THAT(log.Lines(),
                ElementsAre("link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A", "wait 3000",
                            "link 8526789_2 id-A wechat", "text @@g2 C A L:8526789_2:id-A", "wait 3000",
                            // the next tick falls due 10 s after the first began
                            "wait 4000",
                            "link 8526789_1 id-B wechat", "text @@g1 N B L:8526789_1:id-B", "wait 3000",
                            "link 8526789_2 id-B wechat", "text @@g2 N B L:8526789_2:id-B", "wait 3000"));
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "已发单");
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
    EXPECT_THAT(Messages(), IsEmpty());
    EXPECT_TRUE(w.startPostingButton.Visible());
    EXPECT_FALSE(w.stopPostingButton.Visible());
    // A period of 0 means the timer is off.
    EXPECT_EQ(w.postingTimer.PeriodMs(), 0);
}

TEST_F(SchedulerTest, ButtonsAndTimerWhilePosting) {
    AddGoods("A");
    AddGoods("B");
    AddGroup("g1");
    bool startShown = true, stopShown = false;
    int period = 0;
    // The window is sampled during the first pause because by the end of the run the buttons and
    // the timer are back in their idle state.
    pause.onWait = [&](int n, std::stop_token) {
        if (n != 1) return;
        startShown = w.startPostingButton.Visible();
        stopShown = w.stopPostingButton.Visible();
        period = w.postingTimer.PeriodMs();
    };
    RunToEnd();
    EXPECT_FALSE(startShown);
    EXPECT_TRUE(stopShown);
    EXPECT_EQ(period, 10000);
}

// Two groups at 6 s make a tick last 12 s, past the next one's due time at 10 s. B therefore
// starts without a goods wait, and only the four group pauses are logged.
TEST_F(SchedulerTest, ATickDueDuringAnotherRunsRightAfterIt) {
    AddGoods("A");
    AddGoods("B");
    AddGroup("g1");
    AddGroup("g2");
    w.groupIntervalEdit.SetText("6");  // 2 × 6 s > 10 s
    RunToEnd();
    std::vector<std::string> waits;
    for (const auto& e : log.Lines())
        if (e.rfind("wait", 0) == 0) waits.push_back(e);
    EXPECT_THAT(waits, ElementsAre("wait 6000", "wait 6000", "wait 6000", "wait 6000"));
}

TEST_F(SchedulerTest, TheFourModes) {
    struct Case {
        // A pointer to member, so that each case can name its radio before the window it belongs
        // to exists.
        state::CheckField state::WindowState::*radio;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
            {&state::WindowState::modeImageTextRadio,
             {"link 8526789_1 id-A wechat", "get pic/A", "image @@g1 bytes-of:pic/A", "text @@g1 C A L:8526789_1:id-A"}},
            {&state::WindowState::modeTextRadio, {"link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A"}},
            {&state::WindowState::modeQrImageRadio,
             {"link 8526789_1 id-A wechat", "qr 8526789_1 id-A", "get qr/id-A_8526789_1",
              "image @@g1 bytes-of:qr/id-A_8526789_1"}},
            {&state::WindowState::modeQrImageTextRadio,
             {"link 8526789_1 id-A wechat", "qr 8526789_1 id-A", "get qr/id-A_8526789_1",
              "image @@g1 bytes-of:qr/id-A_8526789_1", "text @@g1 C A L:8526789_1:id-A"}},
    };
    for (const Case& c : cases) {
        // Every case gets its own window, log and fakes, because a posted row or an old call would
        // spoil the next one. Only ui and emoji are borrowed from the fixture.
        state::WindowState window;
        CallLog calls;
        FakeSender s{calls};
        FakeLinks l{calls};
        FakeDownloader d{calls};
        FakePause p{calls};
        window.pidCombo.SetItems({{"群推广位1", 1}});
        window.pidCombo.Select(0);
        window.postCouponTemplateEdit.SetText("C {商品名称} {商品链接}");
        // Comparing addresses checks exactly the case's radio and clears the other three, whatever
        // the window starts with.
        for (auto* radio : {&window.modeImageTextRadio, &window.modeTextRadio, &window.modeQrImageRadio,
                            &window.modeQrImageTextRadio})
            radio->SetChecked(radio == &(window.*c.radio));
        window.postingGoodsList.AddRow({"A", "9.9元", "30%", "3元", "500单", "80张", "未发单", "id-A", "pic/A"});
        window.postingGroupList.AddRow({"g1", "@@g1", "默认"});
        // An interval of 0 still goes through the pause port and is logged as "wait 0".
        window.groupIntervalEdit.SetText("0");
        PostingScheduler run{window, ui, emoji, [] { return std::string("8526789"); }, PostingPorts{s, l, d, p}};
        run.Start();
        run.WaitUntilIdle();
        std::vector<std::string> got = calls.Lines();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), "wait 0");  // the pause follows the last group too
        got.pop_back();
        EXPECT_EQ(got, c.calls) << (window.*c.radio).Name();
    }
}

// The minimum is inclusive: with 20 as the limit, 19.9% is filtered and 20% is posted. The
// filtered row uses up its whole tick, so a full 10000 ms passes before the next row is tried, and
// no link is fetched for it.
TEST_F(SchedulerTest, AFilteredRowEndsTheTickWithoutPosting) {
    w.filterPromotionRateCheck.SetChecked(true);
    w.minPromotionRateEdit.SetText("20");
    const auto low = AddGoods("low", "3元", "19.9%");
    const auto ok = AddGoods("ok", "3元", "20%");
    AddGroup("g1");
    RunToEnd();
    EXPECT_EQ(Status(low), "已过滤");
    EXPECT_EQ(Status(ok), "已发单");
    EXPECT_THAT(log.Lines(), ElementsAre("wait 10000", "link 8526789_1 id-ok wechat",
                                           "text @@g1 C ok L:8526789_1:id-ok", "wait 3000"));
}

// A run whose last row gets filtered keeps ticking until someone stops it. The hook does so at
// tick 5; without it RunToEnd would not return. Five ticks and the User reason together show that
// nothing ended the run earlier.
TEST_F(SchedulerTest, ALastRowFilteredNeverStopsPostingByItself) {
    w.filterSoldQuantityCheck.SetChecked(true);
    AddGoods("A");
    w.postingGoodsList.AddRow({"B", "9.9元", "30%", "3元", "10单", "80张", "未发单", "id-B", "pic/B"});
    AddGroup("g1");
    observer.onTick = [&](int tick) {
        if (tick == 5) scheduler.Stop();
    };
    RunToEnd();
    EXPECT_EQ(observer.ticks, 5);
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::User));
}

// Conditions that end posting in the first tick, before any port is called. Each shows one message
// and reports its own stop reason.
TEST_F(SchedulerTest, ChecksAtTheStartOfATick) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> setup;
        const char* message;
        PostingStop reason;
    };
    const Case cases[] = {
            {"no goods", [](Rig& t) { t.AddGroup("g1"); }, kNoGoodsText, PostingStop::NoGoods},
            {"no groups", [](Rig& t) { t.AddGoods("A"); }, kNoGroupsText, PostingStop::NoGroups},
            {"no coupon template",
             [](Rig& t) {
                 // The goods has no coupon and would use the other template, yet the empty coupon
                 // template still stops posting: the check does not depend on the goods at hand.
                 t.AddGoods("A", "0元");
                 t.AddGroup("g1");
                 t.w.postCouponTemplateEdit.SetText("");
             },
             kNoTemplateText, PostingStop::NoTemplate},
    };
    for (const Case& c : cases) {
        // A new Rig per case, since messages, stops and calls add up over a Rig's life.
        Rig t;
        c.setup(t);
        t.RunToEnd();
        EXPECT_THAT(t.Messages(), ElementsAre(c.message)) << c.what;
        EXPECT_THAT(t.observer.stops, ElementsAre(c.reason)) << c.what;
        EXPECT_THAT(t.log.Lines(), IsEmpty()) << c.what;
    }
}

// Having rows but none waiting is a normal end, so it reports Done and shows no message, unlike an
// empty list.
TEST_F(SchedulerTest, EverythingPostedAlreadyStopsAtOnceWithoutAMessage) {
    const auto a = AddGoods("A");
    w.postingGoodsList.SetCell(a, kStatusColumn, "已发单");
    AddGroup("g1");
    RunToEnd();
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
    EXPECT_THAT(Messages(), IsEmpty());
    EXPECT_THAT(log.Lines(), IsEmpty());
}

// Here the last row is already posted while the first still waits. A scheduler that judged the end
// by the last row alone would stop without posting B.
TEST_F(SchedulerTest, PostingGoesOnUntilNoRowWaitsEvenWhenTheLastIsPosted) {
    // AddPage's order: the page's first goods ends up last.
    const auto b = AddGoods("B");
    const auto a = AddGoods("A");
    w.postingGoodsList.SetCell(a, kStatusColumn, "已发单");
    AddGroup("g1");
    RunToEnd();
    EXPECT_EQ(Status(b), "已发单");
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
}

// The name in g2 matches no combo item. For each goods g1 is served, g2 raises the message and g3
// is skipped, which gives two messages and two texts for two goods. The goods still count as
// posted because g1 got them.
TEST_F(SchedulerTest, AnUnknownPositionSkipsTheRemainingGroupsAndPostingGoesOn) {
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    AddGroup("g2", "已删除的推广位");
    AddGroup("g3");
    RunToEnd();
    EXPECT_THAT(Messages(), ElementsAre(kBadPositionText, kBadPositionText));
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "已发单");
    const auto calls = log.Lines();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& e) { return e.rfind("text", 0) == 0; }), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "text @@g3 C A L:8526789_1:id-A"), 0);
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
}

// A failed link ends the whole run, not just the group: B is not tried and no pause follows. A
// keeps its waiting status because no group received it, so a later start can pick it up again.
TEST_F(SchedulerTest, NoLinkStopsPostingAndAGoodsThatReachedNoGroupStillWaits) {
    const auto a = AddGoods("A");
    AddGoods("B");
    AddGroup("g1");
    // The key is the full pid, so only links for position 1 fail.
    links.failing["8526789_1"] = true;
    RunToEnd();
    EXPECT_THAT(Messages(), ElementsAre(kNoLinkText));
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::LinkFailed));
    EXPECT_EQ(Status(a), "未发单");
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat"));
    EXPECT_TRUE(w.startPostingButton.Visible());
    EXPECT_THAT(problems.Lines(), ElementsAre("商品链接获取失败（id-A）：position not registered: pid 8526789_1"));
}

TEST_F(SchedulerTest, AFailedDownloadOrSendIsLoggedWithItsReasonAndTheGoodsStaysWaiting) {
    const auto a = AddGoods("A");
    AddGroup("g1");
    AddGroup("g2");
    w.modeTextRadio.SetChecked(false);
    w.modeImageTextRadio.SetChecked(true);
    downloader.failing["pic/A"] = true;
    sender.ok = false;
    RunToEnd();
    // The picture goes out empty, as it always has; the server decides.
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "get pic/A", "image @@g1 ",
                                           "text @@g1 C A L:8526789_1:id-A", "wait 3000",
                                           "link 8526789_1 id-A wechat", "get pic/A", "image @@g2 ",
                                           "text @@g2 C A L:8526789_1:id-A", "wait 3000"));
    // No group took it: it waits, as it was added.
    EXPECT_EQ(Status(a), "未发单");
    EXPECT_THAT(problems.Lines(),
                ElementsAre("图片下载失败：pic/A：transport: status 503", "图片发送失败（g1）：too frequent: ret 1205",
                            "发单失败（g1）：too frequent: ret 1205", "图片下载失败：pic/A：transport: status 503",
                            "图片发送失败（g2）：too frequent: ret 1205", "发单失败（g2）：too frequent: ret 1205",
                            "商品id-A未发到g1、g2（g1：too frequent: ret 1205；g2：too frequent: ret 1205）"));
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
    const PostingSummary run = scheduler.LastRun();
    EXPECT_EQ(run.posted, 0);
    EXPECT_EQ(run.notPosted, 1);
    ASSERT_EQ(run.missed.size(), 2u);
    EXPECT_EQ(run.missed[1].groupName, "g2");
    EXPECT_EQ(run.missed[1].reason, "too frequent: ret 1205");
    // The records keep each refusal, and no receipt for it.
    ASSERT_EQ(observer.sent.size(), 4u);
    for (const SendRecord& r : observer.sent) {
        EXPECT_EQ(r.outcome.kind, FailureKind::TooFrequent) << r.groupName;
        EXPECT_TRUE(r.sent.msgId.empty()) << r.groupName;
    }
}

TEST_F(SchedulerTest, NoLinkAfterAGroupWasServedLeavesTheGoodsOwedToTheRest) {
    const auto a = AddGoods("A");
    AddGroup("g1");
    AddGroup("g2", "群推广位2");
    AddGroup("g3");
    links.failing["8526789_2"] = true;
    RunToEnd();
    EXPECT_EQ(Status(a), "部分发单（未到：g2、g3）");
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::LinkFailed));
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A",
                                           "wait 3000", "link 8526789_2 id-A wechat"));
}

TEST_F(SchedulerTest, AGoodsSomeGroupMissedIsTriedOnceARunAndTheNextStartSendsOnlyWhatItMissed) {
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    AddGroup("g2");
    w.modeTextRadio.SetChecked(false);
    w.modeImageTextRadio.SetChecked(true);
    sender.tooLarge = {"image @@g2"};
    RunToEnd();
    // Each goods once: the run does not go round again on what g2 missed.
    EXPECT_EQ(Status(a), "部分发单（未到：g2）");
    EXPECT_EQ(Status(b), "部分发单（未到：g2）");
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::Done));
    EXPECT_THAT(problems.Lines(), ElementsAre("图片发送失败（g2）：too large: over 25 MB",
                                              "商品id-A未发到g2（g2：too large: over 25 MB）",
                                              "图片发送失败（g2）：too large: over 25 MB",
                                              "商品id-B未发到g2（g2：too large: over 25 MB）"));
    EXPECT_EQ(scheduler.LastRun().notPosted, 2);

    sender.tooLarge.clear();
    log.Clear();
    RunToEnd();
    // g1 took both parts and g2 its text: only g2's picture goes again.
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "get pic/A", "image @@g2 bytes-of:pic/A",
                                         "wait 3000", "wait 7000", "link 8526789_1 id-B wechat", "get pic/B",
                                         "image @@g2 bytes-of:pic/B", "wait 3000"));
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "已发单");
    const PostingSummary run = scheduler.LastRun();
    EXPECT_EQ(run.posted, 2);
    EXPECT_TRUE(run.missed.empty());
}

// Stop takes effect between goods, not between groups. A still goes to g2, with the pause after
// it, and B is left waiting.
TEST_F(SchedulerTest, StopDuringAPauseLetsTheGoodsFinishItsGroups) {
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    AddGroup("g2");
    pause.onWait = [&](int n, std::stop_token) {
        if (n == 1) scheduler.Stop();
    };
    RunToEnd();
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "未发单");
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A", "wait 3000",
                                           "link 8526789_1 id-A wechat", "text @@g2 C A L:8526789_1:id-A", "wait 3000"));
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::User));
}

// Both calls come from within A's only pause, so the old run is still inside its goods when the
// new one is requested. A is not sent twice, and each start gets its own stop report: User for the
// first, Done for the second.
TEST_F(SchedulerTest, StartAfterStopDuringAGoodsPostsTheNextRightAfterIt) {
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    pause.onWait = [&](int n, std::stop_token) {
        if (n != 1) return;
        scheduler.Stop();
        scheduler.Start();
    };
    RunToEnd();
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "已发单");
    // no wait for the goods interval: the new start's tick runs at once
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A", "wait 3000",
                                           "link 8526789_1 id-B wechat", "text @@g1 C B L:8526789_1:id-B", "wait 3000"));
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::User, PostingStop::Done));
}

TEST_F(SchedulerTest, AbortDuringAPauseEndsAtOnce) {
    const auto a = AddGoods("A");
    AddGroup("g1");
    AddGroup("g2");
    std::promise<void> pausing;
    pause.onWait = [&](int n, std::stop_token stop) {
        if (n != 1) return;
        pausing.set_value();
        while (!stop.stop_requested()) std::this_thread::yield();
    };
    scheduler.Start();
    pausing.get_future().wait();
    scheduler.Abort();
    EXPECT_FALSE(scheduler.Busy());
    EXPECT_EQ(Status(a), "未发单");
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "text @@g1 C A L:8526789_1:id-A", "wait 3000"));

    // The next start goes on where the goods was cut off: g1 has it already.
    pause.onWait = nullptr;
    log.Clear();
    RunToEnd();
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A wechat", "text @@g2 C A L:8526789_1:id-A", "wait 3000"));
    EXPECT_EQ(Status(a), "已发单");
}

// A start that comes while an aborted loop is still ending (the abort from
// another thread) runs a loop of its own once that one is gone.
TEST_F(SchedulerTest, AStartRightAfterAnAbortFromAnotherThreadPostsOn) {
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    std::promise<void> pausing, release;
    std::shared_future<void> released = release.get_future().share();
    pause.onWait = [&](int n, std::stop_token stop) {
        if (n != 1) return;
        pausing.set_value();
        while (!stop.stop_requested()) std::this_thread::yield();
        released.wait();  // the aborted loop is still there when Start comes
    };
    scheduler.Start();
    pausing.get_future().wait();
    scheduler.RequestAbort();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release.set_value();
    });
    scheduler.Start();
    scheduler.WaitUntilIdle();
    releaser.join();
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "已发单");
    EXPECT_FALSE(scheduler.Posting());
    EXPECT_EQ(scheduler.LastStop(), PostingStop::Done);
}

// Where a run stands, asked from another thread: the row being sent, then
// the next one with the time left until its tick.
TEST_F(SchedulerTest, ProgressTellsTheRowAndTheNextTick) {
    AddGoods("A");
    AddGoods("B");
    AddGoods("C");
    AddGroup("g1");
    std::vector<PostingProgress> seen;
    pause.onWait = [&](int n, std::stop_token) {
        if (n <= 2) seen.push_back(std::async(std::launch::async, [&] { return scheduler.Progress(); }).get());
    };
    RunToEnd();
    // Wait 1: g1's group pause during A; wait 2: the 7 s left until B's tick.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rows, 3u);
    EXPECT_EQ(seen[0].postingRow, 1u);
    EXPECT_EQ(seen[0].goodsName, "A");
    EXPECT_FALSE(seen[0].nextTickIn.has_value());
    EXPECT_EQ(seen[1].postingRow, 0u);
    EXPECT_EQ(seen[1].nextRow, 2u);
    EXPECT_EQ(seen[1].goodsName, "B");
    ASSERT_TRUE(seen[1].nextTickIn.has_value());
    EXPECT_EQ(seen[1].nextTickIn->count(), 7000);
    const PostingProgress after = scheduler.Progress();
    EXPECT_EQ(after.postingRow + after.nextRow, 0u) << "nothing waits";
    EXPECT_FALSE(after.nextTickIn.has_value());
}

// The row to mark is found by its id and not by its position. With rows above, A, B, removing the
// first during the send moves A from index 1 to 0, and a mark at index 1 would hit B.
TEST_F(SchedulerTest, RowsDeletedDuringATickDoNotMoveTheMark) {
    const auto above = AddGoods("above");
    w.postingGoodsList.SetCell(above, kStatusColumn, "已发单");
    const auto a = AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    // Limits each run to a single tick, which leaves B waiting for the second half of the test.
    w.goodsIntervalEdit.SetText("0");
    sender.onText = [&](const std::string&) { w.postingGoodsList.RemoveRow(above); };
    RunToEnd();
    EXPECT_EQ(Status(a), "已发单");
    EXPECT_EQ(Status(b), "未发单");

    // The row being posted itself removed: nothing is marked.
    sender.onText = [&](const std::string&) { w.postingGoodsList.RemoveRow(b); };
    // Drops the entry from marking A, so that the check below covers the second run alone.
    observer.statuses.clear();
    RunToEnd();
    EXPECT_FALSE(w.postingGoodsList.Row(b));
    EXPECT_THAT(observer.statuses, IsEmpty());
}

// Zero does not mean posting without a break: one tick runs, no other follows, and the run ends
// with a reason of its own even though B still waits.
TEST_F(SchedulerTest, GoodsIntervalZeroRunsOneTickOnly) {
    AddGoods("A");
    const auto b = AddGoods("B");
    AddGroup("g1");
    w.goodsIntervalEdit.SetText("0");
    RunToEnd();
    EXPECT_EQ(Status(b), "未发单");
    EXPECT_THAT(observer.stops, ElementsAre(PostingStop::NoFurtherTick));
}

TEST_F(SchedulerTest, PlaceholdersAndWechatLinkChoice) {
    w.postCouponTemplateEdit.SetText("{随机表情}{商品名称} {红包} {商品链接}");
    w.wechatLinkCheck.SetChecked(false);
    AddGoods("A");
    AddGroup("g1");
    RunToEnd();
    EXPECT_THAT(log.Lines(), ElementsAre("link 8526789_1 id-A", "text @@g1 [微笑]A 0.594 L:8526789_1:id-A", "wait 3000"));
}

}  // namespace
}  // namespace kestrin::posting
