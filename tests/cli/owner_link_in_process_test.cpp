// The owner's channel and the App's owner link in this process, over an owner
// `kestrinctl owner login` bound: a picture through the CDN, commands on the
// window's thread, one channel per data directory, the window's close and
// the owner's context kept for the next run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "app/app.h"
#include "data/digest.h"
#include "platform/atomic_file.h"
#include "posting/posting_compose.h"
#include "support/recording_user_interface.h"

#include "owner_channel_rig.h"

namespace kestrin::bot::testing {
namespace {

// An alert with a picture: the text, then the picture encrypted to the CDN
// and sent as an image item, on the owner's context token.
TEST_F(OwnerChannelTest, AnAlertsPictureGoesThroughTheCdn) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    DirectChannel direct(rig);
    ASSERT_TRUE(direct.credentials) << direct.credentials.outcome.Describe();
    const auto made = direct.Make();
    ilink::OwnerChannel& channel = *made;
    std::atomic<int> heard = 0;
    channel.Start([&](const std::string&) { ++heard; return std::string(); });
    ASSERT_TRUE(Write("在吗").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return heard == 1; }));

    // A PNG head the CDN checks (signature, IHDR of 2x2), and some body.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0", 29);
    png += std::string("\x90\x77\x53\xde", 4) + std::string(300, 'x');
    channel.Alert("微信需要扫码登录", png);
    ASSERT_TRUE(WaitFor([&] { return Sent()["sent"].size() == 2; })) << Sent();
    const Json sent = Sent();
    EXPECT_TRUE(sent["refused"].empty()) << sent["refused"];
    EXPECT_EQ(sent["sent"][0]["items"][0]["text"], "微信需要扫码登录");
    const Json picture = sent["sent"][1]["items"][0];
    EXPECT_EQ(picture["type"], 2);
    EXPECT_EQ(picture["bytes"], png.size());
    EXPECT_EQ(picture["md5"], Md5Hex(png));
    EXPECT_EQ(sent["sent"][1]["contextToken"], true);
    EXPECT_EQ(channel.CurrentStatus().sendsLeft, 8);

    // A stale token (-14) pauses the channel: alerts wait, nothing is sent.
    ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"expireTokens", true}}}}).status, 200);
    ASSERT_TRUE(WaitFor([&] { return channel.CurrentStatus().paused; }));
    EXPECT_FALSE(channel.CurrentStatus().live);
    channel.Alert("微信会话已断开");
    channel.Flush(5s);
    EXPECT_EQ(channel.CurrentStatus().waiting, 1u);
    const Json after = Sent();
    EXPECT_EQ(after["sent"].size(), 2u);
    for (const Json& refused : after["refused"]) EXPECT_NE(refused.value("what", ""), "sendmessage") << refused;
    channel.Stop();  // ends the hour's pause at once
}

// A window's thread of the test's own: what the App asks to run there runs
// on it, in order, unless the window is held (busy in a box of its own).
class WindowThreadUi final : public kestrin::testing::RecordingUserInterface {
public:
    WindowThreadUi() : thread_([this](std::stop_token stop) { Loop(stop); }) {}
    ~WindowThreadUi() override {
        thread_.request_stop();
        thread_.join();
    }
    void RunOnWindowThread(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        changed_.notify_all();
    }
    void Hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    void Loop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (changed_.wait(lock, stop, [this] { return !held_ && !queue_.empty(); })) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> queue_;
    bool held_ = false;
    std::jthread thread_;
};

// The App's owner link in this process, over the bound owner of the rig's
// data directory (no WeChat session).
class InProcessLink {
public:
    explicit InProcessLink(BotRunRig& rig) : app_(Options(rig), clock_, ui_) {}
    static app::AppOptions Options(BotRunRig& rig) {
        app::AppOptions options;
        options.dataDir = rig.DataDir();
        options.configFile = rig.Sim().ConfigFile();
        options.keyFile = rig.KeyFile();
        options.startSession = false;
        return options;
    }
    app::App& App() { return app_; }
    WindowThreadUi& Ui() { return ui_; }

private:
    SystemClock clock_;
    WindowThreadUi ui_;
    app::App app_;
};

