/*
 * Copies groups between the window's lists and ties a promotion position to a group. Checked rows
 * of wechatGroupList fill the posting and guide lists directly, while broadcasting takes two
 * steps: LoadBroadcastSource copies the groups into a source list, then FillBroadcastTargets takes
 * the rows checked there. These are copies, so later changes to wechatGroupList do not reach them
 * until the action is run again.
 */
#include "posting/group_lists.h"

#include "jinbao/position_files.h"
#include "state/action_table.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::posting {

const char* const kGroupsFromMessagesWarning =
    "如果您没有任何群组显示，勾选后请在想要发单的群组发送任意一条信息\r\n————————————————————————\r\n我们将以您发送的信息的文本为群组标题为您添加\r\n————————————————————————\r\n无用时请务必关闭，以免浪费资源";

namespace {

// wechatGroupList: 0 running number, 1 name, 2 user name, 3 position name.
constexpr std::size_t kGroupName = 1;
constexpr std::size_t kGroupUserName = 2;
constexpr std::size_t kGroupPid = 3;

}  // namespace

GroupLists::GroupLists(state::WindowState& state, state::UserInterface& ui, std::filesystem::path tgIni)
    : state_(state), ui_(ui), tgIni_(std::move(tgIni)) {}

// The handlers hold this object's address, so it must outlive their use in the table.
void GroupLists::RegisterActions(state::ActionTable& actions) {
    actions.Set("addPostingGroupsButton", [this] { FillFromChecked(state_.postingGroupList); });
    actions.Set("addGuideGroupsButton", [this] { FillFromChecked(state_.guideGroupList); });
    actions.Set("bindGroupPidButton", [this] { Bind(); });
    actions.Set("groupsFromMessagesCheck", [this] { GroupsFromMessagesClicked(); });
    actions.Set("loadBroadcastGroupsButton", [this] { LoadBroadcastSource(); });
    actions.Set("addBroadcastGroupsButton", [this] { FillBroadcastTargets(); });
}

void GroupLists::FillFromChecked(state::ListField& target) {
    std::vector<std::vector<std::string>> rows;
    for (const state::ListRow& group : state_.wechatGroupList.Rows())
        if (group.checked)
            rows.push_back({group.columns[kGroupName], group.columns[kGroupUserName], group.columns[kGroupPid]});
    // The rows are gathered first and replaced in one call; with nothing checked the target ends
    // up empty.
    target.ReplaceRows(std::move(rows));
}

bool GroupLists::Bind() {
    std::optional<std::uint64_t> current = state_.wechatGroupList.CurrentRow();
    std::optional<state::ComboItem> position = state_.groupPidCombo.Selected();
    if (!current || !position) return false;
    std::optional<state::ListRow> group = state_.wechatGroupList.Row(*current);
    // The row may have gone since it was looked up, so both the lookup and the cell write must
    // succeed before tg.ini is touched.
    if (!group || !state_.wechatGroupList.SetCell(*current, kGroupPid, position->text)) return false;
    // The name comes from the copy taken above and is the key in tg.ini, so a binding belongs to a
    // name, not to a row or user name.
    return jinbao::WriteGroupPid(tgIni_, group->columns[kGroupName], position->text);
}

void GroupLists::GroupsFromMessagesClicked() {
    if (state_.groupsFromMessagesCheck.Checked()) ui_.ShowMessage(kGroupsFromMessagesWarning);
}

void GroupLists::LoadBroadcastSource() {
    const std::vector<state::ListRow> groups = state_.wechatGroupList.Rows();
    // Computed once before the loop, so it does not grow with the insertions: three groups all go
    // in at index 2. Without groups it is -1, but then the loop does not run.
    const auto index = static_cast<std::ptrdiff_t>(groups.size()) - 1;
    for (const state::ListRow& group : groups)
        state_.broadcastSourceGroupList.InsertRow(
            index, {group.columns[0], group.columns[kGroupName], group.columns[kGroupUserName]});
}

void GroupLists::FillBroadcastTargets() {
    std::vector<std::vector<std::string>> rows;
    for (const state::ListRow& source : state_.broadcastSourceGroupList.Rows())
        if (source.checked) rows.push_back({source.columns[1], source.columns[2]});
    state_.broadcastGroupList.ReplaceRows(std::move(rows));
}

}  // namespace kestrin::posting
