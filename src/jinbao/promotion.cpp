#include "jinbao/promotion.h"

#include "data/json_doc.h"
#include "data/url_codec.h"
#include "jinbao/open_reply.h"
#include "jinbao/registration.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {

RouterParam GoodsIdListParam(std::string_view goodsId) {
    return {"goods_id_list", "[" + std::string(goodsId) + "]"};
}

RouterParam GoodsSignListParam(std::string_view goodsSign) {
    return {"goods_sign_list", "[" + JsonQuote(goodsSign) + "]"};
}

RouterParam PositionIdListParam(std::string_view positionId) {
    // Quoted as a JSON string, so a position id can only ever be one element.
    return {"p_id_list", "[" + JsonQuote(positionId) + "]"};
}

std::vector<RouterParam> PromotionUrlParams(const OpenPlatformSettings& settings, std::string_view positionId,
                                            const GoodsRef& goods) {
    std::vector<RouterParam> params{{"p_id", std::string(positionId)}};
    if (settings.goodsIdentity == GoodsIdentity::GoodsId) {
        params.push_back(GoodsIdListParam(goods.goodsId));
        return params;
    }
    params.push_back(GoodsSignListParam(goods.goodsSign));
    if (!goods.searchId.empty()) params.emplace_back("search_id", goods.searchId);
    if (!settings.customParameters.empty()) params.emplace_back("custom_parameters", settings.customParameters);
    // Today's platform sends short links and the mini-program forms only when asked.
    params.emplace_back("generate_short_url", "true");
    params.emplace_back("generate_we_app", "true");
    return params;
}

std::string PromotionUrls::Link(bool wechatLink) const {
    const std::string* order[4] = {&weixinShortLink, &weAppWebViewShortUrl, &mobileShortUrl, &shortUrl};
    if (!wechatLink) {
        order[0] = &shortUrl;
        order[1] = &mobileShortUrl;
        order[2] = order[3] = nullptr;
    }
    for (const std::string* field : order)
        if (field != nullptr && !field->empty()) return *field;
    return wechatLink ? WeAppScheme() : std::string();
}

std::string PromotionUrls::WeAppScheme() const {
    if (weAppId.empty() || weAppPagePath.empty()) return {};
    const std::size_t mark = weAppPagePath.find('?');
    std::string scheme = "weixin://dl/business/?appid=" + UrlEncode(weAppId) +
                         "&path=" + UrlEncode(weAppPagePath.substr(0, mark));
    if (mark != std::string::npos && mark + 1 < weAppPagePath.size())
        scheme += "&query=" + UrlEncode(weAppPagePath.substr(mark + 1));
    return scheme;
}

PromotionUrls ReadPromotionUrls(const JsonDoc& reply) {
    const std::string item = "goods_promotion_url_generate_response.goods_promotion_url_list[0].";
    PromotionUrls urls;
    urls.shortUrl = reply.GetText(item + "short_url");
    urls.weAppWebViewShortUrl = reply.GetText(item + "we_app_web_view_short_url");
    urls.mobileShortUrl = reply.GetText(item + "mobile_short_url");
    urls.weixinShortLink = reply.GetText(item + "weixin_short_link");
    urls.weAppPagePath = reply.GetText(item + "we_app_info.page_path");
    urls.weAppId = reply.GetText(item + "we_app_info.app_id");
    return urls;
}