// 开始发单 runs the button's action on the window's thread and answers with
// what it did; a window that does not get to it in time is said so, and
// the action still runs once the window is free.
TEST_F(OwnerChannelTest, CommandsRunOnTheWindowsThreadAndAnswerWithWhatTheyDid) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink link(rig);
    std::mutex ranMutex;
    std::vector<std::thread::id> ranOn;
    link.App().Actions().Set("startPostingButton", [&] {
        std::lock_guard lock(ranMutex);
        ranOn.push_back(std::this_thread::get_id());
    });
    const auto runs = [&] {
        std::lock_guard lock(ranMutex);
        return ranOn.size();
    };
    const Outcome started = link.App().Owner().Start();
    ASSERT_TRUE(started) << started.Describe();
    link.App().Owner().SetCommandWait(500ms);
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";

    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
    // The action here starts nothing: the answer says what came of it.
    EXPECT_EQ(Texts()[0], "未能开始发单：发单未启动");
    ASSERT_EQ(runs(), 1u);
    EXPECT_EQ(ranOn[0], link.Ui().Id());

    link.Ui().Hold(true);
    ASSERT_TRUE(Write("开始发单").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << Sent();
    EXPECT_NE(Texts()[1].find("窗口暂时没有响应"), std::string::npos) << Texts()[1];
    EXPECT_EQ(runs(), 1u);
    link.Ui().Hold(false);
    ASSERT_TRUE(WaitFor([&] { return runs() == 2; }));
    EXPECT_EQ(ranOn[1], link.Ui().Id());
    // A run whose posting ends with it (`post run`) answers in place of the button.
    link.App().Owner().SetStartPostingAnswer("发单随命令结束");
    EXPECT_EQ(link.App().Owner().Answer("开始发单"), "发单随命令结束");
    EXPECT_EQ(runs(), 2u);
    link.App().Owner().Stop();
}

// One process of a data directory polls the bot: a second one's channel
// does not start while the first runs, and says why.
TEST_F(OwnerChannelTest, OneProcessOfADataDirectoryRunsTheChannel) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink first(rig), second(rig);
    ASSERT_TRUE(first.App().Owner().Start());
    const Outcome refused = second.App().Owner().Start();
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.errorText.find("另一个进程"), std::string::npos) << refused.Describe();
    EXPECT_EQ(second.App().Owner().LastStart().errorText, refused.errorText);
    EXPECT_FALSE(second.App().Owner().Running());
    first.App().Owner().SetFlushTime(0ms);
    first.App().Owner().Stop();
    EXPECT_TRUE(second.App().Owner().Start());
    second.App().Owner().SetFlushTime(0ms);
    second.App().Owner().Stop();
}

// The end alert counts every row by its status, a goods some groups missed
// apart from those all groups took.
TEST_F(OwnerChannelTest, ThePostingEndAlertCountsPartlyPostedRowsApart) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    InProcessLink link(rig);
    for (const std::string status : {"已发单", "部分发单（未到：群B、群C）", "已过滤", "未发单", "未发单"}) {
        std::vector<std::string> row(posting::kStatusColumn + 1);
        row[posting::kStatusColumn] = status;
        link.App().State().postingGoodsList.AddRow(row);
    }
    const Outcome started = link.App().Owner().Start();
    ASSERT_TRUE(started) << started.Describe();
    ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
    ASSERT_TRUE(Write("帮助").value("ok", false));
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
    link.App().Owner().OnPostingStopped(posting::PostingStop::Done);
    ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; })) << Sent();
    EXPECT_EQ(Texts()[1], "发单已结束：商品已全部发完。已发单 1，部分发单 1，已过滤 1，未发单 2");
    link.App().Owner().Stop();
}

