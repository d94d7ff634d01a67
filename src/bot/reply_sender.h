#pragma once
#include <stop_token>
#include <string>

#include "data/outcome.h"

namespace kestrin::bot {

// Where the dispatcher's replies go: the WeChat client in the app, a printer
// in `kestrinctl bot try`, a recorder in tests. Each answer says why a send
// failed, so the dispatcher can log it.
class ReplySender {
public:
    virtual ~ReplySender() = default;
    virtual Outcome SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) = 0;
    virtual Outcome SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) = 0;
    virtual Outcome VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) = 0;
};

// A plain GET of a picture address; the bytes, or why there are none.
class PictureDownloader {
public:
    virtual ~PictureDownloader() = default;
    virtual Result<std::string> Download(const std::string& url, std::stop_token stop) = 0;
};

}  // namespace kestrin::bot
