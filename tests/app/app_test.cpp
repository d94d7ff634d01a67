#include <gtest/gtest.h>

#include "app/query_dates.h"
#include "app/window_controls.h"
#include "platform/config.h"
#include "app_fixture.h"

namespace kestrin::app {
namespace {

using testing::AppRig;

TEST(QueryDates, YesterdayAndTodayAsChinaDates) {
    struct Case {
        int year, month, day, hour;  // China time of the start
        const char* start;
        const char* end;
    } cases[] = {
        {2018, 12, 1, 10, "2018-11-30", "2018-12-01"},  // first of a month
        {2019, 1, 1, 0, "2018-12-31", "2019-01-01"},    // January 1, just after midnight
        {2018, 12, 5, 23, "2018-12-04", "2018-12-05"},
        {2020, 3, 1, 12, "2020-02-29", "2020-03-01"},   // leap year
    };
    for (const Case& c : cases) {
        AppRig rig;
        std::int64_t seconds = ChinaDateToUnixSeconds({c.year, c.month, c.day}, c.hour);
        rig.Clock().SetUnixMilliseconds(seconds * 1000);
        QueryDates dates = DefaultQueryDates(rig.Clock());
        EXPECT_EQ(dates.start, c.start);
        EXPECT_EQ(dates.end, c.end);
        // and the window gets them at start
        App& app = rig.Restart();
        EXPECT_EQ(app.State().queryStartDateEdit.Text(), c.start);
        EXPECT_EQ(app.State().queryEndDateEdit.Text(), c.end);
    }
}

// The feature itself, over a window of its own; a start applies the words
// of the fresh window, as App::Start does.
TEST(WindowControls, ApplyEmojiReplacesTheListUntilTheNextStart) {
    const platform::Config config = platform::Config::Defaults();
    kestrin::testing::RecordingUserInterface ui;
    state::WordList emoji;
    {
        state::WindowState window;
        WindowControls controls(window, ui, config, emoji);
        ActionTable actions;
        controls.RegisterActions(actions);
        controls.ApplyEmoji();
        window.randomEmojiEdit.SetText("玫瑰\r\n\r\n咖啡\r\n");
        ASSERT_TRUE(actions.Run("applyEmojiButton"));
        EXPECT_EQ(*emoji.Get(), (std::vector<std::string>{"玫瑰", "", "咖啡"}));
    }
    state::WindowState restarted;
    WindowControls(restarted, ui, config, emoji).ApplyEmoji();
    EXPECT_EQ(emoji.Get()->size(), 9u);
}

TEST(App, EnableRebateTwice) {
    AppRig rig;
    App& app = rig.Restart();
    state::WindowState& w = app.State();
    w.enableRebateCheck.SetChecked(false);  // the click, as the window reports it
    app.Actions().Run("enableRebateCheck");
    EXPECT_FALSE(w.rebateRatioEdit.Enabled());
    EXPECT_FALSE(w.maxRebateEdit.Enabled());
    ASSERT_EQ(rig.Ui().Messages().size(), 1u);
    EXPECT_EQ(rig.Ui().Messages()[0].text, "取消后请把右边模板的红包指令删除");
    EXPECT_EQ(rig.Ui().Messages()[0].caption, "信息：");
    w.enableRebateCheck.SetChecked(true);
    app.Actions().Run("enableRebateCheck");
    EXPECT_TRUE(w.rebateRatioEdit.Enabled());
    EXPECT_TRUE(w.maxRebateEdit.Enabled());
    EXPECT_EQ(rig.Ui().Messages().size(), 1u);
}

TEST(App, CheckAllAndLinks) {
    AppRig rig;
    App& app = rig.Restart();
    app.Actions().Run("checkAllMenuItem");  // empty list: nothing happens
    EXPECT_EQ(app.State().wechatGroupList.Count(), 0u);
    auto a = app.State().wechatGroupList.AddRow({"1", "群A"});
    auto b = app.State().wechatGroupList.AddRow({"2", "群B"}, true);
    app.Actions().Run("checkAllMenuItem");
    EXPECT_TRUE(app.State().wechatGroupList.Row(a)->checked);
    app.Actions().Run("uncheckAllMenuItem");
    EXPECT_FALSE(app.State().wechatGroupList.Row(b)->checked);

    app.Actions().Run("turingSignupButton");
    app.Actions().Run("authorizeButton");
    app.Actions().Run("openAuthPageLink");
    auto urls = rig.Ui().OpenedUrls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], "https://www.tuling123.com");
    EXPECT_EQ(urls[1].rfind("https://jinbao.pinduoduo.com/open.html?client_id=", 0), 0u) << urls[1];
    EXPECT_NE(urls[1].find("&response_type=code"), std::string::npos);
    EXPECT_EQ(rig.Ui().AuthWindowOpens(), 1);
}

TEST(App, AuthWindowStartsAfreshEachTime) {
    AppRig rig;
    App& app = rig.Restart();
    app.Auth().WindowOpened();
    EXPECT_EQ(app.State().authPollTimer.PeriodMs(), 1000);
    EXPECT_EQ(app.State().authBrowser.NavigationCount(), 1u);
    app.State().authCodeEdit.SetText("abc");
    app.Auth().WindowClosed();
    EXPECT_EQ(app.State().authPollTimer.PeriodMs(), 0);
    app.Auth().WindowOpened();
    EXPECT_EQ(app.State().authCodeEdit.Text(), "");
    EXPECT_EQ(app.State().passwordLoginStatusLabel.Text(), "账号密码登陆拼多多登录状态");
}

TEST(App, AuthorizePageAddressEncodesTheRedirect) {
    AppRig rig;
    App& app = rig.Restart();
    EXPECT_EQ(app.Auth().AuthorizePageAddress("http://kestrin.example/cb"),
              "https://jinbao.pinduoduo.com/open.html?client_id=&redirect_uri=http%3A%2F%2Fkestrin.example%2Fcb"
              "&response_type=code");
}

}  // namespace
}  // namespace kestrin::app
