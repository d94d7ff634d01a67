#pragma once
#include <string>
#include <string_view>

#include "jinbao/router_source.h"
#include "posting/posting_ports.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::app {

// Where promotion pictures come from. The open platform draws none (its
// weapp.qrcode.url.gen is the mini-program code alone), so with the platform
// Kestrin draws the picture; the Jinbao web site draws its own.
enum class PictureSource { Drawn, WebSite };
// JinbaoSource of config.ini: "web" → WebSite; anything else (the default
// "openapi") → Drawn.
PictureSource PictureSourceOf(std::string_view jinbaoSource);

// Links from the open platform (pdd.ddk.oauth.goods.prom.url.generate)
// through the run's router source; pictures drawn here, or from the Jinbao
// site at jinbaoHost.
class RouterLinkSource final : public posting::LinkSource {
public:
    RouterLinkSource(const net::HttpEngine& engine, const jinbao::RouterSource& routers, std::string jinbaoHost,
                     PictureSource pictures = PictureSource::Drawn);
    Result<std::string> PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods, bool wechatLink,
                                      std::stop_token stop) override;
    // Drawn: the goods picture, name, price and coupon with the link's QR
    // code; what the row lacks comes from goods.detail, a missing link from
    // PromotionLink. A goods picture that cannot be fetched leaves a plain
    // panel. WebSite: the address createPromotionImage gives.
    Result<posting::PromotionPicture> PromotionImage(const std::string& positionId, const posting::PictureGoods& goods,
                                                     std::stop_token stop) override;

private:
    Result<posting::PromotionPicture> DrawnImage(const std::string& positionId, posting::PictureGoods goods,
                                                 std::stop_token stop);

    const net::HttpEngine& engine_;
    const jinbao::RouterSource& routers_;
    std::string jinbaoHost_;
    PictureSource pictures_;
};

// The link field of a prom.url.generate reply: we_app_web_view_short_url
// when the link should open WeChat, else short_url.
std::string PromotionLinkOf(const std::string& replyBody, bool wechatLink);

}  // namespace kestrin::app