Result<GoodsSign> ResolveGoodsSign(const RouterClient& router, std::string_view accessToken,
                                   const std::string& goodsId) {
    const std::shared_ptr<RouterSession>& session = router.Settings().session;
    if (session) {
        if (auto known = session->FindSign(goodsId)) return {Outcome::Success(), *known};
    }
    RouterRequest request;
    request.method = kGoodsSearchMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {{"keyword", goodsId}};
    if (!router.Settings().customParameters.empty())
        request.ownParams.emplace_back("custom_parameters", router.Settings().customParameters);
    const RouterReply reply = router.Call(accessToken, request);
    if (!reply.outcome) return {OpenPlatformOutcome(reply), {}};
    constexpr std::string_view list = "goods_search_response.goods_list";
    const int count = reply.doc.GetCount(std::string(list));
    // The search may list look-alikes too: the goods itself is the one with this id.
    for (int i = 0; i < count; ++i) {
        const std::string item = std::string(list) + "[" + std::to_string(i) + "].";
        const std::string id = FieldText(reply.doc, item + "goods_id");
        if (!id.empty() && id != goodsId) continue;
        GoodsSign sign{reply.doc.GetText(item + "goods_sign"), reply.doc.GetText("goods_search_response.search_id")};
        if (sign.goodsSign.empty()) continue;
        if (session) session->KeepSign(goodsId, sign);
        return {Outcome::Success(), std::move(sign)};
    }
    return {Outcome::Failure(FailureKind::Refused, "goods " + goodsId + " not found by the goods search"), {}};
}

PromotionUrls GeneratePromotionUrl(const RouterClient& router, std::string_view accessToken,
                                   std::string_view positionId, const GoodsRef& goods) {
    const bool today = router.Settings().goodsIdentity == GoodsIdentity::GoodsSign;
    if (today) {
        PromotionUrls refused;
        const std::string pid(positionId);
        // Only a definite "not registered" holds the link back; a check that
        // failed leaves the link call to say what is wrong.
        const Result<bool> registered = CheckRegistration(router, accessToken, pid);
        if (registered && !registered.value) {
            refused.outcome = Outcome::Failure(FailureKind::NotRegistered, pid);
            const auto& session = router.Settings().session;
            if (session && session->FirstNoticeOfUnregistered(pid)) {
                Result<std::string> link = RegistrationLink(router, accessToken, pid);
                refused.registrationLink = link.value;
                if (!link) refused.outcome.errorText += "; " + link.outcome.Describe();
                session->NoticeUnregistered(pid, link.value);
            }
            return refused;
        }
    }
    GoodsRef named = goods;
    if (today && named.goodsSign.empty()) {
        Result<GoodsSign> sign = ResolveGoodsSign(router, accessToken, goods.goodsId);
        if (!sign) {
            PromotionUrls failed;
            failed.outcome = sign.outcome;
            return failed;
        }
        named.goodsSign = sign.value.goodsSign;
        if (named.searchId.empty()) named.searchId = sign.value.searchId;
    }
    RouterRequest request;
    request.method = kPromotionUrlMethod;
    request.timestamp = router.Timestamp(true);
    request.ownParams = PromotionUrlParams(router.Settings(), positionId, named);
    const RouterReply reply = router.Call(accessToken, request);
    PromotionUrls urls = ReadPromotionUrls(reply.doc);
    urls.address = reply.address;
    urls.outcome = OpenPlatformOutcome(reply);
    if (urls.outcome && urls.shortUrl.empty() && urls.weAppWebViewShortUrl.empty() && urls.mobileShortUrl.empty() &&
            urls.weixinShortLink.empty() && urls.WeAppScheme().empty())
        urls.outcome = Outcome::Failure(FailureKind::BadReply, "回复中没有链接");
    return urls;
}

CmsSign GenerateCmsSign(const RouterClient& router, std::string_view accessToken, std::string_view positionId) {
    RouterRequest request;
    request.method = kCmsUrlMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = {PositionIdListParam(positionId)};
    if (router.Settings().goodsIdentity == GoodsIdentity::GoodsSign) {
        if (!router.Settings().customParameters.empty())
            request.ownParams.emplace_back("custom_parameters", router.Settings().customParameters);
        request.ownParams.emplace_back("generate_short_url", "true");
    }
    const RouterReply reply = router.Call(accessToken, request);
    CmsSign cms{reply.doc.GetText("cms_promotion_url_generate_response.url_list[0].sign"),
                reply.doc.GetText("cms_promotion_url_generate_response.url_list[0].short_url"), reply.outcome};
    if (cms.outcome && cms.sign.empty()) cms.outcome = Outcome::Failure(FailureKind::BadReply, "回复中没有签名");
    return cms;
}

}  // namespace kestrin::jinbao
