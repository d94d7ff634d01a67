#pragma once
// The pure parts of the WeChat web protocol: reading replies and building
// request bodies. The client (web_wx_client.h) adds the requests around them.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/clock.h"
#include "net/header_defaults.h"
#include "data/outcome.h"
#include "wechat/wx_records.h"

namespace kestrin::wechat {

inline constexpr std::string_view kChromeUserAgent = net::kBrowserUserAgent;
// The desktop (UOS) client's user agent and the two headers it sends with the
// ticket request.
inline constexpr std::string_view kDesktopUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/111.0.0.0 Safari/537.36";
inline constexpr std::string_view kDesktopClientVersion = "2.0.0";
inline constexpr std::string_view kDesktopExtspam =
        "Go8FCIkFEokFCggwMDAwMDAwMRAGGvAESySibk50w5Wb3uTl2c2h64jVVrV7gNs06GFlWplHQbY/5FfiO++1yH4ykCyNPWKXmco+wfQzK5R98D3so7r"
        "J5LmGFvBLjGceleySrc3SOf2Pc1gVehzJgODeS0lDL3/I/0S2SSE98YgKleq6Uqx6ndTy9yaL9qFxJL7eiA/R3SEfTaW1SBoSITIu+EEkXff+Pv8NHOk7"
        "N57rcGk1w0ZzRrQDkXTOXFN2iHYIzAAZPIOY45Lsh+A4slpgnDiaOvRtlQYCt97nmPLuTipOJ8Qc5pM7ZsOsAPPrCQL7nK0I7aPrFDF0q4ziUUKettzW8"
        "MrAaiVfmbD1/VkmLNVqqZVvBCtRblXb5FHmtS8FxnqCzYP4WFvz3T0TcrOqwLX1M/DQvcHaGGw0B0y4bZMs7lVScGBFxMj3vbFi2SRKbKhaitxHfYHAOAa"
        "0X7/MSS0RNAjdwoyGHeOepXOKY+h3iHeqCvgOH6LOifdHf/1aaZNwSkGotYnYScW8Yx63LnSwba7+hESrtPa/huRmB9KWvMCKbDThL/nne14hnL277EDC"
        "SocPu3rOSYjuB9gKSOdVmWsj9Dxb/iZIe+S6AiG29Esm+/eUacSba0k8wn5HhHg9d4tIcixrxveflc8vi2/wNQGVFNsGO6tB5WF0xf/plngOvQ1/ivGV/C"
        "1Qpdhzznh0ExAVJ6dwzNg7qIEBaw+BzTJTUuRcPk92Sn6QDn2Pu3mpONaEumacjW4w6ipPnPw+g2TfywJjeEcpSZaP4Q3YV5HG8D6UjWA4GSkBKculWpd"
        "CMadx0usMomsSS/74QgpYqcPkmamB4nVv1JxczYITIqItIKjD35IGKAUwAA==";
inline constexpr std::string_view kUploadBoundary = "----WebKitFormBoundaryRVBoUr68fsPbK733";

// Removes the inline emoji markup ("<span ...></span>") that WeChat puts into names.
std::string CleanName(std::string_view name);

// The lenient Base64 reading of the avatar in the login poll: spaces and CRLF
// dropped, groups of four, a group's reading ends at its first character
// outside the alphabet, and the last group's padding is cut from the end.
std::string DecodeAvatarBase64(std::string_view text);

// "e" and 15 random decimal digits.
std::string NewDeviceId();
// 13-digit millisecond timestamp and 4 random digits (LocalID / ClientMsgId).
std::string NewMessageId(const Clock& clock);

// BaseResponse.Ret of a JSON reply as an Outcome: 1205 TooFrequent,
// 1100-1102 SessionLost, any other non-zero Refused, no readable Ret BadReply.
Outcome RetOutcome(std::string_view reply);

// A send counts as done only when the reply holds "{", LF, "\"Ret\": 0" in
// the server's own line layout and reads whole as a JSON object whose
// BaseResponse.Ret is 0 (a reply cut after its Ret is no answer).
bool SendSucceeded(std::string_view reply);

// The value of one cookie of a cookie text ("" when absent).
std::string CookieValue(std::string_view cookies, std::string_view name);

// --- login ---------------------------------------------------------------

struct PollReply {
    int code = 0;             // window.code (0 when missing or not a number)
    std::string avatar;       // 201: the decoded picture
    std::string redirectUri;  // 200
    std::string webHost;      // 200: host (and port) of redirectUri; "" when not a plain host
};
PollReply ParsePollReply(std::string_view text);
// uuid of a jslogin reply; "" when the marker is missing.
std::string ParseJsLoginUuid(std::string_view text);

struct TicketReply {
    std::string ret;
    std::string message;  // the server's own words when ret is not 0
    std::string skey, wxsid, wxuin, passTicket;
    bool Ok() const { return ret == "0"; }
};
TicketReply ParseTicketReply(std::string_view text);

// webwxpushloginurl's JSON reply ({"ret": "0", "msg": ..., "uuid": ...}).
struct PushLoginReply {
    std::string ret, message, uuid;
};
PushLoginReply ParsePushLoginReply(std::string_view text);

// --- session files -------------------------------------------------------

struct StoredSession {
    std::string skey, wxuin, wxsid, webHost, pushHost, sessionCookies, dataTicket, passTicket;
};
// The eight CRLF-separated lines of wx.data (no line break after the last).
std::string SessionFileText(const StoredSession& session);
// The eight lines (a stray CR or LF inside one dropped), or false (and no
// change) for any other number of lines.
bool ParseSessionFileText(std::string_view text, StoredSession& session);

// --- initialisation and contacts ----------------------------------------

// webwxinit's body: the fixed BaseRequest template with every value a string.
std::string InitBody(std::string_view wxuin, std::string_view wxsid, std::string_view skey,
                     std::string_view deviceId);
// BaseRequest of every other POST: Uin a number, Sid, Skey, DeviceID.
nlohmann::ordered_json BaseRequest(std::string_view wxuin, std::string_view wxsid, std::string_view skey,
                                   std::string_view deviceId);

struct InitReply {
    Outcome outcome;  // of BaseResponse.Ret
    std::string nickName, userName, signature, clientVersion;
    std::string syncKey;  // SyncKey.List as "Key_Val|Key_Val"
    std::vector<WxContact> contacts;  // ContactList: the recent chats, groups outside the address book among them
};
InitReply ParseInitReply(std::string_view text);

// webwxstatusnotify's body: Code 3 from and to the account itself.
std::string StatusNotifyBody(const nlohmann::ordered_json& baseRequest, std::string_view userName,
                             std::string_view clientMsgId);

// MemberList as contacts; an empty or unreadable list gives one empty record.
std::vector<WxContact> ParseContacts(std::string_view text);

// One page of webwxgetcontact.
struct ContactPage {
    // BadReply when the page is no JSON object with a MemberList; the
    // BaseResponse.Ret when it is there and not 0.
    Outcome outcome;
    std::vector<WxContact> contacts;
    std::string nextSeq;  // the reply's Seq when another page follows; "" on the last
};
ContactPage ParseContactPage(std::string_view text);

// The most names one webwxbatchgetcontact takes.
inline constexpr std::size_t kBatchContactLimit = 50;
std::string BatchContactBody(const nlohmann::ordered_json& baseRequest, const std::vector<std::string>& userNames);
struct BatchContacts {
    std::vector<WxContact> contacts;  // ContactList
    Outcome outcome;                  // of BaseResponse.Ret
};
BatchContacts ParseBatchContacts(std::string_view text);

// --- synchronisation -----------------------------------------------------

struct SyncCheckReply {
    int retcode = 0;
    int selector = 0;
};
SyncCheckReply ParseSyncCheck(std::string_view text);

// webwxsync's body (backslashes removed from the JSON text).
std::string SyncBody(const nlohmann::ordered_json& baseRequest, std::string_view syncKey, long long rr);
// "-1728" and six random digits.
long long NewSyncRr();

struct SyncReply {
    Outcome outcome;                  // of BaseResponse.Ret
    std::vector<WxMessage> messages;  // AddMsgList; an empty list gives one empty record
    std::string syncKey;              // SyncCheckKey.List; "" when missing
    std::vector<WxContact> changedContacts;  // ModContactList: new and renamed contacts
    std::vector<std::string> recentChats;    // user names of the status notification's recent chats
};
SyncReply ParseSyncReply(std::string_view text, std::string_view ownUserName);

// --- sending -------------------------------------------------------------

std::string TextMessageBody(const nlohmann::ordered_json& baseRequest, std::string_view content,
                            std::string_view fromUserName, std::string_view toUserName,
                            std::string_view messageId);
std::string ImageMessageBody(const nlohmann::ordered_json& baseRequest, std::string_view mediaId,
                             std::string_view fromUserName, std::string_view toUserName,
                             std::string_view messageId);
std::string UploadMediaRequest(const nlohmann::ordered_json& baseRequest, long long clientMediaId,
                               std::size_t length, std::string_view fromUserName, std::string_view toUserName,
                               std::string_view fileMd5);
// The multipart upload body of a picture in one part, as a PNG: the form parts
// in code page 936 bytes, then the picture (see wx_upload.h for parts).
std::string UploadBody(std::string_view uploadMediaRequest, std::string_view dataTicket,
                       std::string_view passTicket, std::string_view picture);

std::string VerifyUserBody(const nlohmann::ordered_json& baseRequest, std::string_view skey,
                           std::string_view userName, std::string_view ticket);

// A server-given value made safe to place inside a query string: the bytes
// that would end or reshape it are percent-encoded, everything else (the
// server's own "%XX" and "@" included) is kept as it is.
std::string QueryValue(std::string_view value);

}  // namespace kestrin::wechat
