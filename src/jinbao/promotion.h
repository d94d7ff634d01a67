#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// The promotion links of one goods for one position
// (pdd.ddk.oauth.goods.prom.url.generate); each "" when the reply lacks it.
struct PromotionUrls {
    std::string shortUrl;                // short_url
    std::string weAppWebViewShortUrl;    // we_app_web_view_short_url
    std::string errorText;               // the transport failure or the platform's complaint; "" if none
};
PromotionUrls GeneratePromotionUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, std::string_view goodsId);

// The CMS mall sign of a position (pdd.ddk.oauth.cms.prom.url.generate);
// sign "" when the reply has none.
struct CmsSign {
    std::string sign;
    std::string errorText;  // the transport failure or the platform's complaint; "" if none
};
CmsSign GenerateCmsSign(const RouterClient& router, std::string_view accessToken, std::string_view positionId);

// The method's own parameters, as they go into the address and the sign.
RouterParam GoodsIdListParam(std::string_view goodsId);   // goods_id_list=[id]
RouterParam PositionIdListParam(std::string_view positionId);  // p_id_list=["id"]

}  // namespace kestrin::jinbao
