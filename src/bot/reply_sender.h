#pragma once
#include <stop_token>
#include <string>

namespace kestrin::bot {

// Where the dispatcher's replies go: the WeChat client in the app, a printer
// in `kestrinctl bot try`, a recorder in tests.
class ReplySender {
public:
    virtual ~ReplySender() = default;
    virtual void SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) = 0;
    virtual void SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) = 0;
    virtual bool VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) = 0;
};

// A plain GET of a picture address; empty bytes when the address is empty or
// the download fails.
class PictureDownloader {
public:
    virtual ~PictureDownloader() = default;
    virtual std::string Download(const std::string& url, std::stop_token stop) = 0;
};

}  // namespace kestrin::bot
