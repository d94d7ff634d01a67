#include "bot/shopping_guide.h"

#include "data/numbers.h"
#include "data/random.h"
#include "data/url_codec.h"
#include "jinbao/goods_template.h"
#include "bot/position_lookup.h"
#include "jinbao/promotion.h"
#include "platform/config.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::bot {

MallLinkSettings MallLinkSettings::From(const platform::Config& config) {
    return {config.Get("CmsResultPageUrl")};
}

struct ShoppingGuide::Search {
    bool ok = false;
    std::vector<jinbao::GoodsItem> goods;
};

ShoppingGuide::ShoppingGuide(const PlatformClients& clients, const jinbao::JinbaoSite& site,
                             const services::ShortLinker& shortLinks, const state::WindowState& window,
                             state::UserInterface& ui, PidPrefixSource pidPrefix, MallSignStore& signs,
                             MallLinkSettings links, ProblemLog log)
    : clients_(clients),
      site_(site),
      shortLinks_(shortLinks),
      window_(window),
      ui_(ui),
      pidPrefix_(std::move(pidPrefix)),
      signs_(signs),
      links_(std::move(links)),
      log_(std::move(log)) {}

std::string FillGuideTemplate(const state::WindowState& window, const jinbao::GoodsItem& goods, bool afterCoupon,
                              const std::string& link) {
    const std::string templateText = goods.couponDiscount != "0" ? window.guideCouponTemplateEdit.Text()
                                                                 : window.guideNoCouponTemplateEdit.Text();
    const std::string price = NumberToText(goods.PriceYuan());
    const std::string coupon = NumberToText(goods.CouponYuan());
    const std::string after = NumberToText(LeadingNumber(price) - LeadingNumber(coupon));
    const double base = LeadingNumber(afterCoupon ? after : price);
    const std::string redPacket = jinbao::RedPacketText(base, LeadingNumber(goods.promotionRate),
                                                        window.rebateRatioEdit.Text(), window.maxRebateEdit.Text());
    return jinbao::FillPlaceholders(templateText, {{"{商品名称}", goods.goodsName},
                                                   {"{原价}", price},
                                                   {"{券价格}", coupon},
                                                   {"{券后价格}", after},
                                                   {"{红包}", redPacket},
                                                   {"{商品链接}", link}});
}

void ShoppingGuide::Report(const std::string& message) const {
    if (log_) log_(message);
}

ShoppingGuide::Search ShoppingGuide::SearchGoods(const std::string& keyword, std::stop_token stop) const {
    jinbao::GoodsQuery query;
    query.keyword = keyword;
    query.keywordAlways = true;
    jinbao::GoodsListResult result = site_.Goods(query, std::move(stop));
    if (!result.outcome) {
        Report("导购商品搜索失败：" + result.outcome.Describe());
        return {};
    }
    return {true, std::move(result.goods)};
}

std::optional<std::int64_t> ShoppingGuide::Position(const std::string& positionName) const {
    std::optional<std::int64_t> number = PositionNumber(window_.pidCombo, positionName);
    if (!number) ui_.ShowMessage(std::string(kPositionProblemText));
    return number;
}

std::string ShoppingGuide::PromotionLink(const std::string& positionId, const jinbao::GoodsItem& goods,
                                         std::stop_token stop) const {
    const jinbao::PromotionUrls urls =
            jinbao::GeneratePromotionUrl(clients_.Router(std::move(stop)), clients_.AccessToken(), positionId,
                                         {goods.goodsId, goods.goodsSign, goods.searchId});
    std::string link = urls.Link(window_.wechatLinkCheck.Checked());
    if (link.empty()) Report("推广链接获取失败：" + urls.outcome.Describe());
    return link;
}

GuideReply ShoppingGuide::GuideByGoodsId(const std::string& goodsId, const std::string& positionName,
                                         std::stop_token stop) {
    const std::optional<std::int64_t> number = Position(positionName);
    const Search search = SearchGoods(goodsId, stop);
    if (!search.ok) return {};
    if (search.goods.empty()) return {"", window_.guideNothingTemplateEdit.Text()};
    const jinbao::GoodsItem& goods = search.goods.front();
    const std::string link = PromotionLink(PositionIdText(pidPrefix_(), number), goods, stop);
    return {goods.goodsImageUrl, FillGuideTemplate(window_, goods, true, link)};
}

GuideReply ShoppingGuide::GuideByKeyword(const std::string& keyword, const std::string& positionName,
                                         std::stop_token stop) {
    const Search search = SearchGoods(keyword, stop);
    if (!search.ok) return {};
    if (search.goods.empty()) return {"", std::string(kNoGoodsText)};
    const int count = static_cast<int>(std::min<std::size_t>(search.goods.size(), 2147483647));
    const jinbao::GoodsItem& goods = search.goods[static_cast<std::size_t>(RandomInRange(1, count) - 1)];

    const std::optional<std::int64_t> number = Position(positionName);
    const std::string positionId = PositionIdText(pidPrefix_(), number);
    const std::string link = PromotionLink(positionId, goods, stop);
    GuideReply reply{goods.goodsImageUrl, FillGuideTemplate(window_, goods, false, link)};
    if (window_.guideCmsLinkCheck.Checked()) reply.text += "\r\n" + MallFooter(number, positionId, keyword, stop);
    if (link.empty()) reply.text = std::string(kNoLinkText);
    return reply;
}

std::string ShoppingGuide::MallFooter(const std::optional<std::int64_t>& number, const std::string& positionId,
                                      const std::string& keyword, std::stop_token stop) {
    std::string shortLink;
    if (!shortLinks_.Configured()) {
        // No shortener configured: the platform's own short url of the mall.
        if (number) {
            const jinbao::CmsSign cms = jinbao::GenerateCmsSign(clients_.Router(stop), clients_.AccessToken(), positionId);
            shortLink = cms.shortUrl;
            if (shortLink.empty())
                Report("CMS商城短链接获取失败：" + (cms.outcome ? std::string("回复中没有短链接") : cms.outcome.Describe()));
        }
        return jinbao::FillPlaceholders(window_.guideFooterTemplateEdit.Text(),
                                        {{"{关键词}", keyword}, {"{链接}", shortLink}});
    }
    std::string sign;
    // Without a position there is nothing to sign for and no key to store under.
    if (number) {
        sign = signs_.SignFor(*number, [&] {
            const jinbao::CmsSign cms =
                jinbao::GenerateCmsSign(clients_.Router(stop), clients_.AccessToken(), positionId);
            if (cms.sign.empty()) Report("CMS商城签名获取失败：" + cms.outcome.Describe());
            return cms.sign;
        });
    }
    if (!sign.empty()) {
        // The id and the sign come from outside too, so they are encoded like the keyword.
        const std::string longUrl = links_.cmsResultPageUrl + UrlEncode(positionId) + "&cpsSign=" + UrlEncode(sign) +
                                    "&authDuoId=0&duoduo_type=2&search_key=" + UrlEncode(keyword);
        shortLink = ShortLink(longUrl, stop);
    }
    return jinbao::FillPlaceholders(window_.guideFooterTemplateEdit.Text(),
                                    {{"{关键词}", keyword}, {"{链接}", shortLink}});
}

std::string ShoppingGuide::ShortLink(const std::string& longUrl, std::stop_token stop) const {
    Result<std::string> link = shortLinks_.Shorten(longUrl, std::move(stop));
    if (!link) Report("短链接获取失败：" + link.outcome.Describe());
    return std::move(link.value);
}

}  // namespace kestrin::bot
