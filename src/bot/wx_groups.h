#pragma once
#include <algorithm>

#include "wechat/wx_records.h"

namespace kestrin::bot {

// A contact is a group when its verifyFlag is exactly "0" and its user name
// holds exactly two "@" (group names begin with "@@" and hold no other).
inline bool IsGroupContact(const wechat::WxContact& contact) {
    return contact.verifyFlag == "0" && std::count(contact.userName.begin(), contact.userName.end(), '@') == 2;
}

}  // namespace kestrin::bot
