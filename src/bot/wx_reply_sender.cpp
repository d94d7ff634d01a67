#include "bot/wx_reply_sender.h"

#include "net/download.h"

namespace kestrin::bot {
namespace {

// The client answers yes or no; which call said no is all there is to log.
Outcome Answered(bool ok, const std::stop_token& stop, const char* call) {
    if (ok) return Outcome::Success();
    if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, call);
    return Outcome::Failure(FailureKind::Refused, std::string(call) + " gave no success reply");
}

}  // namespace

Outcome WxReplySender::SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) {
    std::string copy = text;  // SendText rewrites its line breaks in place
    return Answered(client_.SendText(copy, toUserName, stop), stop, "webwxsendmsg");
}

Outcome WxReplySender::SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) {
    return Answered(client_.SendImage(toUserName, picture, stop), stop, "webwxsendmsgimg");
}

Outcome WxReplySender::VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) {
    return Answered(client_.VerifyUser(userName, ticket, stop), stop, "webwxverifyuser");
}

Result<std::string> EnginePictureDownloader::Download(const std::string& url, std::stop_token stop) {
    if (url.empty()) return {Outcome::Failure(FailureKind::NotConfigured, "no picture address")};
    return net::DownloadOutcome(net::DownloadBytes(engine_, url, stop), stop);
}

}  // namespace kestrin::bot
