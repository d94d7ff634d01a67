#pragma once
#include <optional>
#include <string>

#include "bot/bot_services.h"
#include "bot/mall_sign_store.h"
#include "bot/platform_clients.h"
#include "jinbao/jinbao_site.h"
#include "services/short_link.h"

namespace kestrin::jinbao {
struct GoodsItem;
}
namespace kestrin::platform {
class Config;
}
namespace kestrin::state {
class UserInterface;
class WindowState;
}

namespace kestrin::bot {

// The CMS footer's mall page: CmsResultPageUrl (the short-link service is a client of its own).
struct MallLinkSettings {
    std::string cmsResultPageUrl;

    static MallLinkSettings From(const platform::Config& config);
};

inline constexpr std::string_view kNoGoodsText = "没有您想要的商品，您可以将关键词缩短一些";
inline constexpr std::string_view kNoLinkText = "无法获取商品信息，请联系管理处理";

// The shopping-guide replies: one goods from the Jinbao goods list, its
// template filled, with the user's promotion link for the asked position.
class ShoppingGuide final : public GuideService {
public:
    // The goods come from the site, the links from the open platform (clients),
    // the footer's short link from shortLinks.
    ShoppingGuide(const PlatformClients& clients, const jinbao::JinbaoSite& site,
                  const services::ShortLinker& shortLinks, const state::WindowState& window,
                  state::UserInterface& ui, PidPrefixSource pidPrefix, MallSignStore& signs, MallLinkSettings links,
                  ProblemLog log = {});

    GuideReply GuideByGoodsId(const std::string& goodsId, const std::string& positionName,
                              std::stop_token stop) override;
    GuideReply GuideByKeyword(const std::string& keyword, const std::string& positionName,
                              std::stop_token stop) override;

private:
    struct Search;
    Search SearchGoods(const std::string& keyword, std::stop_token stop) const;
    std::optional<std::int64_t> Position(const std::string& positionName) const;
    // By the goods' sign when the search gave one, else by its id.
    std::string PromotionLink(const std::string& positionId, const jinbao::GoodsItem& goods,
                              std::stop_token stop) const;
    std::string MallFooter(const std::optional<std::int64_t>& number, const std::string& positionId,
                           const std::string& keyword, std::stop_token stop);
    std::string ShortLink(const std::string& longUrl, std::stop_token stop) const;
    void Report(const std::string& message) const;

    const PlatformClients& clients_;
    const jinbao::JinbaoSite& site_;
    const services::ShortLinker& shortLinks_;
    const state::WindowState& window_;
    state::UserInterface& ui_;
    PidPrefixSource pidPrefix_;
    MallSignStore& signs_;
    MallLinkSettings links_;
    ProblemLog log_;
};

// A guide template filled for one goods of the goods list (amounts in
// thousandths): the coupon or no-coupon template, every placeholder but
// {商品链接} and {随机表情}, the red packet on the price after the coupon
// (afterCoupon) or on the price before it.
std::string FillGuideTemplate(const state::WindowState& window, const jinbao::GoodsItem& goods, bool afterCoupon,
                              const std::string& link);

}  // namespace kestrin::bot