// The window's close: an alert raised just before it still leaves, the
// server hears notifystop, and all within the bound given; a channel that
// can send nothing (a stale token) holds the close no longer than that.
TEST_F(OwnerChannelTest, TheWindowsCloseFlushesAlertsAndSaysGoodbyeWithinItsBound) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    {
        InProcessLink link(rig);
        const Outcome channel = link.App().Owner().Start();
        ASSERT_TRUE(channel) << channel.Describe();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_TRUE(Write("帮助").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
        link.App().Owner().OnSessionLost();
        const auto started = std::chrono::steady_clock::now();
        link.App().Owner().StopWithin(2s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
        ASSERT_EQ(Texts().size(), 2u) << Sent();
        EXPECT_NE(Texts()[1].find("微信会话已断开"), std::string::npos) << Texts()[1];
        EXPECT_EQ(Sent().value("online", true), false) << "notifystop";
        EXPECT_FALSE(link.App().Owner().Running());
    }
    {
        InProcessLink link(rig);
        const Outcome channel = link.App().Owner().Start();
        ASSERT_TRUE(channel) << channel.Describe();
        ASSERT_TRUE(WaitFor([&] { return Sent().value("online", false); })) << "notifystart";
        ASSERT_EQ(rig.Sim().Control("config", {{"ilink", {{"expireTokens", true}}}}).status, 200);
        ASSERT_TRUE(WaitFor([&] { return link.App().Owner().Channel()->CurrentStatus().paused; }));
        link.App().Owner().OnSessionLost();
        const auto started = std::chrono::steady_clock::now();
        link.App().Owner().StopWithin(1s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    }
}

// The owner's latest context token outlives the run: the next one alerts on
// it with what was left of its ten sends, kept sealed; a day-old one, or one
// of a bot bound anew, is not used.
TEST_F(OwnerChannelTest, TheOwnersContextIsKeptSealedForTheNextRun) {
    std::vector<Json> lines;
    ASSERT_EQ(Login(&lines), 0);
    DirectChannel direct(rig);
    ASSERT_TRUE(direct.credentials) << direct.credentials.outcome.Describe();
    ilink::OwnerStore& store = direct.Store();
    const auto& credentials = direct.credentials;
    const kestrin::Clock& clock = direct.Time();
    const auto channel = [&] { return direct.Make(); };
    {
        auto first = channel();
        std::atomic<int> heard = 0;
        first->Start([&](const std::string&) {
            ++heard;
            return std::string("好的");
        });
        ASSERT_TRUE(Write("在吗").value("ok", false));
        ASSERT_TRUE(WaitFor([&] { return Texts().size() == 1; })) << Sent();
        first->Alert("提醒一");
        first->Alert("提醒二");
        first->Flush(5s);
        ASSERT_EQ(Texts().size(), 3u) << Sent();
        EXPECT_EQ(first->CurrentStatus().sendsLeft, 7);
        first->Stop();
    }
    const std::string stored = platform::ReadWholeFile(rig.DataDir() / "owner.context").value_or("");
    EXPECT_EQ(stored.rfind("KSEAL1:", 0), 0u) << "owner.context is sealed";
    const auto kept = store.Context();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->sends, 3);
    EXPECT_EQ(stored.find(kept->token), std::string::npos);

    // The next run, before the owner writes again.
    {
        auto next = channel();
        EXPECT_TRUE(next->CurrentStatus().conversation);
        EXPECT_EQ(next->CurrentStatus().sendsLeft, 7);
        next->Start([](const std::string&) { return std::string(); });
        next->Alert("重启后的提醒");
        next->Flush(5s);
        ASSERT_EQ(Texts().size(), 4u) << Sent();
        EXPECT_EQ(Texts()[3], "重启后的提醒");
        EXPECT_EQ(Sent()["sent"][3].value("contextToken", false), true);
        EXPECT_TRUE(Sent()["refused"].empty()) << Sent()["refused"];
        next->Stop();
    }
    EXPECT_EQ(store.Context()->sends, 4);

    // The same token a day and a minute old allows nothing.
    store.SaveContext({kept->token, clock.Now() - 24h - 1min, 0});
    EXPECT_FALSE(channel()->CurrentStatus().conversation);
    // Binding again forgets it.
    ASSERT_TRUE(store.Save(credentials.value));
    EXPECT_FALSE(store.Context().has_value());
    EXPECT_FALSE(std::filesystem::exists(rig.DataDir() / "owner.context"));
}

}  // namespace
}  // namespace kestrin::bot::testing
