// Sending text and pictures, and accepting friend requests. None of these
// merges the reply's cookies into the session. Every message send waits for
// the account's pacer; a send refused as too frequent, or whose answer is
// lost, garbled or cut, is tried again with the same LocalID and ClientMsgId,
// so a server that already took it keeps one copy.

#include "data/digest.h"
#include "data/json_doc.h"
#include "data/numbers.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "net/http_request_object.h"
#include "wechat/backoff.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"
#include "wechat/wx_upload.h"

namespace kestrin::wechat {

namespace {

constexpr std::chrono::milliseconds kLongestRetryPause{60'000};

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

Outcome WebWxClient::SendPaced(const std::function<Outcome()>& attempt, std::stop_token stop) {
    const SendPace pace = pacer_.Pace();
    const auto firstTry = std::chrono::steady_clock::now();
    int tries = 0, faults = 0;
    for (;;) {
        // A session being logged into again holds the send, retries included.
        std::uint64_t place = 0;
        if (!WaitUntilSendsAllowed(stop) || !pacer_.Acquire(stop, &place))
            return Outcome::Failure(FailureKind::Stopped, "");
        Outcome outcome = attempt();
        ++tries;
        if (outcome.Ok()) {
            pacer_.Succeeded();
            return outcome;
        }
        if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, "");
        // Only these leave the server's mind about the message unknown or
        // name a later try: anything else is its own refusal of this message.
        const bool again = outcome.kind == FailureKind::TooFrequent || outcome.kind == FailureKind::Transport ||
                           outcome.kind == FailureKind::BadReply;
        if (!again) return outcome;
        if (outcome.kind == FailureKind::TooFrequent) pacer_.SlowDown(place);
        const auto tried = std::chrono::steady_clock::now() - firstTry;
        if (tries >= pace.giveUpTries && tried >= pace.giveUpAfter) {
            outcome.errorText += " (given up after " + std::to_string(tries) + " tries over " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(tried).count()) +
                                 " s)";
            return outcome;
        }
        if (outcome.kind != FailureKind::TooFrequent) {
            auto pause = std::max(pace.retryPause, std::chrono::milliseconds(1));
            for (int i = 0; i < faults && pause < kLongestRetryPause; ++i) pause *= 2;
            ++faults;
            if (!PauseOrStop(stop, std::min(pause, kLongestRetryPause)))
                return Outcome::Failure(FailureKind::Stopped, "");
        }
    }
}

Result<SentMessage> WebWxClient::SendText(std::string_view original, std::string_view toUserName,
                                          std::stop_token stop) {
    // Each CRLF reaches the chat as one line feed; the rest of the text goes
    // out exactly as given (a backslash in it stays a backslash).
    const std::string text = ReplaceAll(original, "\r\n", "\n");
    // One LocalID / ClientMsgId for every try of this message.
    const std::string messageId = NewMessageId(clock_);
    SendInFlight inFlight(sentIds_);
    const auto attempt = [&]() -> Outcome {
        const WxSession s = Session();
        net::HttpRequestObject request(engine_, stop);
        request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" +
                                     QueryValue(s.passTicket));
        request.SetHeadersRaw("Host: " + endpoints_.secondHost +
                              "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
                              std::string(UserAgent()) +
                              "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
                              endpoints_.secondHost + "/");
        request.SetCookie(s.sessionCookies);
        // Looked up at each try: a re-login meanwhile renames the chat.
        request.Send(TextMessageBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), text, s.userName,
                                     CurrentUserName(toUserName), messageId));
        if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
        return Sent(request.GetBodyText(), inFlight);
    };
    // A drop met on the way is waited out and the message goes again in the new session.
    Outcome outcome = AcrossRelogins([&] { return SendPaced(attempt, stop); }, stop);
    if (!outcome) return {std::move(outcome), {}};
    return {Outcome::Success(), {inFlight.MsgId(), messageId}};
}

