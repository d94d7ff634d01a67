// The router's goods methods (goods.search, goods.recommend.get, goods.detail),
// the mini-program QR code and the order list by pay time (order.list.range.get),
// answered from the same catalogue and orders as the rest of the simulator.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "open_platform_service.h"

namespace kestrin::sim {
namespace {

using Params = std::map<std::string, std::string>;

constexpr std::int64_t kSearchPageSizeMax = 100;
constexpr std::int64_t kRecommendLimitMax = 100;

std::string Get(const Params& params, const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

std::optional<std::int64_t> NumberIn(const std::string& text, std::int64_t low, std::int64_t high) {
    if (!IsDigits(text) || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A whole-number parameter: its value, the default when absent, or the error reply.
struct Number {
    std::int64_t value = 0;
    std::optional<OrderedJson> error;
};
Number ReadNumber(const Params& params, const char* key, std::int64_t fallback, std::int64_t low,
                  std::int64_t high) {
    auto it = params.find(key);
    if (it == params.end()) return {fallback, std::nullopt};
    auto value = NumberIn(it->second, low, high);
    if (!value) {
        return {0, RouterError(10000, std::string(key) + "必须是" + std::to_string(low) + "到" +
                                          std::to_string(high) + "之间的整数")};
    }
    return {*value, std::nullopt};
}

// A goods named in a search keyword: its id, or a goods page address holding goods_id=ID.
std::optional<std::int64_t> GoodsIdInKeyword(const std::string& keyword) {
    std::string digits = keyword;
    if (auto at = keyword.find("goods_id="); at != std::string::npos) {
        digits = keyword.substr(at + 9);
        digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    }
    return NumberIn(digits, 1, 999999999999999999);
}

// A JSON array of strings (goods_sign_list, p_id_list); nullopt when it is not one.
std::optional<std::vector<std::string>> StringList(const std::string& text) {
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

// One range_list entry: the value range_id names, inclusive bounds (either may be open).
struct Range {
    std::int64_t id = 0;
    std::optional<std::int64_t> from, to;
};

// The value of a goods that a range_id or a sort names, in the units the
// platform uses for it (fen, thousandths, pieces).
std::optional<std::int64_t> RangeValue(const SimGoods& g, std::int64_t rangeId) {
    switch (rangeId) {
    case 0: return g.minGroupPrice / 10;       // 最小成团价
    case 1: return PriceAfterCouponFen(g);     // 券后价
    case 2: return g.promotionRate;            // 佣金比例
    case 3: return g.couponDiscount / 10;      // 优惠券价格
    case 5: return g.soldQuantity;             // 销量
    case 6: return CommissionFen(g);           // 佣金金额
    default: return std::nullopt;              // not kept by the simulator: no filter
    }
}

std::optional<std::vector<Range>> ReadRanges(const std::string& text) {
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return std::nullopt;
    std::vector<Range> ranges;
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("range_id") || !item["range_id"].is_number_integer()) {
            return std::nullopt;
        }
        Range range;
        range.id = item["range_id"].get<std::int64_t>();
        for (const char* bound : {"range_from", "range_to"}) {
            if (!item.contains(bound) || item[bound].is_null()) continue;
            if (!item[bound].is_number_integer()) return std::nullopt;
            (std::string(bound) == "range_from" ? range.from : range.to) = item[bound].get<std::int64_t>();
        }
        ranges.push_back(range);
    }
    return ranges;
}

bool InRanges(const SimGoods& g, const std::vector<Range>& ranges) {
    for (const Range& range : ranges) {
        const auto value = RangeValue(g, range.id);
        if (!value) continue;
        if ((range.from && *value < *range.from) || (range.to && *value > *range.to)) return false;
    }
    return true;
}

// sort_type: the value it orders by and whether largest first; nullopt for
// 综合排序 (0) and the shop-score orders the simulator keeps no data for.
struct SortKey {
    std::int64_t rangeId;
    bool descending;
};
std::optional<SortKey> SortOf(std::int64_t sortType) {
    switch (sortType) {
    case 1: return SortKey{2, false};
    case 2: return SortKey{2, true};
    case 3: return SortKey{0, false};
    case 4: return SortKey{0, true};
    case 5: return SortKey{5, false};
    case 6: return SortKey{5, true};
    case 7: return SortKey{3, false};
    case 8: return SortKey{3, true};
    case 9: return SortKey{1, false};
    case 10: return SortKey{1, true};
    case 13: return SortKey{6, false};
    case 14: return SortKey{6, true};
    default: return std::nullopt;
    }
}

void SortGoods(std::vector<SimGoods>& goods, const SortKey& key) {
    std::stable_sort(goods.begin(), goods.end(), [&key](const SimGoods& a, const SimGoods& b) {
        const std::int64_t va = *RangeValue(a, key.rangeId), vb = *RangeValue(b, key.rangeId);
        return key.descending ? va > vb : va < vb;
    });
}

// A page of a list: items [first, first + size).
template <class T>
std::vector<T> Slice(const std::vector<T>& all, std::int64_t first, std::int64_t size) {
    std::vector<T> page;
    for (std::int64_t i = first; i < first + size && i < static_cast<std::int64_t>(all.size()); ++i) {
        page.push_back(all[static_cast<std::size_t>(i)]);
    }
    return page;
}

// "yyyy-MM-dd HH:mm:ss" as a China time: its Unix seconds.
std::optional<std::int64_t> ChinaDateTime(const std::string& text) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
            text[16] != ':') {
        return std::nullopt;
    }
    const auto day = ChinaDateStart(text.substr(0, 10));
    const auto hour = NumberIn(text.substr(11, 2), 0, 23);
    const auto minute = NumberIn(text.substr(14, 2), 0, 59);
    const auto second = NumberIn(text.substr(17, 2), 0, 59);
    if (!day || !hour || !minute || !second) return std::nullopt;
    return *day + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace

OrderedJson OpenPlatformService::GoodsSearch(const Params& params) const {
    const SimContext& context = state_->Context();
    if (auto pid = params.find("pid"); pid != params.end() && !state_->IsRegistered(pid->second)) {
        return NotRegisteredError(pid->second);
    }
    const Number page = ReadNumber(params, "page", 1, 1, 100000);
    if (page.error) return *page.error;
    const Number pageSize = ReadNumber(params, "page_size", 100, 1, kSearchPageSizeMax);
    if (pageSize.error) return *pageSize.error;
    const Number sortType = ReadNumber(params, "sort_type", 0, 0, 32);
    if (sortType.error) return *sortType.error;
    const Number optId = ReadNumber(params, "opt_id", 0, 0, 999999999);
    if (optId.error) return *optId.error;
    const Number catId = ReadNumber(params, "cat_id", 0, 0, 999999999);
    if (catId.error) return *catId.error;
    const std::string withCoupon = Get(params, "with_coupon");
    if (!withCoupon.empty() && withCoupon != "true" && withCoupon != "false") {
        return RouterError(10000, "with_coupon只能是true或false");
    }
    std::vector<Range> ranges;
    if (auto it = params.find("range_list"); it != params.end()) {
        auto read = ReadRanges(it->second);
        if (!read) return RouterError(10000, "range_list格式错误，应为[{\"range_id\":0,\"range_from\":1,\"range_to\":1500}]");
        ranges = std::move(*read);
    }
    std::optional<std::vector<std::string>> signs;
    if (auto it = params.find("goods_sign_list"); it != params.end()) {
        signs = StringList(it->second);
        if (!signs) return RouterError(10000, "goods_sign_list格式错误，应为JSON字符串数组");
    }
    const std::string keyword = Get(params, "keyword");
    const auto wantedId = state_->Switches().keywordGoodsId ? GoodsIdInKeyword(keyword) : std::nullopt;
    std::vector<SimGoods> matching;
    for (const SimGoods& g : state_->Goods()) {
        if (signs) {
            if (std::find(signs->begin(), signs->end(), GoodsSignOfId(g.goodsId)) == signs->end()) continue;
        } else if (wantedId ? g.goodsId != *wantedId
                            : !keyword.empty() && g.goodsName.find(keyword) == std::string::npos) {
            continue;
        }
        if (optId.value != 0 && g.categoryId != optId.value) continue;
        const std::int64_t top = TopCatIdOf(g.categoryId);
        if (catId.value != 0 && catId.value != top && catId.value != top * 10 + 1) continue;
        if (withCoupon == "true" && g.couponDiscount <= 0) continue;
        if (!InRanges(g, ranges)) continue;
        matching.push_back(g);
    }
    if (auto key = SortOf(sortType.value)) SortGoods(matching, *key);
    // One list per query: the same list_id and search_id on every page of it.
    const std::string query = keyword + "|" + Get(params, "opt_id") + "|" + Get(params, "cat_id") + "|" +
                              Get(params, "sort_type") + "|" + withCoupon + "|" + Get(params, "range_list") + "|" +
                              Get(params, "goods_sign_list");
    RouterGoodsForm form{context.HttpsBase(SimContext::kImageHost), "20" + StableCode("search/" + query, 20),
                         state_->Switches().goodsIdInReplies, context.NowSeconds()};
    OrderedJson list = OrderedJson::array();
    for (const SimGoods& g : Slice(matching, (page.value - 1) * pageSize.value, pageSize.value)) {
        list.push_back(RouterGoodsJson(g, form));
    }
    OrderedJson inner;
    inner["goods_list"] = std::move(list);
    inner["list_id"] = StableCode("list/" + query, 16);
    inner["search_id"] = form.searchId;
    inner["total_count"] = matching.size();
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["goods_search_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::GoodsRecommend(const Params& params) const {
    const SimContext& context = state_->Context();
    if (auto pid = params.find("pid"); pid != params.end() && !state_->IsRegistered(pid->second)) {
        return NotRegisteredError(pid->second);
    }
    const Number channel = ReadNumber(params, "channel_type", 5, 0, 100);
    if (channel.error) return *channel.error;
    const Number limit = ReadNumber(params, "limit", 20, 1, kRecommendLimitMax);
    if (limit.error) return *limit.error;
    const Number offset = ReadNumber(params, "offset", 0, 0, 100000);
    if (offset.error) return *offset.error;
    if (offset.value % limit.value != 0) return RouterError(10000, "offset需是limit的整数倍");
    const Number catId = ReadNumber(params, "cat_id", 0, 0, 999999999);
    if (catId.error) return *catId.error;
    std::vector<SimGoods> goods = state_->Goods();
    std::vector<SimGoods> listed;
    switch (channel.value) {
    case 1:  // 今日销量榜
        listed = goods;
        SortGoods(listed, {5, true});
        break;
    case 3: {  // 相似商品推荐: the goods of the first sign's category
        const auto signs = StringList(Get(params, "goods_sign_list"));
        if (!signs || signs->empty()) return RouterError(10000, "相似商品推荐场景goods_sign_list必填");
        const auto like = state_->FindGoodsBySign(signs->front());
        if (!like) return RouterError(10000, "商品不存在: " + signs->front());
        for (const SimGoods& g : goods) {
            if (g.categoryId == like->categoryId && g.goodsId != like->goodsId) listed.push_back(g);
        }
        break;
    }
    case 4:  // 猜你喜欢, by the recommend categories
        for (const SimGoods& g : goods) {
            if (catId.value == 0 || RecommendCategoryOf(g.categoryId) == catId.value) listed.push_back(g);
        }
        break;
    case 5:  // 实时热销榜
        for (const SimGoods& g : goods) {
            if (g.hot) listed.push_back(g);
        }
        SortGoods(listed, {5, true});
        break;
    case 6:  // 实时收益榜
        listed = goods;
        SortGoods(listed, {6, true});
        break;
    default:
        return RouterError(10000, "channel_type不支持: " + std::to_string(channel.value));
    }
    const std::string query = std::to_string(channel.value) + "|" + Get(params, "cat_id") + "|" +
                              Get(params, "goods_sign_list");
    RouterGoodsForm form{context.HttpsBase(SimContext::kImageHost), "21" + StableCode("recommend/" + query, 20),
                         state_->Switches().goodsIdInReplies, context.NowSeconds()};
    OrderedJson list = OrderedJson::array();
    for (const SimGoods& g : Slice(listed, offset.value, limit.value)) {
        OrderedJson item = RouterGoodsJson(g, form);
        item["share_desc"] = "";
        list.push_back(std::move(item));
    }
    OrderedJson inner;
    inner["list"] = std::move(list);
    inner["list_id"] = StableCode("recommend-list/" + query, 16);
    inner["search_id"] = form.searchId;
    inner["total"] = listed.size();
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["goods_basic_detail_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::GoodsDetail(const Params& params) const {
    const SimContext& context = state_->Context();
    if (auto pid = params.find("pid"); pid != params.end() && !state_->IsRegistered(pid->second)) {
        return NotRegisteredError(pid->second);
    }
    if (params.count("goods_id_list") && !params.count("goods_sign")) {
        return RouterError(10000, "goodsId已下线,请使用goodsSign来替代");
    }
    const std::string sign = Get(params, "goods_sign");
    if (sign.empty()) return RouterError(10000, "goods_sign不能为空");
    const auto goods = state_->FindGoodsBySign(sign);
    if (!goods) return RouterError(10000, "商品不存在: " + sign);
    RouterGoodsForm form{context.HttpsBase(SimContext::kImageHost), Get(params, "search_id"),
                         state_->Switches().goodsIdInReplies, context.NowSeconds()};
    OrderedJson inner;
    inner["goods_details"] = OrderedJson::array({RouterGoodsDetailJson(*goods, form)});
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["goods_detail_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::WeAppQrCode(const Params& params) const {
    const SimContext& context = state_->Context();
    const std::string pid = Get(params, "p_id");
    if (pid.empty()) return RouterError(10000, "p_id不能为空");
    if (!state_->IsKnownPid(pid)) return RouterError(10000, "推广位不存在: " + pid);
    if (!state_->IsRegistered(pid)) return NotRegisteredError(pid);
    if (params.count("goods_id_list") && !params.count("goods_sign_list")) {
        return RouterError(10000, "goodsId已下线,请使用goodsSign来替代");
    }
    const auto signs = StringList(Get(params, "goods_sign_list"));
    if (!signs || signs->empty()) return RouterError(10000, "goods_sign_list格式错误，应为JSON字符串数组");
    const auto goods = state_->FindGoodsBySign(signs->front());
    if (!goods) return RouterError(10000, "商品不存在: " + signs->front());
    // The picture is the QR code of the goods' promotion link for this position,
    // the same link prom.url.generate gives.
    const std::string id = std::to_string(goods->goodsId);
    const std::string code = StableCode(pid + "/" + id, 8);
    state_->RememberLink("p/" + code, context.HttpsBase(SimContext::kMobileHost) + "/goods.html?goods_id=" + id +
                                          "&pid=" + pid + "&cpsSign=CC_" + code + "&duoduo_type=2");
    OrderedJson inner;
    inner["url"] = context.HttpsBase(SimContext::kImageHost) + "/promotion/" + id + "_" + pid + ".png";
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["weapp_qrcode_generate_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::OrderRange(const Params& params) const {
    const OpenPlatformSwitches today = state_->Switches();
    const std::string startText = Get(params, "start_time"), endText = Get(params, "end_time");
    const auto start = ChinaDateTime(startText), end = ChinaDateTime(endText);
    if (!start || !end) return RouterError(10000, "start_time和end_time格式应为yyyy-MM-dd HH:mm:ss");
    const std::int64_t first = *start, last = *end;
    if (last < first) return RouterError(10000, "end_time不能早于start_time");
    if (last - first > today.orderRangeWindowSeconds) {
        return RouterError(10000, "查询时间范围不能超过" + std::to_string(today.orderRangeWindowSeconds) + "秒");
    }
    const Number pageSize = ReadNumber(params, "page_size", std::min<std::int64_t>(300, today.orderRangePageSizeMax), 1,
                                       today.orderRangePageSizeMax);
    if (pageSize.error) return *pageSize.error;
    const Number type = ReadNumber(params, "query_order_type", 1, 1, 2);
    if (type.error) return *type.error;
    // The iterator: where the last page ended, tied to this range.
    const auto iterator = [&](std::int64_t index) {
        return std::to_string(index) + "_" + StableCode(startText + "|" + endText + "|" + std::to_string(index), 10);
    };
    std::int64_t from = 0;
    const std::string lastId = Get(params, "last_order_id");
    if (!lastId.empty()) {
        const auto index = NumberIn(lastId.substr(0, lastId.find('_')), 0, 100000000);
        if (!index || iterator(*index) != lastId) return RouterError(10000, "last_order_id无效: " + lastId);
        from = *index;
    }
    std::vector<SimOrder> matching;
    // Live-room orders and cash-gift orders: the simulated account has none.
    if (type.value == 1 && Get(params, "cash_gift_order") != "true") {
        for (const SimOrder& order : state_->Orders()) {
            if (order.orderPayTime >= first && order.orderPayTime <= last) matching.push_back(order);
        }
    }
    std::stable_sort(matching.begin(), matching.end(), [](const SimOrder& a, const SimOrder& b) {
        return a.orderPayTime != b.orderPayTime ? a.orderPayTime < b.orderPayTime : a.orderSn < b.orderSn;
    });
    OrderedJson list = OrderedJson::array();
    const std::vector<SimOrder> page = Slice(matching, from, pageSize.value);
    for (const SimOrder& order : page) {
        list.push_back(RouterOrderJson(order, state_->Context()));
    }
    OrderedJson inner;
    inner["last_order_id"] = page.empty() ? lastId : iterator(from + static_cast<std::int64_t>(page.size()));
    inner["order_list"] = std::move(list);
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["order_list_get_response"] = std::move(inner);
    return reply;
}

}  // namespace kestrin::sim
