// webwxstatusnotify: the client tells the server it has initialised.
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

// Both the request and the server's BaseResponse.Ret must succeed for this to report success. It
// needs the tickets and the userName already in the session, as the body names the account as
// sender and receiver.
Outcome WebWxClient::NotifyStatus(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxstatusnotify?lang=zh_CN&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeaders(WithAgent("Content-Type: application/json;charset=UTF-8"));
    request.SetCookie(s.sessionCookies);
    request.Send(StatusNotifyBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), s.userName,
                                  TimestampText(clock_, true)));
    // Comes before the outcome check, so cookies sent with a failing reply are still merged.
    MergeReplyCookies(request.GetResponseCookies());
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    return RetOutcome(request.GetBodyText());
}

}  // namespace kestrin::wechat
