#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "data/outcome.h"
#include "state/log_line.h"
#include "state/window_state.h"
#include "wechat/wx_records.h"

namespace kestrin::bot {

// The groups of wechatGroupList and how new ones join it. Groups of the
// address book are listed at login; a group the account is in but never saved
// shows up later (as a message's sender, in a contact change, in the recent
// chats) and is looked up by its user name, then listed with its name as the
// address book's groups are. A rename is shown and logged; the group's tg.ini
// position stays with the old name until the user binds the new one.
// A row of the posting, guide or broadcast list that names a group by its
// nickname without a user name of this login (none yet, or the last login's
// for a group the new one has not listed) takes the user name of the one
// listed group of that name as soon as there is one, and keeps its place and
// position in its list.
class GroupRoster {
public:
    // Looks contacts up by user name (webwxbatchgetcontact).
    using Lookup = std::function<Result<std::vector<wechat::WxContact>>(const std::vector<std::string>& userNames,
                                                                        std::stop_token stop)>;

    GroupRoster(state::WindowState& state, state::LogWriter& log, std::filesystem::path tgIni, Lookup lookup);

    // Lists the groups among contacts, replacing what was listed.
    void Load(const std::vector<wechat::WxContact>& contacts);
    // Lists the groups among userNames that are not listed yet (one lookup
    // for all of them); user names that are not groups are ignored.
    void LearnUserNames(const std::vector<std::string>& userNames, std::stop_token stop);
    // Contacts that changed: unknown groups are looked up and listed, a
    // listed group under a new name is renamed.
    void LearnChanges(const std::vector<wechat::WxContact>& changed, std::stop_token stop);

    // A group that list (the guide or posting groups: name, user name,
    // position) names but that may not be listed yet: every group of that
    // name that is listed later joins list, at position (or, when position is
    // "", the group's tg.ini position), the moment it is listed.
    // label names the list in the log line of a join ("导购群列表").
    void Want(state::ListField& list, const std::string& label, const std::string& nickName,
              const std::string& position);

private:
    struct Wanted {
        state::ListField* list;
        std::string label;
        std::string nickName;
        std::string position;
    };
    void AddLocked(const wechat::WxContact& group);
    // The named rows that take the user name of a listed group. Loading: only
    // rows without one (after a new login the session driver follows the
    // listed names itself; a row it could not follow joins later).
    void FillNamedRowsLocked(bool loading);
    // The wanted lists that name group take it in.
    void JoinWantedLocked(const wechat::WxContact& group, const std::string& tgPosition);

    state::WindowState& state_;
    state::LogWriter& log_;
    const std::filesystem::path tgIni_;
    Lookup lookup_;
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> rows_;  // user name -> row id
    std::map<std::string, bool> failed_;         // user names a lookup did not answer, tried once
    std::vector<Wanted> wanted_;
};

}  // namespace kestrin::bot
