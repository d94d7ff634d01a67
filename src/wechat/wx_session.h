#pragma once
#include <string>

#include "platform/config.h"
#include "wechat/send_pacer.h"

namespace kestrin::wechat {

// How the login presents itself: Desktop (the desktop client's mode of the
// same protocol, which today's service accepts) or Web (the plain web page).
enum class WxLoginMode { Desktop, Web };

// The hosts of the WeChat web protocol; each may carry ":PORT", which is kept
// wherever the host is written (addresses, Host and Referer headers).
struct WebWxEndpoints {
    std::string primaryHost;  // WebWxPrimaryHost
    std::string secondHost;   // WebWxSecondHost
    std::string loginHost;    // WebWxLoginHost
    std::string qrCodeHost;   // WebWxQrCodeHost
    std::string pushHost;     // WebWxPushHost: synccheck when the web host is the primary one
    std::string pushHost2;    // WebWxPushHost2: synccheck for any other web host
    WxLoginMode loginMode = WxLoginMode::Web;  // WeChatLoginMode ("desktop" unless "web")
    SendPace sendPace;        // WeChatSendsPerMinute, WeChatSendBurst
    // WeChatRepeated1102Lost: after this many synccheck answers in a row whose
    // first reply is 1102, the session counts as lost; 0 keeps the older rule
    // (a first 1102 is never a loss).
    int repeated1102Lost = 3;

    static WebWxEndpoints FromConfig(const platform::Config& config);
};

// The session fields of the client. A WxSession handed out by the client is a
// copy taken as a whole under its lock.
struct WxSession {
    std::string uuid;            // login uuid from jslogin
    std::string redirectUri;     // redirect_uri of the confirmed login
    std::string skey;
    std::string wxsid;
    std::string wxuin;           // decimal number as text
    std::string passTicket;      // already percent-encoded by the server
    std::string nickName;
    std::string userName;
    std::string signature;
    std::string clientVersion;
    std::string syncKey;         // "Key_Val" pairs joined by "|"
    std::string webHost;         // host (and port) of redirectUri
    std::string pushHost;
    std::string dataTicket;      // value of the webwx_data_ticket cookie
    std::string sessionCookies;  // "name=value" entries joined by "; "
    std::string headImage;       // avatar picture bytes
};

}  // namespace kestrin::wechat
