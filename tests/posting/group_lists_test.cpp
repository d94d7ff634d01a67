// The group lists: snapshots of the checked groups, binding a position to a
// group in tg.ini, the warning of groupsFromMessagesCheck and the broadcast lists.
#include <gtest/gtest.h>

#include "app/settings_files.h"
#include "app_rig.h"
#include "jinbao/position_files.h"
#include "posting/group_lists.h"
#include "posting_sim.h"

namespace kestrin::posting::testing {
namespace {

class GroupListsTest : public OfflineAppTest {
protected:
    GroupListsTest() {
        state::ListField& groups = State().wechatGroupList;
        a_ = groups.AddRow({"1", "群A", "@@a", "默认"}, true);
        b_ = groups.AddRow({"2", "群B", "@@b", "推广位1"});
        c_ = groups.AddRow({"3", "群C", "@@c", "默认"}, true);
        State().groupPidCombo.SetItems({{"推广位1", 60000001}, {"推广位2", 60000002}});
    }
    std::filesystem::path TgIni() const { return app::SettingsFiles::In(dir_.Path() / "data").tgIni; }
    std::vector<std::vector<std::string>> Rows(const state::ListField& list) {
        std::vector<std::vector<std::string>> out;
        for (const state::ListRow& row : list.Rows()) out.push_back(row.columns);
        return out;
    }
    std::uint64_t a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(GroupListsTest, FillButtonsCopyTheCheckedGroupsAsSnapshots) {
    Click("addPostingGroupsButton");
    const std::vector<std::vector<std::string>> checked{{"群A", "@@a", "默认"}, {"群C", "@@c", "默认"}};
    EXPECT_EQ(Rows(State().postingGroupList), checked);
    EXPECT_TRUE(State().guideGroupList.Rows().empty());
    Click("addGuideGroupsButton");
    EXPECT_EQ(Rows(State().guideGroupList), checked);

    Click("checkAllMenuItem");
    Click("addPostingGroupsButton");
    EXPECT_EQ(State().postingGroupList.Count(), 3u);
    Click("uncheckAllMenuItem");
    Click("addPostingGroupsButton");
    EXPECT_TRUE(State().postingGroupList.Rows().empty());
}

TEST_F(GroupListsTest, BindSetsThePositionAndWritesTgIniByGroupName) {
    Click("addPostingGroupsButton");
    State().wechatGroupList.SetCurrentRow(a_);
    State().groupPidCombo.Select(1);
    Click("bindGroupPidButton");

    EXPECT_EQ(State().wechatGroupList.Row(a_)->columns[3], "推广位2");
    EXPECT_EQ(jinbao::ReadGroupPid(TgIni(), "群A"), "推广位2");
    EXPECT_EQ(jinbao::ReadGroupPid(TgIni(), "群C"), "默认");
    // The posting list is a snapshot until its button is pressed again.
    EXPECT_EQ(State().postingGroupList.RowAt(0)->columns[2], "默认");
    Click("addPostingGroupsButton");
    EXPECT_EQ(State().postingGroupList.RowAt(0)->columns[2], "推广位2");
}

TEST_F(GroupListsTest, BindWithoutAGroupOrAPositionChangesNothing) {
    State().groupPidCombo.Select(0);
    Click("bindGroupPidButton");  // no current group
    State().wechatGroupList.SetCurrentRow(c_);
    State().groupPidCombo.Select(-1);
    Click("bindGroupPidButton");  // no position chosen
    EXPECT_FALSE(std::filesystem::exists(TgIni()));
    EXPECT_EQ(State().wechatGroupList.Row(c_)->columns[3], "默认");
}

TEST_F(GroupListsTest, WarningOnlyWhenTheClickChecksTheBox) {
    State().groupsFromMessagesCheck.SetChecked(true);
    Click("groupsFromMessagesCheck");
    State().groupsFromMessagesCheck.SetChecked(false);
    Click("groupsFromMessagesCheck");
    const auto messages = ui_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "如果您没有任何群组显示，勾选后请在想要发单的群组发送任意一条信息\r\n"
              "————————————————————————\r\n我们将以您发送的信息的文本为群组标题为您添加\r\n"
              "————————————————————————\r\n无用时请务必关闭，以免浪费资源");
    EXPECT_EQ(messages[0].caption, "信息：");
}

TEST_F(GroupListsTest, BroadcastSourceLoadsAtOneIndexAndTargetsTakeTheCheckedRows) {
    Click("loadBroadcastGroupsButton");
    EXPECT_EQ(Rows(State().broadcastSourceGroupList),
              (std::vector<std::vector<std::string>>{{"1", "群A", "@@a"}, {"2", "群B", "@@b"}, {"3", "群C", "@@c"}}));
    for (const state::ListRow& row : State().broadcastSourceGroupList.Rows()) EXPECT_FALSE(row.checked);

    // A second load lands in reverse order before the row that was last.
    Click("loadBroadcastGroupsButton");
    EXPECT_EQ(Column(State().broadcastSourceGroupList, 1),
              (std::vector<std::string>{"群A", "群B", "群C", "群B", "群A", "群C"}));

    state::ListField& source = State().broadcastSourceGroupList;
    source.SetChecked(source.RowAt(1)->id, true);
    source.SetChecked(source.RowAt(4)->id, true);
    Click("addBroadcastGroupsButton");
    EXPECT_EQ(Rows(State().broadcastGroupList),
              (std::vector<std::vector<std::string>>{{"群B", "@@b"}, {"群A", "@@a"}}));
    source.SetAllChecked(false);
    Click("addBroadcastGroupsButton");
    EXPECT_TRUE(State().broadcastGroupList.Rows().empty());
}

}  // namespace
}  // namespace kestrin::posting::testing
