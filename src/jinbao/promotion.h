#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// The goods a link is asked for: its id, and its sign and search when known
// (a goods from the platform's own search). With goods_sign in use, an id
// alone is resolved once through the goods search and kept.
struct GoodsRef {
    std::string goodsId;
    std::string goodsSign;
    std::string searchId;
};

// The promotion links of one goods for one position
// (pdd.ddk.oauth.goods.prom.url.generate); each "" when the reply lacks it.
struct PromotionUrls {
    std::string shortUrl;                // short_url
    std::string weAppWebViewShortUrl;    // we_app_web_view_short_url
    std::string mobileShortUrl;          // mobile_short_url
    std::string weixinShortLink;         // weixin_short_link
    std::string weAppPagePath;           // we_app_info.page_path: the mini program's page
    std::string weAppId;                 // we_app_info.app_id: the mini program
    std::string address;                 // the request sent last (for a caller's one retry)
    // NotRegistered: the position's registration link, set the first time in
    // a run that the position is found unregistered (the user is told once).
    std::string registrationLink;
    Outcome outcome;                     // why no link came; Success with a reply that has one

    // The link to post: for WeChat the first of weixin_short_link,
    // we_app_web_view_short_url, mobile_short_url, short_url that the reply
    // holds, and when it holds none of them but we_app_info, the mini
    // program's plain URL scheme (WeAppScheme); otherwise short_url, then
    // mobile_short_url.
    std::string Link(bool wechatLink) const;
    // weixin://dl/business/?appid=APP_ID&path=PAGE&query=QUERY: WeChat's
    // plain URL scheme of a mini-program page, from we_app_info's app_id and
    // page_path (its query part percent-encoded as the scheme's query); ""
    // without both.
    std::string WeAppScheme() const;
};
// With goods_sign in use the position's registration is checked first (an
// unregistered position gives NotRegistered without asking for the link).
PromotionUrls GeneratePromotionUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, const GoodsRef& goods);
// The links of a reply body to prom.url.generate.
PromotionUrls ReadPromotionUrls(const JsonDoc& reply);

// The goods_sign of a goods known by its id (pdd.ddk.oauth.goods.search
// with the id as keyword); kept in the router's session, so one goods costs
// one search. A goods the search does not find is Refused.
Result<GoodsSign> ResolveGoodsSign(const RouterClient& router, std::string_view accessToken,
                                   const std::string& goodsId);

// The CMS mall link of a position (pdd.ddk.oauth.cms.prom.url.generate):
// its sign, and the platform's own short url when goods_sign (today's
// platform) is in use; each "" when the reply has none.
struct CmsSign {
    std::string sign;
    std::string shortUrl;  // url_list[0].short_url
    Outcome outcome;
};
CmsSign GenerateCmsSign(const RouterClient& router, std::string_view accessToken, std::string_view positionId);

// The method's own parameters, as they go into the address and the sign.
RouterParam GoodsIdListParam(std::string_view goodsId);   // goods_id_list=[id]
RouterParam GoodsSignListParam(std::string_view goodsSign);  // goods_sign_list=["sign"]
RouterParam PositionIdListParam(std::string_view positionId);  // p_id_list=["id"]

// The own parameters of a promotion-link call, as the settings' goods
// identity wants them; goods.goodsSign must be set for goods_sign.
std::vector<RouterParam> PromotionUrlParams(const OpenPlatformSettings& settings, std::string_view positionId,
                                            const GoodsRef& goods);

}  // namespace kestrin::jinbao
