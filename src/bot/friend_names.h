#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wechat/wx_records.h"

namespace kestrin::bot {

// The account's friends (and other one-to-one contacts) by user name, so that
// after a re-login a reply still addressed to a friend's name of the last
// session reaches the same friend under the new one. Every login hands each
// contact a new user name; what stays is the nickname and the remark name the
// account gave (AttrStatus too, mostly, though friends share its values).
class FriendNames {
public:
    // The contacts of a login, replacing those of the last one.
    void Load(const std::vector<wechat::WxContact>& contacts);
    // New or changed contacts that webwxsync told of.
    void Learn(const std::vector<wechat::WxContact>& changed);
    // Old user name -> new one, for each friend of before that is one friend
    // of after by its remark name and nickname (or, when those are shared, with
    // its AttrStatus as well). A name that did not change is left out, and so is
    // one that names a contact of after: it is still in use.
    static std::map<std::string, std::string> Renamed(const FriendNames& before, const FriendNames& after);

private:
    // Only what tells friends apart: the list lives as long as the session.
    struct Names {
        std::string remarkName;  // "" when it is the nickname
        std::string nickName;
        std::int64_t attrStatus = 0;
    };
    std::map<std::string, Names> byUserName_;
};

}  // namespace kestrin::bot
