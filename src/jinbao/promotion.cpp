#include "jinbao/promotion.h"

#include "data/json_doc.h"

namespace kestrin::jinbao {

RouterParam GoodsIdListParam(std::string_view goodsId) {
    return {"goods_id_list", "[" + std::string(goodsId) + "]"};
}

RouterParam PositionIdListParam(std::string_view positionId) {
    // Quoted as a JSON string, so a position id can only ever be one element.
    return {"p_id_list", "[" + JsonQuote(positionId) + "]"};
}

PromotionUrls GeneratePromotionUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, std::string_view goodsId) {
    RouterRequest request;
    request.method = kPromotionUrlMethod;
    request.timestamp = router.Timestamp(true);
    request.ownParams = {{"p_id", std::string(positionId)}, GoodsIdListParam(goodsId)};
    const RouterReply reply = router.Call(accessToken, request);
    constexpr std::string_view item = "goods_promotion_url_generate_response.goods_promotion_url_list[0].";
    PromotionUrls urls;
    urls.shortUrl = reply.doc.GetText(std::string(item) + "short_url");
    urls.weAppWebViewShortUrl = reply.doc.GetText(std::string(item) + "we_app_web_view_short_url");
    urls.errorText = RouterProblemText(reply);
    return urls;
}

CmsSign GenerateCmsSign(const RouterClient& router, std::string_view accessToken, std::string_view positionId) {
    RouterRequest request;
    request.method = kCmsUrlMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {PositionIdListParam(positionId)};
    const RouterReply reply = router.Call(accessToken, request);
    return {reply.doc.GetText("cms_promotion_url_generate_response.url_list[0].sign"), RouterProblemText(reply)};
}

}  // namespace kestrin::jinbao
