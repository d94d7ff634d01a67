#include "bot/group_roster.h"

#include <algorithm>
#include <optional>
#include <set>

#include "bot/wx_groups.h"
#include "jinbao/position_files.h"
#include "wechat/wx_protocol.h"

namespace kestrin::bot {

namespace {

// The name must start with "@@" and hold no further "@": "@@ab12" passes, "@ab12" and "@@ab@c" do
// not.
bool IsGroupName(const std::string& userName) {
    return userName.rfind("@@", 0) == 0 && std::count(userName.begin(), userName.end(), '@') == 2;
}

}  // namespace

GroupRoster::GroupRoster(state::WindowState& state, state::LogWriter& log, std::filesystem::path tgIni, Lookup lookup)
    : state_(state), log_(log), tgIni_(std::move(tgIni)), lookup_(std::move(lookup)) {}

void GroupRoster::Load(const std::vector<wechat::WxContact>& contacts) {
    std::lock_guard lock(mutex_);
    state_.wechatGroupList.Clear();
    rows_.clear();
    failed_.clear();
    for (const wechat::WxContact& contact : contacts)
        if (IsGroupContact(contact) && !rows_.count(contact.userName)) AddLocked(contact);
    FillNamedRowsLocked(true);
}

void GroupRoster::FillNamedRowsLocked(bool loading) {
    // Nickname (as listed, and without its emoji) -> the user name of the one
    // group of that name; "" when groups share it.
    std::map<std::string, std::string> byName;
    for (const state::ListRow& row : state_.wechatGroupList.Rows()) {
        if (row.columns.size() < 3) continue;
        for (const std::string& name : {row.columns[1], wechat::CleanName(row.columns[1])}) {
            const auto [at, added] = byName.emplace(name, row.columns[2]);
            if (!added && at->second != row.columns[2]) at->second.clear();
        }
    }
    const struct {
        state::ListField* list;
        const char* label;
    } lists[] = {{&state_.postingGroupList, "发单群列表"},
                 {&state_.guideGroupList, "导购群列表"},
                 {&state_.broadcastGroupList, "广播群列表"}};
    for (const auto& [list, label] : lists) {
        std::set<std::string> inList;
        for (const state::ListRow& row : list->Rows())
            if (row.columns.size() >= 2 && !row.columns[1].empty()) inList.insert(row.columns[1]);
        for (const state::ListRow& row : list->Rows()) {
            if (row.columns.size() < 2) continue;
            const std::string& userName = row.columns[1];
            if (rows_.count(userName) || (loading && !userName.empty())) continue;
            const auto found = byName.find(row.columns[0]);
            if (found == byName.end() || found->second.empty() || inList.count(found->second)) continue;
            list->SetCell(row.id, 1, found->second);
            inList.insert(found->second);
            log_.Line("——群“" + row.columns[0] + "”已加入" + label);
        }
    }
}

void GroupRoster::AddLocked(const wechat::WxContact& group) {
    const std::string number = std::to_string(state_.wechatGroupList.Count() + 1);
    const std::string position = jinbao::ReadGroupPid(tgIni_, group.nickName);
    rows_[group.userName] = state_.wechatGroupList.AddRow({number, group.nickName, group.userName, position});
    JoinWantedLocked(group, position);
}

void GroupRoster::Want(state::ListField& list, const std::string& label, const std::string& nickName,
                       const std::string& position) {
    std::lock_guard lock(mutex_);
    wanted_.push_back({&list, label, nickName, position});
}

void GroupRoster::JoinWantedLocked(const wechat::WxContact& group, const std::string& tgPosition) {
    for (const Wanted& wanted : wanted_) {
        if (wanted.nickName != group.nickName && wanted.nickName != wechat::CleanName(group.nickName)) continue;
        // list: name, user name, position. A row of that name whose group is
        // not listed (from before a re-login) is this group under its new name.
        std::optional<std::uint64_t> stale;
        bool listed = false;
        wanted.list->ForEachRow([&](const state::ListRow& row) {
            if (row.columns.size() < 2) return;
            if (row.columns[1] == group.userName) listed = true;
            else if (!stale && row.columns[0] == group.nickName && !rows_.count(row.columns[1])) stale = row.id;
        });
        if (listed) continue;
        if (stale) {
            wanted.list->SetCell(*stale, 1, group.userName);
        } else {
            const std::string& position = wanted.position.empty() ? tgPosition : wanted.position;
            wanted.list->AddRow({group.nickName, group.userName, position});
            log_.Line("——群“" + group.nickName + "”已加入" + wanted.label);
        }
    }
}

void GroupRoster::LearnUserNames(const std::vector<std::string>& userNames, std::stop_token stop) {
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& userName : userNames)
            if (IsGroupName(userName) && !rows_.count(userName) && !failed_.count(userName) &&
                std::find(unknown.begin(), unknown.end(), userName) == unknown.end())
                unknown.push_back(userName);
    }
    if (unknown.empty() || !lookup_) return;
    const Result<std::vector<wechat::WxContact>> found = lookup_(unknown, stop);
    if (stop.stop_requested()) return;
    if (!found) {
        log_.Line("——获取群信息失败：" + found.outcome.Describe());
        return;  // asked again when the group shows up next
    }
    std::lock_guard lock(mutex_);
    for (const wechat::WxContact& contact : found.value)
        if (IsGroupContact(contact) && !rows_.count(contact.userName)) {
            AddLocked(contact);
            log_.Line("——已加载未保存到通讯录的群：" + contact.nickName);
        }
    FillNamedRowsLocked(false);
    // A name the server did not answer for is not asked about on every message.
    for (const std::string& userName : unknown)
        if (!rows_.count(userName)) failed_[userName] = true;
}

void GroupRoster::LearnChanges(const std::vector<wechat::WxContact>& changed, std::stop_token stop) {
    std::vector<std::string> unknown;
    {
        std::lock_guard lock(mutex_);
        for (const wechat::WxContact& contact : changed) {
            if (!IsGroupName(contact.userName)) continue;
            const auto row = rows_.find(contact.userName);
            if (row == rows_.end()) {
                failed_.erase(contact.userName);  // the server speaks of it again: worth a lookup
                unknown.push_back(contact.userName);
                continue;
            }
            const auto listed = state_.wechatGroupList.Row(row->second);
            if (!listed || listed->columns.size() < 2 || contact.nickName.empty() ||
                listed->columns[1] == contact.nickName)
                continue;
            const std::string oldName = listed->columns[1];
            state_.wechatGroupList.SetCell(row->second, 1, contact.nickName);
            log_.Line("——群“" + oldName + "”已改名为“" + contact.nickName + "”，其PID仍按原名绑定，请重新绑定并保存");
        }
    }
    // Called after the lock's scope has ended, because LearnUserNames takes the same non-recursive
    // mutex.
    LearnUserNames(unknown, stop);
}

}  // namespace kestrin::bot
