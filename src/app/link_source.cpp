#include "app/link_source.h"

#include <chrono>

#include "data/json_doc.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/open_goods.h"
#include "jinbao/promotion.h"
#include "jinbao/open_reply.h"
#include "net/simple_page_request.h"
#include "poster/promotion_poster.h"
#include "posting/goods_row.h"
#include "services/downloader.h"

namespace kestrin::app {
namespace {

// Why a prom.url.generate exchange gave no link: the transport's failure,
// else the platform's words (its risk control as RiskControlled).
Outcome NoLink(const std::string& transportFailure, const std::string& body, const std::stop_token& stop) {
    if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, transportFailure);
    if (!transportFailure.empty()) return Outcome::Failure(FailureKind::Transport, transportFailure);
    jinbao::RouterReply reply;
    reply.body = body;
    reply.doc.Parse(body);
    reply.outcome = jinbao::RouterOutcome(reply.body, reply.doc);
    Outcome outcome = jinbao::OpenPlatformOutcome(reply);
    if (outcome.Ok()) outcome = Outcome::Failure(FailureKind::Refused, "no link in the reply");
    return outcome;
}

}  // namespace

RouterLinkSource::RouterLinkSource(const net::HttpEngine& engine, const jinbao::RouterSource& routers,
                                   std::string jinbaoHost, PictureSource pictures)
    : engine_(engine), routers_(routers), jinbaoHost_(std::move(jinbaoHost)), pictures_(pictures) {}

std::string PromotionLinkOf(const std::string& replyBody, bool wechatLink) {
    JsonDoc doc;
    doc.Parse(replyBody);
    return jinbao::ReadPromotionUrls(doc).Link(wechatLink);
}

Result<std::string> RouterLinkSource::PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods,
                                                    bool wechatLink, std::stop_token stop) {
    // A link that met a transport failure is asked again as a router call
    // asks again after a call-rate refusal: after 2, 4, 8 s, each time with a
    // fresh client, token and timestamp.
    std::chrono::milliseconds wait = jinbao::kRateLimitFirstWait;
    jinbao::PromotionUrls urls;
    for (int retries = 0;; ++retries) {
        const jinbao::RouterClient router = routers_.Router(stop);
        urls = jinbao::GeneratePromotionUrl(router, routers_.AccessToken(), positionId, goods);
        if (urls.outcome.kind != FailureKind::Transport || stop.stop_requested()) break;
        if (retries == jinbao::kRateLimitRetries) {
            urls.outcome.errorText += "（已重试" + std::to_string(retries) + "次）";
            return {urls.outcome};
        }
        const auto& session = router.Settings().session;
        if (!session || !session->WaitBeforeRetry(wait, stop)) break;
        wait *= 2;
    }
    std::string link = urls.Link(wechatLink);
    if (!link.empty()) return {Outcome::Success(), std::move(link)};
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, urls.outcome.errorText)};
    // The platform's risk control says no with its own words; asking again
    // at once would only be refused again.
    if (urls.outcome.kind == FailureKind::RiskControlled || urls.outcome.kind == FailureKind::Transport)
        return {urls.outcome};
    // No address means nothing was asked for (an unregistered position, a
    // goods the search does not know): asking again would not change that.
    if (urls.address.empty())
        return {urls.outcome.Ok() ? Outcome::Failure(FailureKind::Refused, "no link in the reply") : urls.outcome};
    // Any other answer without a link: the one retry, the same address again, as a bare POST.
    net::SimplePageRequestOptions retry;
    retry.method = "POST";
    const net::SimplePageResult second = net::SimplePageRequest(engine_, urls.address, retry, stop);
    link = PromotionLinkOf(second.body, wechatLink);
    if (!link.empty()) return {Outcome::Success(), std::move(link)};
    return {NoLink(second.errorText, second.body, stop)};
}

PictureSource PictureSourceOf(std::string_view jinbaoSource) {
    return jinbaoSource == "web" ? PictureSource::WebSite : PictureSource::Drawn;
}

Result<posting::PromotionPicture> RouterLinkSource::PromotionImage(const std::string& positionId,
                                                                   const posting::PictureGoods& goods,
                                                                   std::stop_token stop) {
    if (pictures_ == PictureSource::Drawn) return DrawnImage(positionId, goods, std::move(stop));
    const jinbao::JinbaoWebClient site(engine_, jinbaoHost_, stop);
    jinbao::PromotionImage image = jinbao::CreatePromotionImage(site, positionId, goods.goodsId);
    if (!image.address.empty()) return {Outcome::Success(), {std::move(image.address), {}}};
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, image.outcome.errorText)};
    if (!image.outcome) return {image.outcome};
    return {Outcome::Failure(FailureKind::Refused, "no picture address in the reply")};
}

Result<posting::PromotionPicture> RouterLinkSource::DrawnImage(const std::string& positionId,
                                                               posting::PictureGoods goods, std::stop_token stop) {
    if (goods.goodsName.empty() || goods.pictureUrl.empty() || goods.price.empty()) {
        // What the row does not say, the platform's goods detail does.
        const jinbao::RouterClient router = routers_.Router(stop);
        const std::string token = routers_.AccessToken();
        if (goods.goodsSign.empty()) {
            const Result<jinbao::GoodsSign> sign = jinbao::ResolveGoodsSign(router, token, goods.goodsId);
            if (!sign) return {sign.outcome};
            goods.goodsSign = sign.value.goodsSign;
            goods.searchId = sign.value.searchId;
        }
        const Result<jinbao::OpenGoods> detail =
                jinbao::GoodsDetail(router, token, goods.goodsSign, goods.searchId, positionId);
        if (!detail) return {detail.outcome};
        const std::vector<std::string> columns = posting::GoodsRowColumns(jinbao::ToGoodsItem(detail.value));
        if (goods.goodsName.empty()) goods.goodsName = columns[posting::collected::kName];
        if (goods.price.empty()) goods.price = columns[posting::collected::kPriceAfterCoupon];
        if (goods.coupon.empty()) goods.coupon = columns[posting::collected::kCoupon];
        if (goods.pictureUrl.empty()) goods.pictureUrl = columns[posting::collected::kImageUrl];
    }
    if (goods.link.empty()) {
        Result<std::string> link =
                PromotionLink(positionId, {goods.goodsId, goods.goodsSign, goods.searchId}, false, stop);
        if (!link) return {link.outcome};
        goods.link = std::move(link.value);
    }
    poster::PosterContent content{{}, goods.goodsName, goods.price, goods.coupon, goods.link};
    // Without its goods picture the poster still carries the code; the
    // picture's absence is no reason to post nothing.
    if (!goods.pictureUrl.empty())
        content.goodsPicture = services::EngineDownloader(engine_).Download(goods.pictureUrl, stop).value;
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, "")};
    Result<std::string> drawn = poster::DrawPromotionPoster(content);
    if (!drawn) return {drawn.outcome};
    return {Outcome::Success(), {{}, std::move(drawn.value)}};
}

}  // namespace kestrin::app
