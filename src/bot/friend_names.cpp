#include "bot/friend_names.h"

#include <functional>
#include <set>

#include "bot/wx_groups.h"

namespace kestrin::bot {

namespace {

bool IsFriendName(const std::string& userName) {
    return userName.size() > 1 && userName[0] == '@' && userName[1] != '@';
}

// key -> user name for the keys that name one contact only.
template <typename Contacts, typename Key>
std::map<std::string, std::string> Unique(const Contacts& contacts, Key key) {
    std::map<std::string, std::string> byKey;
    std::set<std::string> shared;
    for (const auto& [userName, contact] : contacts)
        if (!byKey.emplace(key(contact), userName).second) shared.insert(key(contact));
    for (const std::string& k : shared) byKey.erase(k);
    return byKey;
}

}  // namespace

void FriendNames::Load(const std::vector<wechat::WxContact>& contacts) {
    byUserName_.clear();
    Learn(contacts);
}

void FriendNames::Learn(const std::vector<wechat::WxContact>& changed) {
    for (const wechat::WxContact& contact : changed)
        if (IsFriendName(contact.userName) && !IsGroupContact(contact))
            byUserName_[contact.userName] = {
                    contact.remarkName == contact.nickName ? std::string() : contact.remarkName, contact.nickName,
                    contact.attrStatus};
}

std::map<std::string, std::string> FriendNames::Renamed(const FriendNames& before, const FriendNames& after) {
    const auto names = [](const Names& c) { return c.remarkName + '\n' + c.nickName; };
    const auto withAttr = [&names](const Names& c) { return names(c) + '\n' + std::to_string(c.attrStatus); };
    std::map<std::string, std::string> renamed;
    for (const auto& key : {std::function<std::string(const Names&)>(names),
                            std::function<std::string(const Names&)>(withAttr)}) {
        const std::map<std::string, std::string> was = Unique(before.byUserName_, key);
        const std::map<std::string, std::string> now = Unique(after.byUserName_, key);
        for (const auto& [k, old] : was) {
            const auto found = now.find(k);
            if (found == now.end() || found->second == old || after.byUserName_.count(old) || renamed.count(old))
                continue;
            renamed[old] = found->second;
        }
    }
    return renamed;
}

}  // namespace kestrin::bot
