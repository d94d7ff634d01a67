#include "posting/network_ports.h"

#include "data/json_doc.h"
#include "jinbao/jinbao_web.h"
#include "jinbao/promotion.h"
#include "net/download.h"
#include "net/simple_page_request.h"
#include "state/tokens.h"
#include "wechat/web_wx_client.h"

namespace kestrin::posting {

bool WebWxPostSender::SendText(const std::string& text, const std::string& toUserName, std::stop_token stop) {
    std::string copy = text;  // SendText rewrites its line breaks in place
    return client_.SendText(copy, toUserName, stop);
}

bool WebWxPostSender::SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) {
    return client_.SendImage(toUserName, picture, stop);
}

RouterLinkSource::RouterLinkSource(const net::HttpEngine& engine, jinbao::OpenPlatformSettings settings,
                                   const state::TokenStore& tokens, const Clock& clock, std::string jinbaoHost)
    : engine_(engine),
      settings_(std::move(settings)),
      tokens_(tokens),
      clock_(clock),
      jinbaoHost_(std::move(jinbaoHost)) {}

std::string PromotionLinkOf(const std::string& replyBody, bool wechatLink) {
    JsonDoc doc;
    doc.Parse(replyBody);
    return jinbao::ReadPromotionUrls(doc).Link(wechatLink);
}

std::string RouterLinkSource::PromotionLink(const std::string& positionId, const std::string& goodsId,
                                            bool wechatLink, std::stop_token stop) {
    const jinbao::RouterClient router(engine_, settings_, clock_, stop);
    const jinbao::PromotionUrls urls = jinbao::GeneratePromotionUrl(router, tokens_.AccessToken(), positionId, {goodsId});
    std::string link = urls.Link(wechatLink);
    // No address means nothing was asked for (an unregistered position, a
    // goods the search does not know): asking again would not change that.
    if (!link.empty() || stop.stop_requested() || urls.address.empty()) return link;
    // The one retry: the same address again, as a bare POST.
    net::SimplePageRequestOptions retry;
    retry.method = "POST";
    return PromotionLinkOf(net::SimplePageRequest(engine_, urls.address, retry, stop).body, wechatLink);
}

std::string RouterLinkSource::PromotionImageUrl(const std::string& positionId, const std::string& goodsId,
                                                std::stop_token stop) {
    const jinbao::JinbaoWebClient site(engine_, jinbaoHost_, stop);
    return jinbao::CreatePromotionImage(site, positionId, goodsId).address;
}

std::string EngineDownloader::Download(const std::string& url, std::stop_token stop) {
    return net::DownloadBytes(engine_, url, stop).bytes;
}

}  // namespace kestrin::posting