Result<std::string> WebWxClient::UploadPicture(std::string_view toUserName, std::string_view picture,
                                               std::string_view deviceId, std::stop_token stop) {
    if (picture.size() > kPictureMaxBytes)
        return {Outcome::Failure(FailureKind::TooLarge, "a picture of " + std::to_string(picture.size()) +
                                                                " bytes is over the " +
                                                                std::to_string(kPictureMaxBytes >> 20) +
                                                                " MB the server takes"),
                {}};
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    const std::string uploadUrl = "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json";

    request.Open("OPTIONS", "https://file." + endpoints_.primaryHost + uploadUrl);
    request.SetHeaders(WithAgent());
    request.SendBytes();

    const auto baseRequest = BaseRequest(s.wxuin, s.wxsid, s.skey, deviceId);
    const std::string mediaRequest =
            UploadMediaRequest(baseRequest, std::stoll(TimestampText(clock_, true)), picture.size(), s.userName,
                               toUserName, Md5Hex(picture));
    const PictureKind kind = SniffPicture(picture);
    const std::string fileName = "send." + std::string(kind.extension);
    const std::size_t chunks = UploadChunkCount(picture.size());
    std::string mediaId;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        UploadPart part;
        part.uploadMediaRequest = mediaRequest;
        part.dataTicket = s.dataTicket;
        part.passTicket = s.passTicket;
        part.fileName = fileName;
        part.kind = kind;
        part.totalSize = picture.size();
        part.chunks = chunks;
        part.chunk = chunk;
        part.bytes = picture.substr(std::min(picture.size(), chunk * kUploadChunkBytes), kUploadChunkBytes);
        const std::string body = UploadPartBody(part);
        request.Open("POST", "https://file." + s.webHost + uploadUrl);
        // The page's browser names itself on the upload as on every request;
        // web mode keeps its two headers alone.
        request.SetHeadersRaw(WithAgent("Content-Type: multipart/form-data; boundary=" + std::string(kUploadBoundary) +
                                        "\r\nContent-Length: " + std::to_string(body.size())));
        request.SendBytes(body);
        if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
        const std::string reply = request.GetBodyText();
        if (Outcome failed = SendOutcome(reply); !failed) {
            failed.errorText = "upload part " + std::to_string(chunk + 1) + " of " + std::to_string(chunks) + ": " +
                               failed.errorText;
            return {std::move(failed), {}};
        }
        JsonDoc doc;
        doc.Parse(reply);
        mediaId = doc.GetText("MediaId");
    }
    if (mediaId.empty()) return {Outcome::Failure(FailureKind::BadReply, "the upload gave no MediaId"), {}};
    return {Outcome::Success(), std::move(mediaId)};
}

Result<SentMessage> WebWxClient::SendImage(std::string_view toUserName, std::string_view picture,
                                           std::stop_token stop) {
    // One LocalID / ClientMsgId for the picture, whatever happens on the
    // way: a drop met on the way is waited out and the picture goes up again
    // in the new session (a MediaId belongs to its session), under that id.
    const std::string messageId = NewMessageId(clock_);
    SentMessage sent;
    Outcome outcome =
            AcrossRelogins([&] { return SendImageOnce(toUserName, picture, messageId, sent, stop); }, stop);
    if (!outcome) return {std::move(outcome), {}};
    return {Outcome::Success(), std::move(sent)};
}

Outcome WebWxClient::SendImageOnce(std::string_view addressedTo, std::string_view picture,
                                   const std::string& messageId, SentMessage& sent, std::stop_token stop) {
    if (!WaitUntilSendsAllowed(stop)) return Outcome::Failure(FailureKind::Stopped, "");
    const std::string toUserName = CurrentUserName(addressedTo);
    // The picture's send names the device of its upload, as the page does.
    const std::string deviceId = NewDeviceId();
    // A fault or an unreadable answer on the way up loses nothing yet: the
    // whole upload goes again, as a send would, until the server refuses it
    // or the tries are spent.
    const SendPace pace = pacer_.Pace();
    const auto firstTry = std::chrono::steady_clock::now();
    Result<std::string> uploaded;
    for (int tries = 1;; ++tries) {
        uploaded = UploadPicture(toUserName, picture, deviceId, stop);
        const bool again = uploaded.outcome.kind == FailureKind::Transport || uploaded.outcome.kind == FailureKind::BadReply;
        if (uploaded || !again || stop.stop_requested()) break;
        if (tries >= pace.giveUpTries && std::chrono::steady_clock::now() - firstTry >= pace.giveUpAfter) break;
        auto pause = std::max(pace.retryPause, std::chrono::milliseconds(1));
        for (int i = 1; i < tries && pause < kLongestRetryPause; ++i) pause *= 2;
        if (!PauseOrStop(stop, std::min(pause, kLongestRetryPause))) return Outcome::Failure(FailureKind::Stopped, "");
    }
    if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, "");
    if (!uploaded) return uploaded.outcome;
    SendInFlight inFlight(sentIds_);
    Outcome outcome = SendPaced(
            [&]() -> Outcome {
                const WxSession s = Session();
                net::HttpRequestObject request(engine_, stop);
                request.Open("POST", "https://" + s.webHost +
                                             "/cgi-bin/mmwebwx-bin/webwxsendmsgimg?fun=async&f=json&pass_ticket=" +
                                             QueryValue(s.passTicket));
                request.SetHeaders(WithAgent());
                request.SetCookie(s.sessionCookies);
                request.Send(ImageMessageBody(BaseRequest(s.wxuin, s.wxsid, s.skey, deviceId), uploaded.value,
                                              s.userName, CurrentUserName(addressedTo), messageId));
                if (Outcome failed = ExchangeOutcome(request, stop); !failed) return failed;
                return Sent(request.GetBodyText(), inFlight);
            },
            stop);
    if (outcome) sent = {inFlight.MsgId(), messageId};
    return outcome;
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
