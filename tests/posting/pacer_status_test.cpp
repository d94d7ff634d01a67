// The status line while sends are held back after a "too frequent" refusal,
// with a real pacer on the system clock and pauses shortened for the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "posting/pacer_status.h"
#include "state/log_line.h"
#include "state/window_state.h"
#include "wechat/send_pacer.h"

namespace kestrin::posting {
namespace {

using namespace std::chrono_literals;

class PacerStatusTest : public ::testing::Test {
protected:
    // Waits (bounded) for the status bar to show `text`.
    bool StatusBecomes(const std::string& text) {
        for (int i = 0; i < 500 && window.statusBar.Text() != text; ++i) std::this_thread::sleep_for(10ms);
        return window.statusBar.Text() == text;
    }

    SystemClock clock;
    state::WindowState window;
    state::LogWriter log{window, clock};
    wechat::SendPacer pacer{clock, {.sendsPerMinute = 6000, .burst = 5, .firstPause = 300ms, .longestPause = 2s}};
    PacerStatusLine status{pacer, log, window, clock};
};

TEST_F(PacerStatusTest, ThePauseIsShownAndTheEarlierStatusComesBackWhenItEnds) {
    log.Report("——启动监控成功");
    pacer.SlowDown();
    EXPECT_EQ(window.statusBar.Text(), "——发送过于频繁，暂停发送1秒");
    EXPECT_NE(window.logEdit.Text().find("——发送过于频繁，暂停发送1秒"), std::string::npos);
    pacer.SlowDown();  // a second refusal in a row: a longer pause, still the pause text
    EXPECT_EQ(window.statusBar.Text(), "——发送过于频繁，暂停发送1秒");
    ASSERT_TRUE(StatusBecomes("——启动监控成功")) << window.statusBar.Text();
    EXPECT_FALSE(pacer.Slowdown());

    // Another pause later is shown and ends alike.
    pacer.Succeeded();
    pacer.SlowDown();
    EXPECT_EQ(window.statusBar.Text(), "——发送过于频繁，暂停发送1秒");
    EXPECT_TRUE(StatusBecomes("——启动监控成功")) << window.statusBar.Text();
}

TEST_F(PacerStatusTest, ANewerStatusShownDuringThePauseStays) {
    log.Status("——启动监控成功");
    pacer.SlowDown();
    log.Status("——正在加载微信群请耐心等待");
    while (pacer.Slowdown()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // the watcher has seen the end of the pause
    EXPECT_EQ(window.statusBar.Text(), "——正在加载微信群请耐心等待");
}

TEST(PacerStatusText, SecondsRoundUp) {
    EXPECT_EQ(PacerStatusLine::Text(15s), "——发送过于频繁，暂停发送15秒");
    EXPECT_EQ(PacerStatusLine::Text(14'200ms), "——发送过于频繁，暂停发送15秒");
    EXPECT_EQ(PacerStatusLine::Text(0ms), "——发送过于频繁，暂停发送1秒");
}

}  // namespace
}  // namespace kestrin::posting
