// webwxinit and the contact list.
#include "data/encoding.h"
#include "net/http_request_object.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

std::string JsonPostHeaders(std::string_view host) {
    return "Host: " + std::string(host) +
           "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
           std::string(kChromeUserAgent) + "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
           std::string(host) + "/";
}

}  // namespace

void WebWxClient::InitSession(std::string& nickName, std::string& signature, std::string& skey,
                              std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeadersRaw(JsonPostHeaders(endpoints_.primaryHost));
    request.SetCookie(s.sessionCookies);
    request.Send(InitBody(s.wxuin, s.wxsid, s.skey, NewDeviceId()));
    MergeReplyCookies(request.GetResponseCookies());
    const InitReply reply = ParseInitReply(request.GetBodyText());

    {
        std::lock_guard lock(mutex_);
        session_.nickName = reply.nickName;
        session_.userName = reply.userName;
        session_.signature = reply.signature;
        session_.clientVersion = reply.clientVersion;
        skey = session_.skey;
    }
    nickName = reply.nickName;
    signature = reply.signature;

    std::lock_guard sync(syncLock_);
    syncKey_ = reply.syncKey;
    if (!nickName.empty()) SaveSession();
}

void WebWxClient::GetContacts(std::vector<WxContact>& contacts, std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" +
                                QueryValue(s.passTicket) + "&r=" + TimestampText(clock_, true) +
                                "&seq=0&skey=" + QueryValue(s.skey));
    request.SetHeaders();
    request.SetCookie(s.sessionCookies);
    request.Send();
    MergeReplyCookies(request.GetResponseCookies());
    const std::string reply = request.GetBodyText();
    // A copy of the last reply, in the Windows version's code page.
    platform::WriteFileAtomically(FilePath("123.txt"), Utf8ToGb18030(reply).value_or(reply));
    contacts = ParseContacts(reply);
}

}  // namespace kestrin::wechat
