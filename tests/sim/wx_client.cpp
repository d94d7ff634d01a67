/*
 * Plays the browser side of a WeChat web login and message sync against the simulator. Login gets
 * a uuid, has it scanned and confirmed through control calls, polls once for the redirect address
 * and collects tickets and cookies from there into a WxLogin. LoginAndInit adds the user name and
 * first sync key, which SyncCheck and Sync then send. The client itself holds no session state,
 * only a reference to the simulator.
 */
#include "wx_client.h"

#include <chrono>

namespace kestrin::sim::testing {

// Returns the text between the first open and the next close after it, or an empty string when
// either is missing, which is how Login detects failure. An empty open matches at position 0, so
// the result then starts at the beginning of the text.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return {};
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::string EncodeAll(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give isalnum a valid argument and kHex an index from 0
    // to 15. A plus, 0x2B, becomes %2B.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string WxClient::Host(const char* name) const {
    return std::string(name) + ":" + std::to_string(sim_.Port());
}

std::string WxClient::JsLogin(bool desktop) {
    HttpReply reply = sim_.Get(sim_.Url("login.wx.kestrin.localhost",
                                        "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2F" +
                                                Host("wx2.kestrin.localhost") +
                                                "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage" +
                                                (desktop ? "%3Fmod%3Ddesktop" : "") + "&fun=new&lang=zh_CN&_=1"));
    return Between(reply.body, "window.QRLogin.uuid = \"", "\"");
}

HttpReply WxClient::Poll(const std::string& uuid, long timeoutSeconds) {
    return sim_.Send("GET",
                     sim_.Url("login.wx.kestrin.localhost",
                              "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=" + uuid + "&tip=0&r=-1722694480&_=1"),
                     "", {"Referer: https://" + Host("wx2.kestrin.localhost") + "/"}, timeoutSeconds);
}

bool WxClient::Login(WxLogin* login) {
    login->uuid = JsLogin();
    if (login->uuid.empty()) return false;
    // Scanning and confirming before the poll lets a single request bring the redirect address,
    // with no polling loop. A false return can leave login partly filled.
    if (sim_.Control("scan", {{"uuid", login->uuid}}).status != 200) return false;
    if (sim_.Control("confirm", {{"uuid", login->uuid}}).status != 200) return false;
    HttpReply confirmed = Poll(login->uuid);
    login->redirectUri = Between(confirmed.body, "window.redirect_uri=\"", "\"");
    if (login->redirectUri.empty()) return false;
    HttpReply tickets = sim_.Get(login->redirectUri, kDesktopHeaders);
    if (Between(tickets.body, "<ret>", "</ret>") != "0") return false;
    login->skey = Between(tickets.body, "<skey>", "</skey>");
    login->sid = Between(tickets.body, "<wxsid>", "</wxsid>");
    login->uin = Between(tickets.body, "<wxuin>", "</wxuin>");
    login->passTicket = Between(tickets.body, "<pass_ticket>", "</pass_ticket>");
    // Cleared so that logging in again with the same WxLogin keeps no old cookies.
    login->cookies.clear();
    for (const auto& [name, value] : tickets.headers) {
        if (name != "Set-Cookie") continue;
        if (!login->cookies.empty()) login->cookies += "; ";
        // Keeps name and value and drops the attributes: "a=1; Path=/" gives "a=1". Without a
        // semicolon, find returns npos and the whole value is kept.
        login->cookies += value.substr(0, value.find(';'));
    }
    login->dataTicket = Between(login->cookies, "webwx_data_ticket=", ";");
    return true;
}

nlohmann::json WxClient::BaseRequest(const WxLogin& login) const {
    // stoll throws if uin is not numeric, so a login must have filled it first.
    return {{"Uin", std::stoll(login.uin)}, {"Sid", login.sid}, {"Skey", login.skey}, {"DeviceID", "e123456789012345"}};
}

HttpReply WxClient::PostJson(const WxLogin& login, const std::string& host, const std::string& pathAndQuery,
                             const nlohmann::json& body, bool withCookies) const {
    std::vector<std::string> headers = {"Content-Type: application/json;charset=UTF-8"};
    if (withCookies) headers.push_back("Cookie: " + login.cookies);
    return sim_.Post(sim_.Url(host, pathAndQuery), body.dump(), headers);
}

bool WxClient::LoginAndInit(WxLogin* login) {
    if (!Login(login)) return false;
    nlohmann::json body = {{"BaseRequest",
                            {{"Uin", login->uin}, {"Sid", login->sid}, {"Skey", login->skey}, {"DeviceID", "e123456789012345"}}}};
    HttpReply init = PostJson(*login, "wx2.kestrin.localhost",
                              "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" + login->passTicket,
                              body);
    auto json = nlohmann::json::parse(init.body, nullptr, false);
    // The object check comes first, since indexing a discarded value by name throws. An object
    // without BaseResponse yields null for Ret, which is not 0, so it fails as well.
    if (!json.is_object() || json["BaseResponse"]["Ret"] != 0) return false;
    login->userName = json["User"]["UserName"];
    login->syncKey = json["SyncKey"];
    return true;
}

HttpReply WxClient::SyncCheck(const WxLogin& login, long timeoutSeconds) const {
    std::string keys;
    // login is const, and [] on a const json requires the key to exist, so LoginAndInit must have
    // filled syncKey. Pairs 1, 100 and 2, 200 give 1_100%7C2_200, where %7C is an encoded vertical
    // bar.
    for (const auto& pair : login.syncKey["List"]) {
        if (!keys.empty()) keys += "%7C";
        keys += std::to_string(pair["Key"].get<long long>()) + "_" + std::to_string(pair["Val"].get<long long>());
    }
    std::string skey = login.skey;
    // The replacement holds no @, so each pass removes one and the loop ends.
    for (std::size_t at = skey.find('@'); at != std::string::npos; at = skey.find('@')) skey.replace(at, 1, "%40");
    return sim_.Send("GET",
                     sim_.Url("webpush.wx2.kestrin.localhost",
                              "/cgi-bin/mmwebwx-bin/synccheck?r=1&skey=" + skey + "&sid=" + EncodeAll(login.sid) +
                                      "&uin=" + login.uin + "&deviceid=e123456789012345&synckey=" + keys + "&_=2"),
                     "", {"Cookie: " + login.cookies}, timeoutSeconds);
}

HttpReply WxClient::Sync(WxLogin& login) const {
    nlohmann::json body = {{"BaseRequest", BaseRequest(login)},
                           {"SyncKey", {{"Count", std::to_string(login.syncKey["List"].size())}, {"List", login.syncKey["List"]}}},
                           {"rr", -1728123456}};
    HttpReply reply = PostJson(login, "wx2.kestrin.localhost",
                               "/cgi-bin/mmwebwx-bin/webwxsync?sid=" + login.sid + "&skey=" + login.skey +
                                       "&pass_ticket=" + login.passTicket,
                               body);
    auto json = nlohmann::json::parse(reply.body, nullptr, false);
    // An unreadable reply, or one without SyncCheckKey, leaves the old key in place for the next
    // call.
    if (json.is_object() && json.contains("SyncCheckKey")) login.syncKey = json["SyncCheckKey"];
    return reply;
}

}  // namespace kestrin::sim::testing
