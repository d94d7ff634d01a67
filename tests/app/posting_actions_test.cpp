// The window's posting buttons reach the App's scheduler and broadcast.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace kestrin::app {
namespace {

TEST(PostingActions, StartWithNothingQueuedAndBroadcastWithoutText) {
    testing::AppRig rig;
    App& app = rig.Restart();
    ASSERT_TRUE(app.Actions().Run("startPostingButton"));
    app.Posting().Scheduler().WaitUntilIdle();
    ASSERT_TRUE(app.Actions().Run("broadcastStartButton"));
    app.Posting().BroadcastRun().WaitUntilIdle();
    const auto messages = rig.Ui().Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "请先采集商品数据");
    EXPECT_EQ(messages[1].text, "请输入文字，文字不能为空");
    EXPECT_TRUE(app.State().startPostingButton.Visible());
    EXPECT_FALSE(app.State().stopPostingButton.Visible());
    EXPECT_TRUE(app.Actions().Has("stopPostingButton"));
}

}  // namespace
}  // namespace kestrin::app
