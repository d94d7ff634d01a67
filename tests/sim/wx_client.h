#pragma once
// A minimal WeChat web client for the simulator scenarios: it logs in through
// /_sim/scan and /_sim/confirm and keeps the tickets and cookies a client keeps.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace kestrin::sim::testing {

using kestrin::testing::HttpReply;
using kestrin::testing::SimProcess;

std::string Between(const std::string& text, const std::string& open, const std::string& close);
std::string EncodeAll(const std::string& text);  // every byte outside [A-Za-z0-9-._~] as %XX

struct WxLogin {
    std::string uuid, redirectUri, skey, sid, uin, passTicket;  // passTicket as the XML carries it
    std::string cookies;                                         // "name=value; ..." from the ticket reply
    std::string dataTicket, userName;
    nlohmann::json syncKey;  // {"Count", "List"} to send back
};

// What the desktop client sends with the ticket request (the values are not checked).
inline const std::vector<std::string> kDesktopHeaders = {"client-version: 2.0.0", "extspam: Go8FCIkFEokF"};

class WxClient {
public:
    explicit WxClient(SimProcess& sim) : sim_(sim) {}

    std::string JsLogin(bool desktop = true);  // the uuid; desktop: "?mod=desktop" on the redirect address
    HttpReply Poll(const std::string& uuid, long timeoutSeconds = 30);
    // jslogin, scan, confirm, ticket page; true when the tickets came.
    bool Login(WxLogin* login);
    bool LoginAndInit(WxLogin* login);      // also webwxinit, filling userName and syncKey

    nlohmann::json BaseRequest(const WxLogin& login) const;
    HttpReply PostJson(const WxLogin& login, const std::string& host, const std::string& pathAndQuery,
                       const nlohmann::json& body, bool withCookies = true) const;
    HttpReply SyncCheck(const WxLogin& login, long timeoutSeconds = 30) const;
    HttpReply Sync(WxLogin& login) const;  // moves login.syncKey to the reply's SyncCheckKey
    std::string Host(const char* name) const;

    SimProcess& sim_;
};

}  // namespace kestrin::sim::testing
