#pragma once
#include <algorithm>
#include <string_view>
#include <vector>

#include "wechat/wx_records.h"

namespace kestrin::bot {

// A contact is a group when its verifyFlag is exactly "0" and its user name
// holds exactly two "@" (group names begin with "@@" and hold no other).
inline bool IsGroupContact(const wechat::WxContact& contact) {
    return contact.verifyFlag == "0" && std::count(contact.userName.begin(), contact.userName.end(), '@') == 2;
}

// The groups of a contact list, in list order.
inline std::vector<wechat::WxContact> GroupContacts(const std::vector<wechat::WxContact>& contacts) {
    std::vector<wechat::WxContact> groups;
    for (const auto& contact : contacts)
        if (IsGroupContact(contact)) groups.push_back(contact);
    return groups;
}

}  // namespace kestrin::bot
