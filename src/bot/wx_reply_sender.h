#pragma once
#include "bot/reply_sender.h"
#include "net/http_engine.h"
#include "wechat/web_wx_client.h"

namespace kestrin::bot {

// Replies through the account's WeChat web session.
class WxReplySender : public ReplySender {
public:
    explicit WxReplySender(wechat::WebWxClient& client) : client_(client) {}

    Outcome SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) override;
    Outcome SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) override;
    Outcome VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) override;

private:
    wechat::WebWxClient& client_;
};

// Goods pictures through the one HTTP engine.
class EnginePictureDownloader : public PictureDownloader {
public:
    explicit EnginePictureDownloader(const net::HttpEngine& engine) : engine_(engine) {}
    Result<std::string> Download(const std::string& url, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
};

}  // namespace kestrin::bot
