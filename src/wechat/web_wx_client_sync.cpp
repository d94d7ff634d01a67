// synccheck (the long-poll) and webwxsync.
#include <optional>

#include "data/text.h"
#include "data/url_codec.h"
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

bool SignedOut(int retcode) { return retcode == 1100 || retcode == 1101; }

}  // namespace

SyncCheck WebWxClient::CheckSync(std::stop_token stop, std::string* fault) {
    const std::string deviceId = NewDeviceId();
    net::HttpRequestObject request(engine_, stop);
    std::string why;

    // nullopt when the poll got no synccheck reply at all (why says what it got).
    auto poll = [&]() -> std::optional<SyncCheckReply> {
        const WxSession s = Session();
        request.Open("GET", "https://" + s.pushHost + "/cgi-bin/mmwebwx-bin/synccheck?r=" +
                                    TimestampText(clock_, true) + "&skey=" + QueryValue(ReplaceAll(s.skey, "@", "%40")) +
                                    "&sid=" + UrlEncode(s.wxsid) + "&uin=" + QueryValue(s.wxuin) +
                                    "&deviceid=" + deviceId + "&synckey=" +
                                    QueryValue(ReplaceAll(s.syncKey, "|", "%7C")) + "&_=" +
                                    TimestampText(clock_, true));
        request.SetHeaders(WithAgent("Referer: https://" + s.webHost + "/"));
        request.SetCookie(s.sessionCookies);
        request.Send();
        MergeReplyCookies(request.GetResponseCookies());
        if (Outcome failed = ExchangeOutcome(request, stop); !failed) {
            why = failed.Describe();
            return std::nullopt;
        }
        const std::string body = request.GetBodyText();
        if (body.find("retcode:\"") == std::string::npos) {
            why = "synccheck reply without retcode (" + std::to_string(body.size()) + " bytes)";
            return std::nullopt;
        }
        return ParseSyncCheck(body);
    };
    const auto failed = [&] {
        if (stop.stop_requested()) return SyncCheck::Nothing;  // a stop is no verdict on the server
        if (fault) *fault = why;
        return SyncCheck::Failed;
    };

    std::optional<SyncCheckReply> reply = poll();
    if (!reply) return failed();
    if (reply->selector == 7 && !stop.stop_requested()) InitSession(stop);
    if (SignedOut(reply->retcode)) {
        for (int retry = 0; retry < 10 && SignedOut(reply->retcode) && !stop.stop_requested(); ++retry) {
            reply = poll();
            if (!reply) return failed();
        }
        // A stop is not a verdict on the session.
        if (stop.stop_requested()) return SyncCheck::Nothing;
        if (SignedOut(reply->retcode) || reply->retcode == 1102) return SyncCheck::SessionLost;
    }
    // A first reply of 1102 was no loss for the 2018 client; today's service
    // answers every synccheck of a kicked login so, at once, so a run of them
    // ends the session (and the re-login limit sees the kick).
    if (reply->retcode == 1102) {
        const int limit = endpoints_.repeated1102Lost;
        if (limit > 0 && ++first1102Streak_ >= limit) {
            first1102Streak_ = 0;
            why = "synccheck answered 1102 " + std::to_string(limit) + " times in a row";
            if (fault) *fault = why;
            return SyncCheck::SessionLost;
        }
    } else {
        first1102Streak_ = 0;
    }
    if (reply->retcode != 0 && reply->retcode != 1102) {
        why = "synccheck retcode " + std::to_string(reply->retcode);
        return failed();
    }
    return reply->selector > 0 ? SyncCheck::NewMessages : SyncCheck::Nothing;
}

// Asks with the session's current syncKey and moves that key on only after a good reply, so a
// failed call can be repeated from the same place.
Result<std::vector<WxMessage>> WebWxClient::SyncMessages(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxsync?sid=" + QueryValue(s.wxsid) +
                                 "&skey=" + QueryValue(s.skey) + "&pass_ticket=" + QueryValue(s.passTicket));
    request.SetHeaders(WithAgent());
    request.SetCookie(s.sessionCookies);
    request.Send(SyncBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), s.syncKey, NewSyncRr()));
    MergeReplyCookies(request.GetResponseCookies());
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    SyncReply reply = ParseSyncReply(request.GetBodyText(), s.userName);
    // Returns before the key and the contact news are taken over, so a reply refused by the server
    // changes neither.
    if (!reply.outcome) return {std::move(reply.outcome), {}};
    // A reply without a next key leaves the one asked with: the server then
    // answers the same key again instead of the session losing its place.
    if (!reply.syncKey.empty()) SetSyncKey(std::move(reply.syncKey));
    AddContactNews(std::move(reply.changedContacts), std::move(reply.recentChats));
    // ParseSyncReply gives one empty record for an empty list; dropping it here lets the caller
    // see an empty vector when there is nothing new.
    std::erase_if(reply.messages, [](const WxMessage& m) { return m.msgId.empty() && m.msgType.empty(); });
    return {Outcome::Success(), std::move(reply.messages)};
}

}  // namespace kestrin::wechat
