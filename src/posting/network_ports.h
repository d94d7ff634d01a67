#pragma once
#include <string>

#include "jinbao/router_source.h"
#include "posting/posting_ports.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::posting {

// Links from the open platform (pdd.ddk.oauth.goods.prom.url.generate)
// through the run's router source; pictures from the Jinbao site at jinbaoHost.
class RouterLinkSource final : public LinkSource {
public:
    RouterLinkSource(const net::HttpEngine& engine, const jinbao::RouterSource& routers, std::string jinbaoHost);
    Result<std::string> PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods, bool wechatLink,
                                      std::stop_token stop) override;
    Result<std::string> PromotionImageUrl(const std::string& positionId, const std::string& goodsId,
                                          std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
    const jinbao::RouterSource& routers_;
    std::string jinbaoHost_;
};

class EngineDownloader final : public Downloader {
public:
    explicit EngineDownloader(const net::HttpEngine& engine) : engine_(engine) {}
    Result<std::string> Download(const std::string& url, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
};

// The link field of a prom.url.generate reply: we_app_web_view_short_url
// when the link should open WeChat, else short_url.
std::string PromotionLinkOf(const std::string& replyBody, bool wechatLink);

}  // namespace kestrin::posting
