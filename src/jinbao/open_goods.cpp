#include "jinbao/open_goods.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "data/numbers.h"
#include "jinbao/open_reply.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {
namespace {

constexpr std::string_view kSearchResponse = "goods_search_response";
constexpr std::string_view kRecommendResponse = "goods_basic_detail_response";
constexpr std::string_view kDetailResponse = "goods_detail_response";

std::string Path(std::string_view base, std::string_view member) {
    std::string path(base);
    path += '.';
    path += member;
    return path;
}

OpenGoods ReadOneGoods(const JsonDoc& reply, const std::string& at, std::string_view listSearchId) {
    const auto text = [&](std::string_view member) { return FieldText(reply, at + std::string(member)); };
    OpenGoods goods;
    goods.goodsSign = text("goods_sign");
    goods.goodsId = text("goods_id");
    goods.searchId = text("search_id");
    if (goods.searchId.empty()) goods.searchId = std::string(listSearchId);
    goods.goodsName = text("goods_name");
    goods.goodsDesc = text("goods_desc");
    goods.goodsImageUrl = text("goods_image_url");
    goods.goodsThumbnailUrl = text("goods_thumbnail_url");
    goods.minGroupPrice = text("min_group_price");
    goods.minNormalPrice = text("min_normal_price");
    goods.hasCoupon = reply.GetBool(at + "has_coupon");
    goods.couponDiscount = text("coupon_discount");
    goods.couponMinOrderAmount = text("coupon_min_order_amount");
    goods.couponRemainQuantity = text("coupon_remain_quantity");
    goods.couponTotalQuantity = text("coupon_total_quantity");
    goods.couponStartTime = text("coupon_start_time");
    goods.couponEndTime = text("coupon_end_time");
    goods.promotionRate = text("promotion_rate");
    goods.salesTip = text("sales_tip");
    goods.mallName = text("mall_name");
    goods.optId = text("opt_id");
    goods.optName = text("opt_name");
    const std::string gallery = at + "goods_gallery_urls";
    if (reply.TypeOf(gallery) == kJsonArray) {
        for (int i = 0, n = reply.GetCount(gallery); i < n; ++i)
            goods.galleryUrls.push_back(reply.GetText(gallery + "[" + std::to_string(i) + "]"));
    }
    return goods;
}

std::int64_t TotalOf(const JsonDoc& reply, const std::string& path) {
    if (reply.TypeOf(path) != kJsonNumber && reply.TypeOf(path) != kJsonString) return -1;
    const std::string text = FieldText(reply, path);
    if (text.empty()) return -1;
    const double total = LeadingNumber(text);
    if (!(total >= 0)) return -1;  // negative or NaN: no count
    return total >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(total);
}

OpenGoodsPage ReadPage(const JsonDoc& reply, std::string_view response, std::string_view listMember,
                       std::string_view totalMember) {
    OpenGoodsPage page;
    page.searchId = reply.GetText(Path(response, "search_id"));
    page.listId = reply.GetText(Path(response, "list_id"));
    page.total = TotalOf(reply, Path(response, totalMember));
    page.goods = ReadOpenGoodsList(reply, Path(response, listMember), page.searchId);
    return page;
}

Result<OpenGoodsPage> Query(const RouterClient& router, std::string_view accessToken, std::string_view method,
                            std::vector<RouterParam> params, std::string_view response,
                            OpenGoodsPage (*read)(const JsonDoc&)) {
    RouterRequest request;
    request.method = method;
    request.timestamp = router.Timestamp(false);
    request.ownParams = std::move(params);
    const RouterReply reply = router.Call(accessToken, request);
    const Outcome outcome = ExpectResponse(reply, response);
    if (!outcome) return {outcome, {}};
    return {outcome, read(reply.doc)};
}

}  // namespace

std::int64_t SalesCount(std::string_view salesTip) {
    const double number = LeadingNumber(salesTip);
    double scale = 1;
    if (salesTip.find("亿") != std::string_view::npos) {
        scale = 1e8;
    } else if (salesTip.find("万") != std::string_view::npos) {
        scale = 1e4;
    }
    return static_cast<std::int64_t>(std::llround(number * scale));
}

