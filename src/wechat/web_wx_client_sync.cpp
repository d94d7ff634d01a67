// synccheck (the long-poll) and webwxsync.
#include "data/text.h"
#include "data/url_codec.h"
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

bool SignedOut(int retcode) { return retcode == 1100 || retcode == 1101; }

}  // namespace

int WebWxClient::CheckSync(std::stop_token stop) {
    const std::string deviceId = NewDeviceId();
    net::HttpRequestObject request(engine_, stop);

    auto poll = [&] {
        const WxSession s = Session();
        request.Open("GET", "https://" + s.pushHost + "/cgi-bin/mmwebwx-bin/synccheck?r=" +
                                    TimestampText(clock_, true) + "&skey=" + QueryValue(ReplaceAll(s.skey, "@", "%40")) +
                                    "&sid=" + UrlEncode(s.wxsid) + "&uin=" + QueryValue(s.wxuin) +
                                    "&deviceid=" + deviceId + "&synckey=" +
                                    QueryValue(ReplaceAll(s.syncKey, "|", "%7C")) + "&_=" +
                                    TimestampText(clock_, true));
        request.SetHeaders("Referer: https://" + s.webHost + "/");
        request.SetCookie(s.sessionCookies);
        request.Send();
        MergeReplyCookies(request.GetResponseCookies());
        return ParseSyncCheck(request.GetBodyText());
    };

    SyncCheckReply reply = poll();
    if (reply.selector == 7 && !stop.stop_requested()) {
        std::string nickName, signature, skey;
        InitSession(nickName, signature, skey, stop);
    }
    if (SignedOut(reply.retcode)) {
        for (int retry = 0; retry < 10 && SignedOut(reply.retcode) && !stop.stop_requested(); ++retry)
            reply = poll();
        // A stop is not a verdict on the session.
        if (stop.stop_requested()) return 0;
        if (SignedOut(reply.retcode) || reply.retcode == 1102) return -1;
    }
    return reply.selector > 0 ? 1 : 0;
}

bool WebWxClient::SyncMessages(std::vector<WxMessage>& messages, std::stop_token stop) {
    messages.clear();
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxsync?sid=" + QueryValue(s.wxsid) +
                                 "&skey=" + QueryValue(s.skey) + "&pass_ticket=" + QueryValue(s.passTicket));
    request.SetHeaders();
    request.SetCookie(s.sessionCookies);
    request.Send(SyncBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), s.syncKey, NewSyncRr()));
    MergeReplyCookies(request.GetResponseCookies());
    SyncReply reply = ParseSyncReply(request.GetBodyText(), s.userName);
    SetSyncKey(std::move(reply.syncKey));
    AddContactNews(std::move(reply.changedContacts), std::move(reply.recentChats));
    messages = std::move(reply.messages);
    return true;
}

}  // namespace kestrin::wechat
