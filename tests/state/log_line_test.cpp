/*
 * Checks how log times are worded and how LogWriter spreads text over the log edit box, the status
 * bar and a sink. A ManualClock supplies the time, so the stamps are exact and move only when the
 * test advances it.
 */
#include "state/log_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::state {
namespace {

struct TimeCase {
    int hour, minute, second;
    const char* text;
};

class LogTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(LogTime, DropsZeroPartsFromTheEnd) {
    ChinaDateTime time{{2018, 12, 1}, GetParam().hour, GetParam().minute, GetParam().second, 0};
    EXPECT_EQ(LogTimeText(time), GetParam().text);
}

// Zero parts go only from the end: 0, 0, 7 keeps its zero hour and minute because a nonzero second
// follows, while 0, 0, 0 leaves the date alone.
INSTANTIATE_TEST_SUITE_P(Cases, LogTime,
                         ::testing::Values(TimeCase{9, 5, 3, "2018年12月1日9时5分3秒"},
                                           TimeCase{10, 30, 0, "2018年12月1日10时30分"},
                                           TimeCase{10, 0, 0, "2018年12月1日10时"},
                                           TimeCase{0, 0, 0, "2018年12月1日"},
                                           TimeCase{0, 0, 7, "2018年12月1日0时0分7秒"},
                                           TimeCase{0, 4, 0, "2018年12月1日0时4分"},
                                           TimeCase{23, 0, 59, "2018年12月1日23时0分59秒"}));

TEST(LogWriter, LinesStatusAndSinkInChinaTime) {
    WindowState state;
    // 2018-12-01 01:05:03 UTC is 9:05:03 in China.
    ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1543626303)));
    LogWriter log(state, clock);
    std::vector<LogEvent> heard;
    log.SetSink([&heard](const LogEvent& event) { heard.push_back(event); });

    log.Report("——登录微信成功");
    log.Line("——启动监控成功");
    // The seconds reach zero, so the next stamp ends at the minute.
    clock.Advance(std::chrono::seconds(57));  // 9:06:00
    log.Status("——加载中");
    log.Line("——第二行");

    EXPECT_EQ(state.logEdit.Text(),
              "2018年12月1日9时5分3秒——登录微信成功\r\n2018年12月1日9时5分3秒——启动监控成功\r\n"
              "2018年12月1日9时6分——第二行\r\n");
    EXPECT_EQ(state.statusBar.Text(), "——加载中");
    // Four calls give five events: Report sends a Line and then a Status, and the other three send
    // one each. Stopping here on a mismatch also protects the indexing below.
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(heard[0].kind, LogEvent::Kind::Line);
    EXPECT_EQ(heard[0].text, "2018年12月1日9时5分3秒——登录微信成功");
    EXPECT_EQ(heard[0].message, "——登录微信成功");
    EXPECT_EQ(heard[1].kind, LogEvent::Kind::Status);
    EXPECT_EQ(heard[1].text, "——登录微信成功");
    EXPECT_EQ(heard[3].kind, LogEvent::Kind::Status);
    EXPECT_EQ(heard[4].text, "2018年12月1日9时6分——第二行");
}

}  // namespace
}  // namespace kestrin::state