GoodsItem ToGoodsItem(const OpenGoods& goods) {
    GoodsItem item;
    item.goodsName = goods.goodsName;
    item.goodsImageUrl = goods.goodsImageUrl.empty() ? goods.goodsThumbnailUrl : goods.goodsImageUrl;
    item.goodsId = goods.goodsId;
    item.minGroupPrice = goods.minGroupPrice.empty() ? "0" : goods.minGroupPrice;
    // The site marks "no coupon" with 0; the platform with has_coupon false.
    item.couponDiscount = goods.hasCoupon && !goods.couponDiscount.empty() ? goods.couponDiscount : "0";
    item.promotionRate = goods.promotionRate.empty() ? "0" : goods.promotionRate;
    item.soldQuantity = std::to_string(SalesCount(goods.salesTip));
    item.couponRemainQuantity = goods.hasCoupon && !goods.couponRemainQuantity.empty() ? goods.couponRemainQuantity
                                                                                        : "0";
    item.unit = MoneyUnit::Fen;
    item.goodsSign = goods.goodsSign;
    item.searchId = goods.searchId;
    return item;
}

std::vector<OpenGoods> ReadOpenGoodsList(const JsonDoc& reply, std::string_view listPath,
                                         std::string_view listSearchId) {
    std::vector<OpenGoods> goods;
    if (reply.TypeOf(listPath) != kJsonArray) return goods;
    for (int i = 0, n = reply.GetCount(listPath); i < n; ++i)
        goods.push_back(ReadOneGoods(reply, std::string(listPath) + "[" + std::to_string(i) + "].", listSearchId));
    return goods;
}

OpenGoodsPage ReadGoodsSearch(const JsonDoc& reply) {
    return ReadPage(reply, kSearchResponse, "goods_list", "total_count");
}

OpenGoodsPage ReadGoodsRecommend(const JsonDoc& reply) {
    return ReadPage(reply, kRecommendResponse, "list", "total");
}

std::optional<OpenGoods> ReadGoodsDetail(const JsonDoc& reply) {
    std::vector<OpenGoods> goods = ReadOpenGoodsList(reply, Path(kDetailResponse, "goods_details"), "");
    if (goods.empty()) return std::nullopt;
    return std::move(goods.front());
}

GoodsSearchQuery CollectionSearch(std::int64_t page, std::int64_t categoryId, std::string_view keyword) {
    GoodsSearchQuery query;
    query.page = page;
    query.keyword = std::string(keyword);
    if (categoryId != 0) query.optId = categoryId;
    return query;
}

std::string RangeListText(const std::vector<GoodsRange>& ranges) {
    std::string text = "[";
    for (const GoodsRange& range : ranges) {
        if (text.size() > 1) text += ',';
        text += "{\"range_id\":" + std::to_string(static_cast<int>(range.field));
        if (range.from) text += ",\"range_from\":" + std::to_string(*range.from);
        if (range.to) text += ",\"range_to\":" + std::to_string(*range.to);
        text += '}';
    }
    return text + "]";
}

std::vector<RouterParam> GoodsSearchParams(const OpenPlatformSettings& settings, const GoodsSearchQuery& query) {
    std::vector<RouterParam> params;
    if (!query.keyword.empty()) params.emplace_back("keyword", query.keyword);
    if (query.optId) params.emplace_back("opt_id", std::to_string(*query.optId));
    if (query.catId) params.emplace_back("cat_id", std::to_string(*query.catId));
    params.emplace_back("page", std::to_string(query.page));
    params.emplace_back("page_size", std::to_string(query.pageSize));
    params.emplace_back("sort_type", std::to_string(query.sortType));
    if (query.withCoupon) params.emplace_back("with_coupon", "true");
    if (!query.ranges.empty()) params.emplace_back("range_list", RangeListText(query.ranges));
    if (!query.goodsSigns.empty()) params.emplace_back("goods_sign_list", JsonStringArray(query.goodsSigns));
    if (!query.listId.empty()) params.emplace_back("list_id", query.listId);
    if (!query.pid.empty()) params.emplace_back("pid", query.pid);
    AddCustomParameters(settings, params);
    return params;
}

