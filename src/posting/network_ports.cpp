#include "posting/network_ports.h"

#include "data/json_doc.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/promotion.h"
#include "net/download.h"
#include "net/simple_page_request.h"

namespace kestrin::posting {
namespace {

// Why a prom.url.generate exchange gave no link.
Outcome NoLink(const std::string& transportFailure, const std::string& body, const std::stop_token& stop) {
    if (stop.stop_requested()) return Outcome::Failure(FailureKind::Stopped, transportFailure);
    if (!transportFailure.empty()) return Outcome::Failure(FailureKind::Transport, transportFailure);
    JsonDoc doc;
    if (!doc.Parse(body) || doc.TypeOf("") != kJsonObject)
        return Outcome::Failure(FailureKind::BadReply, body.empty() ? "empty reply" : "reply is not JSON");
    const std::string said = jinbao::RouterErrorText(doc);
    return Outcome::Failure(FailureKind::Refused, said.empty() ? "no link in the reply" : said);
}

}  // namespace

RouterLinkSource::RouterLinkSource(const net::HttpEngine& engine, const jinbao::RouterSource& routers,
                                   std::string jinbaoHost)
    : engine_(engine), routers_(routers), jinbaoHost_(std::move(jinbaoHost)) {}

std::string PromotionLinkOf(const std::string& replyBody, bool wechatLink) {
    JsonDoc doc;
    doc.Parse(replyBody);
    return jinbao::ReadPromotionUrls(doc).Link(wechatLink);
}

Result<std::string> RouterLinkSource::PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods,
                                                    bool wechatLink, std::stop_token stop) {
    const jinbao::RouterClient router = routers_.Router(stop);
    const jinbao::PromotionUrls urls = jinbao::GeneratePromotionUrl(router, routers_.AccessToken(), positionId, goods);
    std::string link = urls.Link(wechatLink);
    if (!link.empty()) return {Outcome::Success(), std::move(link)};
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, urls.outcome.errorText)};
    // No address means nothing was asked for (an unregistered position, a
    // goods the search does not know): asking again would not change that.
    if (urls.address.empty())
        return {urls.outcome.Ok() ? Outcome::Failure(FailureKind::Refused, "no link in the reply") : urls.outcome};
    // The one retry: the same address again, as a bare POST.
    net::SimplePageRequestOptions retry;
    retry.method = "POST";
    const net::SimplePageResult second = net::SimplePageRequest(engine_, urls.address, retry, stop);
    link = PromotionLinkOf(second.body, wechatLink);
    if (!link.empty()) return {Outcome::Success(), std::move(link)};
    return {NoLink(second.errorText, second.body, stop)};
}

Result<std::string> RouterLinkSource::PromotionImageUrl(const std::string& positionId, const std::string& goodsId,
                                                        std::stop_token stop) {
    const jinbao::JinbaoWebClient site(engine_, jinbaoHost_, stop);
    jinbao::PromotionImage image = jinbao::CreatePromotionImage(site, positionId, goodsId);
    if (!image.address.empty()) return {Outcome::Success(), std::move(image.address)};
    if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, image.outcome.errorText)};
    if (!image.outcome) return {image.outcome};
    return {Outcome::Failure(FailureKind::Refused, "no picture address in the reply")};
}

Result<std::string> EngineDownloader::Download(const std::string& url, std::stop_token stop) {
    return net::DownloadOutcome(net::DownloadBytes(engine_, url, stop), stop);
}

}  // namespace kestrin::posting
