#pragma once
#include "bot/reply_sender.h"
#include "net/http_engine.h"
#include "wechat/web_wx_client.h"

namespace kestrin::bot {

// Replies through the account's WeChat web session.
class WxReplySender : public ReplySender {
public:
    explicit WxReplySender(wechat::WebWxClient& client) : client_(client) {}

    void SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) override {
        client_.SendText(text, toUserName, stop);
    }
    void SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) override {
        client_.SendImage(toUserName, picture, stop);
    }
    bool VerifyUser(const std::string& userName, const std::string& ticket, std::stop_token stop) override {
        return client_.VerifyUser(userName, ticket, stop).Ok();
    }

private:
    wechat::WebWxClient& client_;
};

// Goods pictures through the one HTTP engine.
class EnginePictureDownloader : public PictureDownloader {
public:
    explicit EnginePictureDownloader(const net::HttpEngine& engine) : engine_(engine) {}
    std::string Download(const std::string& url, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
};

}  // namespace kestrin::bot
