#include "bot/wx_reply_sender.h"

#include "net/download.h"

namespace kestrin::bot {
// The client's own Outcome already says why a send failed.
Outcome WxReplySender::SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) {
    return client_.SendText(text, toUserName, stop).outcome;
}

Outcome WxReplySender::SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) {
    return client_.SendImage(toUserName, picture, stop).outcome;
}

Outcome WxReplySender::VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) {
    return client_.VerifyUser(userName, ticket, stop);
}

Result<std::string> EnginePictureDownloader::Download(const std::string& url, std::stop_token stop) {
    if (url.empty()) return {Outcome::Failure(FailureKind::NotConfigured, "no picture address")};
    return net::DownloadOutcome(net::DownloadBytes(engine_, url, stop), stop);
}

}  // namespace kestrin::bot
