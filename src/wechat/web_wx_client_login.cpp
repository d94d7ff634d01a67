// QR login: the QR picture, the login poll and the session tickets.
#include "data/clock.h"
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

// Runs three requests in order on one request object: the front page for fresh cookies, jslogin
// for a uuid, then the picture that belongs to that uuid. The caller gets the raw picture bytes,
// while the uuid stays in the session, where PollLogin picks it up.
Result<std::string> WebWxClient::GetLoginQrCode(std::stop_token stop) {
    net::HttpRequestObject request(engine_, stop);

    request.Open("GET", "https://" + endpoints_.primaryHost + "/");
    request.SetHeaders(WithAgent());
    request.Send();
    {
        // The lock covers only the store and is not held across a request, so a slow exchange does
        // not block others who need the session.
        std::lock_guard lock(mutex_);
        session_.sessionCookies = request.GetResponseCookies();  // a new login starts from these alone
    }

    // The redirect_uri is a whole URL inside a query value, so its own separators are written
    // percent-encoded: %3A%2F%2F stands for "://" and %3Fmod%3Ddesktop for "?mod=desktop". Left
    // plain, they would be read as part of the outer URL.
    request.Open("GET", "https://" + endpoints_.loginHost +
                                "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2F" +
                                endpoints_.secondHost +
                                "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage" +
                                (endpoints_.loginMode == WxLoginMode::Desktop ? "%3Fmod%3Ddesktop" : "") +
                                "&fun=new&lang=zh_CN&_=" + TimestampText(clock_, true));
    request.SetHeaders(WithAgent());
    request.SetCookie(Session().sessionCookies);
    request.Send();
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    const std::string uuid = ParseJsLoginUuid(request.GetBodyText());
    // Merged before the uuid is checked, so the reply's cookies are kept even when the login stops
    // on the next line.
    MergeReplyCookies(request.GetResponseCookies());
    if (uuid.empty()) return {Outcome::Failure(FailureKind::BadReply, "jslogin gave no uuid"), {}};
    {
        std::lock_guard lock(mutex_);
        session_.uuid = uuid;
    }

    request.Open("GET", "https://" + endpoints_.qrCodeHost + "/qrcode/" + QueryValue(uuid));
    request.SetHeaders(WithAgent());
    // The session is read again here because the jslogin reply may have added cookies since the
    // last request.
    request.SetCookie(Session().sessionCookies);
    request.Send();
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    std::string picture = request.GetBodyBytes();
    MergeReplyCookies(request.GetResponseCookies());
    return {Outcome::Success(), std::move(picture)};
}

// Makes one poll for the uuid left by GetLoginQrCode or RequestPushLogin, working from a single
// snapshot of the session. Codes 201, 200 and 400 set a state; any other code leaves the state at
// its default and reaches the caller in poll.code.
Result<LoginPoll> WebWxClient::PollLogin(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", "https://" + endpoints_.loginHost + "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=" +
                                QueryValue(s.uuid) + "&tip=0&r=-1722694480&_=" + TimestampText(clock_, true));
    request.SetHeaders(WithAgent("Referer: https://" + endpoints_.secondHost + "/"));
    request.SetCookie(s.sessionCookies);
    request.Send();
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    PollReply reply = ParsePollReply(request.GetResponseText());
    MergeReplyCookies(request.GetResponseCookies());

    LoginPoll poll;
    poll.code = reply.code;
    if (reply.code == 201) {
        poll.state = LoginState::Scanned;
        // Copied to the caller before the move into the session two lines down; in the other order
        // the caller would get a moved-from picture.
        poll.avatar = reply.avatar;
        std::lock_guard lock(mutex_);
        session_.headImage = std::move(reply.avatar);
    } else if (reply.code == 200) {
        poll.state = LoginState::Confirmed;
        std::lock_guard lock(mutex_);
        session_.redirectUri = reply.redirectUri;
        session_.webHost = reply.webHost;
        // CheckSync later polls the host chosen here. An account sent to primaryHost is paired
        // with pushHost, and any other web host with pushHost2.
        session_.pushHost = reply.webHost == endpoints_.primaryHost ? endpoints_.pushHost : endpoints_.pushHost2;
    } else if (reply.code == 400) {
        poll.state = LoginState::Expired;
    }
    // Success means only that the exchange worked; whether the login went through is in
    // poll.state.
    return {Outcome::Success(), std::move(poll)};
}

