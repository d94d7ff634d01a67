#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::wechat {

// One entry of the contact list (webwxgetcontact's MemberList).
struct WxContact {
    std::string nickName;    // NickName without the inline emoji markup
    std::string userName;    // "@..." for people, "@@..." for groups
    std::string sex;
    std::string verifyFlag;  // "0" for people and groups
    std::string city;
    std::string signature;
    std::string remarkName;  // RemarkName, or the cleaned nickName when that is empty
    std::int64_t attrStatus = 0;
};

// What webwxinit and webwxsync said about contacts since it was last taken:
// new or renamed contacts, and the user names of recent chats (groups outside
// the address book among them).
struct ContactNews {
    std::vector<WxContact> changed;
    std::vector<std::string> recentChats;
};

// One new message of a webwxsync reply (AddMsgList).
struct WxMessage {
    std::string fromUserName;  // for a friend request: the asker (RecommendInfo.UserName)
    std::string toUserName;
    std::string msgType;       // decimal text; "37" is a friend request
    std::string content;
    int isFromOther = 0;       // 1 unless the account sent it itself
    std::string recommendTicket;
    std::string recommendNickName;
    std::string msgId;
    std::string recommendSex;
    std::string recommendCity;
};

// Where a QR login stands after one poll of the login state.
enum class LoginState {
    Waiting,    // not scanned yet (408, or any reply without a known code)
    Scanned,    // 201: scanned, not yet confirmed on the phone
    Confirmed,  // 200: the tickets can be fetched
    Expired,    // 400: the code is no longer valid; a new uuid is needed
};

struct LoginPoll {
    LoginState state = LoginState::Waiting;
    int code = 0;        // the server's own window.code
    std::string avatar;  // Scanned: the account's picture
};

// The account of a live session (webwxinit).
struct WxAccount {
    std::string nickName;
    std::string signature;
    std::string skey;
};

// What one synccheck long-poll said.
enum class SyncCheck {
    Nothing,      // nothing new (or the poll was stopped)
    NewMessages,  // a selector is raised: webwxsync has something
    SessionLost,  // signed out (1100/1101 after retries, or 1102)
    Failed,       // no answer, a 5xx, or one that is no synccheck reply: ask again later
};

}  // namespace kestrin::wechat
