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
    return client_.SendText(text, toUserName, stop).Ok();
}

bool WebWxPostSender::SendImage(const std::string& toUserName, const std::string& picture, std::stop_token stop) {
    return client_.SendImage(toUserName, picture, stop).Ok();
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
    return doc.GetText(std::string("goods_promotion_url_generate_response.goods_promotion_url_list[0].") +
                       (wechatLink ? "we_app_web_view_short_url" : "short_url"));
}

std::string RouterLinkSource::PromotionLink(const std::string& positionId, const std::string& goodsId,
                                            bool wechatLink, std::stop_token stop) {
    jinbao::RouterRequest request;
    request.method = jinbao::kPromotionUrlMethod;
    request.timestamp = TimestampText(clock_, true);
    request.ownParams = {{"p_id", positionId}, jinbao::GoodsIdListParam(goodsId)};
    const std::string address = jinbao::RouterAddress(settings_, tokens_.AccessToken(), request);
    std::string link = PromotionLinkOf(jinbao::EngineRouterSend(engine_, stop)(address).body, wechatLink);
    if (!link.empty() || stop.stop_requested()) return link;
    // The one retry: the same address again, as a bare POST.
    net::SimplePageRequestOptions retry;
    retry.method = "POST";
    return PromotionLinkOf(net::SimplePageRequest(engine_, address, retry, stop).body, wechatLink);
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
