#include "app/control_overrides.h"

#include <gtest/gtest.h>

namespace kestrin::app {
namespace {

struct RefusedCase {
    const char* argument;
    const char* reason;  // a piece of the error text
};

class RefusedOverride : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOverride, IsAnError) {
    state::WindowState state;
    ControlOverrides overrides;
    const Outcome added = overrides.Add(GetParam().argument, state);
    EXPECT_FALSE(added);
    EXPECT_NE(added.errorText.find(GetParam().reason), std::string::npos) << added.errorText;
    EXPECT_TRUE(overrides.Empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedOverride,
                         ::testing::Values(RefusedCase{"noSuchControl=1", "no control named noSuchControl"},
                                           RefusedCase{"friendGuideCheck=2", "takes 1 or 0"},
                                           RefusedCase{"friendGuideCheck=", "takes 1 or 0"},
                                           RefusedCase{"friendGuideCheck", "CONTROL=VALUE"},
                                           RefusedCase{"=1", "CONTROL=VALUE"},
                                           RefusedCase{"categoryCombo=不存在", "has no item"},
                                           RefusedCase{"postingTimer=10s", "milliseconds"},
                                           RefusedCase{"startPostingButton=1", "cannot be set"},
                                           RefusedCase{"wechatGroupList=x", "cannot be set"}));

TEST(ControlOverrides, SetTextsChecksCombosAndWordLists) {
    state::WindowState state;
    state::WordList purchase, emoji;
    ControlOverrides overrides;
    for (const char* argument :
         {"menuTextEdit=第一行\n第二行\r\n第三行", "friendGuideCheck=1", "enableTuringCheck=0",
          "buyKeywordsEdit=买\n求\n", "randomEmojiEdit=玫瑰\n\n咖啡", "categoryCombo=水果", "postingTimer=250",
          "modeTextRadio=1", "rebateRatioEdit=a=b"})
        ASSERT_TRUE(overrides.Add(argument, state)) << argument;

    overrides.ApplyControls(state, purchase, emoji);
    EXPECT_EQ(state.menuTextEdit.Text(), "第一行\r\n第二行\r\n第三行");
    EXPECT_TRUE(state.friendGuideCheck.Checked());
    EXPECT_FALSE(state.enableTuringCheck.Checked());
    EXPECT_EQ(*purchase.Get(), (std::vector<std::string>{"买", "求"}));
    EXPECT_EQ(*emoji.Get(), (std::vector<std::string>{"玫瑰", "", "咖啡"}));
    EXPECT_EQ(state.categoryCombo.Text(), "水果");
    EXPECT_EQ(state.postingTimer.PeriodMs(), 250);
    EXPECT_TRUE(state.modeTextRadio.Checked());
    EXPECT_FALSE(state.modeImageTextRadio.Checked()) << "one radio button of the group is on";
    EXPECT_EQ(state.rebateRatioEdit.Text(), "a=b") << "split at the first =";
}

TEST(ControlOverrides, PositionBoxesWaitForTheRefresh) {
    state::WindowState state;
    state::WordList purchase, emoji;
    ControlOverrides overrides;
    ASSERT_TRUE(overrides.Add("pidCombo=推广位B", state));
    ASSERT_TRUE(overrides.Add("groupPidCombo=没有这个", state));

    overrides.ApplyControls(state, purchase, emoji);
    EXPECT_EQ(state.pidCombo.SelectedIndex(), -1);

    state.pidCombo.SetItems({{"推广位A", 1}, {"推广位B", 2}});
    state.groupPidCombo.SetItems({{"推广位A", 1}, {"推广位B", 2}});
    state.pidCombo.Select(0);
    state.groupPidCombo.Select(0);
    const auto problems = overrides.ApplyPositions(state);
    EXPECT_EQ(state.pidCombo.Text(), "推广位B");
    EXPECT_EQ(state.groupPidCombo.Text(), "推广位A") << "an unknown name leaves the refresh's choice";
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("没有这个"), std::string::npos);
}

}  // namespace
}  // namespace kestrin::app
