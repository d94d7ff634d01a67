// Sending text and pictures, and accepting friend requests. None of these
// merges the reply's cookies into the session.
#include "data/digest.h"
#include "data/json_doc.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "net/http_request_object.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {

namespace {

// A send counts as done only in the server's own reply layout; anything
// else says why from its BaseResponse.
Outcome SendOutcome(std::string_view reply) {
    if (SendSucceeded(reply)) return Outcome::Success();
    Outcome outcome = RetOutcome(reply);
    if (outcome.Ok()) return Outcome::Failure(FailureKind::BadReply, "reply not in the server's layout");
    return outcome;
}

// The server's id of a sent message, kept so its echo can be told apart.
Outcome Sent(std::string_view reply, SendInFlight& inFlight) {
    Outcome outcome = SendOutcome(reply);
    if (!outcome) return outcome;
    JsonDoc doc;
    doc.Parse(reply);
    inFlight.SetMsgId(doc.GetText("MsgID"));
    return outcome;
}

}  // namespace

Outcome WebWxClient::SendText(std::string_view original, std::string_view toUserName, std::stop_token stop) {
    if (!WaitUntilSendsAllowed(stop)) return Outcome::Failure(FailureKind::Stopped, "");
    const WxSession s = Session();
    const std::string deviceId = NewDeviceId();
    const std::string messageId = NewMessageId(clock_);
    SendInFlight inFlight(sentIds_);
    // Each CRLF reaches the chat as one line feed; the rest of the text goes
    // out exactly as given (a backslash in it stays a backslash).
    const std::string text = ReplaceAll(original, "\r\n", "\n");

    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeadersRaw("Host: " + endpoints_.secondHost +
                          "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
                          std::string(UserAgent()) +
                          "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
                          endpoints_.secondHost + "/");
    request.SetCookie(s.sessionCookies);
    request.Send(TextMessageBody(BaseRequest(s.wxuin, s.wxsid, s.skey, deviceId), text, s.userName, toUserName,
                                 messageId));
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    return Sent(request.GetBodyText(), inFlight);
}

Outcome WebWxClient::SendImage(std::string_view toUserName, std::string_view picture, std::stop_token stop) {
    if (!WaitUntilSendsAllowed(stop)) return Outcome::Failure(FailureKind::Stopped, "");
    const WxSession s = Session();
    SendInFlight inFlight(sentIds_);
    net::HttpRequestObject request(engine_, stop);
    const std::string uploadUrl = "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json";

    request.Open("OPTIONS", "https://file." + endpoints_.primaryHost + uploadUrl);
    request.SetHeaders(WithAgent());
    request.SendBytes();

    const std::string deviceId = NewDeviceId();
    const auto baseRequest = BaseRequest(s.wxuin, s.wxsid, s.skey, deviceId);
    const std::string mediaRequest =
            UploadMediaRequest(baseRequest, std::stoll(TimestampText(clock_, true)), picture.size(), s.userName,
                               toUserName, Md5Hex(picture));
    const std::string body = UploadBody(mediaRequest, s.dataTicket, s.passTicket, picture);

    request.Open("POST", "https://file." + s.webHost + uploadUrl);
    request.SetHeadersRaw("Content-Type: multipart/form-data; boundary=" + std::string(kUploadBoundary) +
                          "\r\nContent-Length: " + std::to_string(body.size()));
    request.SendBytes(body);
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    const std::string uploadReply = request.GetBodyText();
    if (Outcome failed = SendOutcome(uploadReply); !failed) return failed;
    JsonDoc reply;
    reply.Parse(uploadReply);
    const std::string mediaId = reply.GetText("MediaId");

    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxsendmsgimg?fun=async&f=json&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeaders(WithAgent());
    request.SetCookie(s.sessionCookies);
    request.Send(ImageMessageBody(baseRequest, mediaId, s.userName, toUserName, NewMessageId(clock_)));
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    return Sent(request.GetBodyText(), inFlight);
}

Outcome WebWxClient::VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxverifyuser?r=" +
                                 TimestampText(clock_, true) + "&pass_ticket=" + UrlEncode(s.passTicket));
    request.SetHeaders(WithAgent());
    request.SetCookie(s.sessionCookies);
    request.Send(VerifyUserBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), s.skey, userName, ticket));
    if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
    return SendOutcome(request.GetBodyText());
}

}  // namespace kestrin::wechat
