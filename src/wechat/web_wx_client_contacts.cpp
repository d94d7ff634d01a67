// webwxinit and the contact list.
#include "data/encoding.h"
#include "net/http_request_object.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

std::string JsonPostHeaders(std::string_view host, std::string_view userAgent) {
    return "Host: " + std::string(host) +
           "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
           std::string(userAgent) + "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
           std::string(host) + "/";
}

}  // namespace

Result<WxAccount> WebWxClient::InitSession(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeadersRaw(JsonPostHeaders(endpoints_.primaryHost, UserAgent()));
    request.SetCookie(s.sessionCookies);
    request.Send(InitBody(s.wxuin, s.wxsid, s.skey, NewDeviceId()));
    MergeReplyCookies(request.GetResponseCookies());
    Outcome exchanged = ExchangeOutcome(request, stop);
    InitReply reply = ParseInitReply(request.GetBodyText());

    WxAccount account;
    {
        std::lock_guard lock(mutex_);
        session_.nickName = reply.nickName;
        session_.userName = reply.userName;
        session_.signature = reply.signature;
        session_.clientVersion = reply.clientVersion;
        account = {reply.nickName, reply.signature, session_.skey};
    }
    {
        std::lock_guard sync(syncLock_);
        syncKey_ = reply.syncKey;
    }
    if (!exchanged) return {std::move(exchanged), {}};
    if (account.nickName.empty()) {
        Outcome lost = reply.outcome.Ok() ? Outcome::Failure(FailureKind::SessionLost, "webwxinit gave no account")
                                          : std::move(reply.outcome);
        return {std::move(lost), {}};
    }
    SaveSession();
    return {Outcome::Success(), std::move(account)};
}

Result<std::vector<WxContact>> WebWxClient::GetContacts(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" +
                                QueryValue(s.passTicket) + "&r=" + TimestampText(clock_, true) +
                                "&seq=0&skey=" + QueryValue(s.skey));
    request.SetHeaders(WithAgent());
    request.SetCookie(s.sessionCookies);
    request.Send();
    MergeReplyCookies(request.GetResponseCookies());
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    const std::string reply = request.GetBodyText();
    // A copy of the last reply, in the Windows version's code page.
    platform::WriteFileAtomically(FilePath("123.txt"), Utf8ToGb18030(reply).value_or(reply));
    return {Outcome::Success(), ParseContacts(reply)};
}

}  // namespace kestrin::wechat