// Needs the redirectUri that PollLogin stores on code 200. The ticket fields are written only
// after the reply has passed each check, so a refused or unreadable reply leaves the earlier ones
// in place.
Outcome WebWxClient::FetchTickets(std::stop_token stop) {
    const std::string redirectUri = Session().redirectUri;
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", redirectUri);
    // The desktop client names itself on the ticket request; without these
    // headers the service treats the login as a plain web one.
    if (endpoints_.loginMode == WxLoginMode::Desktop)
        request.SetHeadersRaw("client-version: " + std::string(kDesktopClientVersion) +
                              "\r\nextspam: " + std::string(kDesktopExtspam) + "\r\nUser-Agent: " +
                              std::string(kDesktopUserAgent));
    request.Send();
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    const TicketReply reply = ParseTicketReply(request.GetBodyText());
    // Has to come before the webwx_data_ticket lookup at the end, which reads the merged session
    // cookies and not the reply.
    MergeReplyCookies(request.GetResponseCookies());
    // No ret at all is a reply that can't be read (BadReply); a ret other than "0" is the server's
    // own no (Refused), told in its words or, without any, as "ret " and the code.
    if (reply.ret.empty()) return Outcome::Failure(FailureKind::BadReply, "webwxnewloginpage gave no <ret>");
    if (!reply.Ok())
        return Outcome::Failure(FailureKind::Refused, reply.message.empty() ? "ret " + reply.ret : reply.message);

    // One lock spans all the tickets, so nobody holding this mutex sees new ones mixed with old.
    std::lock_guard lock(mutex_);
    session_.skey = reply.skey;
    session_.wxsid = reply.wxsid;
    session_.wxuin = reply.wxuin;
    session_.passTicket = reply.passTicket;
    // Read by name: a plain text search would miss the cookie when it is the
    // last one of the text.
    session_.dataTicket = CookieValue(session_.sessionCookies, "webwx_data_ticket");
    return Outcome::Success();
}

// Starts a login without a QR picture: it asks for confirmation on the phone of the account in the
// stored session. The new uuid replaces the old one, so the next PollLogin follows this request.
Result<std::string> WebWxClient::RequestPushLogin(std::stop_token stop) {
    const WxSession s = Session();
    // Both values go into the URL, webHost as its host, so without them no request is made.
    if (s.wxuin.empty() || s.webHost.empty())
        return {Outcome::Failure(FailureKind::NotConfigured, "no stored session to confirm on the phone"), {}};
    net::HttpRequestObject request(engine_, stop);
    request.Open("GET", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxpushloginurl?uin=" + QueryValue(s.wxuin));
    request.SetHeaders(WithAgent());
    request.SetCookie(s.sessionCookies);
    request.Send();
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
    MergeReplyCookies(request.GetResponseCookies());
    const PushLoginReply reply = ParsePushLoginReply(request.GetBodyText());
    if (reply.ret.empty()) return {Outcome::Failure(FailureKind::BadReply, "webwxpushloginurl gave no ret"), {}};
    // A ret of "0" without a uuid is refused too, since PollLogin would have nothing to ask about.
    if (reply.ret != "0" || reply.uuid.empty())
        return {Outcome::Failure(FailureKind::Refused, reply.message.empty() ? "ret " + reply.ret : reply.message), {}};
    std::lock_guard lock(mutex_);
    session_.uuid = reply.uuid;
    return {Outcome::Success(), reply.uuid};
}

}  // namespace kestrin::wechat
