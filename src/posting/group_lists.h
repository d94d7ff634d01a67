#pragma once
#include <filesystem>
#include <string>

namespace kestrin::state {
class ActionTable;
class ListField;
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::posting {

// What groupsFromMessagesCheck shows when it is turned on.
extern const char* const kGroupsFromMessagesWarning;

// The group lists of "  基础设置  " and "  一键广播  ": snapshots of the
// checked groups of wechatGroupList, the binding of a promotion position to a
// group (kept in tg.ini by the group's name), and the broadcast lists.
class GroupLists {
public:
    GroupLists(state::WindowState& state, state::UserInterface& ui, std::filesystem::path tgIni);

    // addPostingGroupsButton, addGuideGroupsButton, bindGroupPidButton,
    // groupsFromMessagesCheck, loadBroadcastGroupsButton, addBroadcastGroupsButton.
    void RegisterActions(state::ActionTable& actions);

    // Empties target, then copies name, user name and position of every
    // checked group, from the top.
    void FillFromChecked(state::ListField& target);
    // Binds the position chosen in groupPidCombo to the current group and
    // writes it to tg.ini; false (and nothing changed) without a current
    // group or a chosen position, or when tg.ini cannot be written.
    bool Bind();
    void GroupsFromMessagesClicked();
    // Every group, checked or not, goes in at one fixed index: the group
    // count minus one. Not emptied first.
    void LoadBroadcastSource();
    void FillBroadcastTargets();

private:
    state::WindowState& state_;
    state::UserInterface& ui_;
    const std::filesystem::path tgIni_;
};

}  // namespace kestrin::posting
