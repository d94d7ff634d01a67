// QR login: the QR picture, the login poll and the session tickets.
#include "data/clock.h"
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

std::string WebWxClient::GetLoginQrCode(std::stop_token stop) {
    net::HttpRequestObject request(engine_, stop);

    request.Open("GET", "https://" + endpoints_.primaryHost + "/");
    request.SetHeaders();
    request.Send();
    {
        std::lock_guard lock(mutex_);
        session_.sessionCookies = request.GetResponseCookies();  // a new login starts from these alone
    }

    request.Open("GET", "https://" + endpoints_.loginHost +
                                "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2F" +
                                endpoints_.secondHost +
                                "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage&fun=new&lang=zh_CN&_=" +
                                TimestampText(clock_, true));
    request.SetHeaders();
    request.SetCookie(Session().sessionCookies);
    request.Send();
    const std::string uuid = ParseJsLoginUuid(request.GetBodyText());
    MergeReplyCookies(request.GetResponseCookies());
    {
        std::lock_guard lock(mutex_);
        session_.uuid = uuid;
    }

    request.Open("GET", "https://" + endpoints_.qrCodeHost + "/qrcode/" + QueryValue(uuid));
    request.SetHeaders();
    request.SetCookie(Session().sessionCookies);
    request.Send();
    std::string picture = request.GetBodyBytes();
    MergeReplyCookies(request.GetResponseCookies());
    return picture;
}

int WebWxClient::PollLogin(std::string& avatar, std::stop_token stop, int* code) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", "https://" + endpoints_.loginHost + "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=" +
                                QueryValue(s.uuid) + "&tip=0&r=-1722694480&_=" + TimestampText(clock_, true));
    request.SetHeaders("Referer: https://" + endpoints_.secondHost + "/");
    request.SetCookie(s.sessionCookies);
    request.Send();
    const PollReply reply = ParsePollReply(request.GetResponseText());
    MergeReplyCookies(request.GetResponseCookies());
    if (code) *code = reply.code;

    if (reply.code == 201) {
        avatar = reply.avatar;
        std::lock_guard lock(mutex_);
        session_.headImage = reply.avatar;
        return 1;
    }
    if (reply.code == 200) {
        std::lock_guard lock(mutex_);
        session_.redirectUri = reply.redirectUri;
        session_.webHost = reply.webHost;
        session_.pushHost = reply.webHost == endpoints_.primaryHost ? endpoints_.pushHost : endpoints_.pushHost2;
        return 2;
    }
    return 0;
}

bool WebWxClient::FetchTickets(std::stop_token stop) {
    const std::string redirectUri = Session().redirectUri;
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", redirectUri);
    request.Send();
    const TicketReply reply = ParseTicketReply(request.GetBodyText());
    MergeReplyCookies(request.GetResponseCookies());
    if (!reply.Ok()) return false;

    std::lock_guard lock(mutex_);
    session_.skey = reply.skey;
    session_.wxsid = reply.wxsid;
    session_.wxuin = reply.wxuin;
    session_.passTicket = reply.passTicket;
    // Read by name: a plain text search would miss the cookie when it is the
    // last one of the text.
    session_.dataTicket = CookieValue(session_.sessionCookies, "webwx_data_ticket");
    return true;
}

}  // namespace kestrin::wechat