Result<OpenGoodsPage> SearchGoods(const RouterClient& router, std::string_view accessToken,
                                  const GoodsSearchQuery& query) {
    return Query(router, accessToken, kGoodsSearchMethod, GoodsSearchParams(router.Settings(), query),
                 kSearchResponse, &ReadGoodsSearch);
}

std::vector<RouterParam> RecommendParams(const OpenPlatformSettings& settings, const RecommendQuery& query) {
    std::vector<RouterParam> params;
    params.emplace_back("channel_type", std::to_string(static_cast<int>(query.channel)));
    params.emplace_back("limit", std::to_string(query.limit));
    params.emplace_back("offset", std::to_string(query.offset));
    if (query.catId) params.emplace_back("cat_id", std::to_string(*query.catId));
    if (!query.goodsSign.empty()) params.emplace_back("goods_sign_list", JsonStringArray({query.goodsSign}));
    if (!query.listId.empty()) params.emplace_back("list_id", query.listId);
    if (!query.pid.empty()) params.emplace_back("pid", query.pid);
    AddCustomParameters(settings, params);
    return params;
}

Result<OpenGoodsPage> RecommendGoods(const RouterClient& router, std::string_view accessToken,
                                     const RecommendQuery& query) {
    return Query(router, accessToken, kGoodsRecommendMethod, RecommendParams(router.Settings(), query),
                 kRecommendResponse, &ReadGoodsRecommend);
}

Result<OpenGoodsPage> RecommendAll(const RouterClient& router, std::string_view accessToken, RecommendQuery query,
                                   std::size_t maxGoods) {
    OpenGoodsPage all;
    query.limit = std::max<std::int64_t>(1, query.limit);
    while (all.goods.size() < maxGoods) {
        Result<OpenGoodsPage> page = RecommendGoods(router, accessToken, query);
        if (!page) return {page.outcome, {}};
        if (all.listId.empty()) {
            all.listId = page.value.listId;
            all.searchId = page.value.searchId;
        }
        all.total = page.value.total;
        const std::size_t count = page.value.goods.size();
        for (OpenGoods& goods : page.value.goods) {
            if (all.goods.size() >= maxGoods) break;
            all.goods.push_back(std::move(goods));
        }
        const bool listed = all.total >= 0 && static_cast<std::int64_t>(all.goods.size()) >= all.total;
        if (count < static_cast<std::size_t>(query.limit) || listed || router.Stop().stop_requested()) break;
        query.offset += query.limit;
        query.listId = page.value.listId;
    }
    return {Outcome::Success(), std::move(all)};
}

std::vector<RouterParam> GoodsDetailParams(const OpenPlatformSettings& settings, std::string_view goodsSign,
                                           std::string_view searchId, std::string_view pid) {
    std::vector<RouterParam> params{{"goods_sign", std::string(goodsSign)}};
    if (!searchId.empty()) params.emplace_back("search_id", std::string(searchId));
    if (!pid.empty()) params.emplace_back("pid", std::string(pid));
    AddCustomParameters(settings, params);
    return params;
}

Result<OpenGoods> GoodsDetail(const RouterClient& router, std::string_view accessToken, std::string_view goodsSign,
                              std::string_view searchId, std::string_view pid) {
    RouterRequest request;
    request.method = kGoodsDetailMethod;
    request.timestamp = router.Timestamp(false);
    request.ownParams = GoodsDetailParams(router.Settings(), goodsSign, searchId, pid);
    const RouterReply reply = router.Call(accessToken, request);
    const Outcome outcome = ExpectResponse(reply, kDetailResponse);
    if (!outcome) return {outcome, {}};
    std::optional<OpenGoods> goods = ReadGoodsDetail(reply.doc);
    if (!goods) return {Outcome::Failure(FailureKind::Refused, "goods " + std::string(goodsSign) + " has no detail"), {}};
    if (goods->searchId.empty()) goods->searchId = std::string(searchId);
    return {outcome, std::move(*goods)};
}

}  // namespace kestrin::jinbao
