#pragma once
// The open platform's goods methods: the goods search (by keyword, category,
// filters and sort), the recommend channels (the hot lists), the goods detail.
// Every goods keeps its goods_sign and the search_id of the list it came in,
// which the promotion link of the same goods wants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_doc.h"
#include "data/outcome.h"
#include "jinbao/goods_item.h"
#include "jinbao/router_call.h"

namespace kestrin::jinbao {

inline constexpr std::string_view kGoodsRecommendMethod = "pdd.ddk.oauth.goods.recommend.get";
inline constexpr std::string_view kGoodsDetailMethod = "pdd.ddk.oauth.goods.detail";

// One goods as the goods methods list it. Texts as the reply gives them, ""
// when missing; money in fen, rates in thousandths, times in Unix seconds.
struct OpenGoods {
    std::string goodsSign;             // goods_sign: how the platform names the goods today
    std::string goodsId;               // goods_id: "" where the platform lists signs only
    std::string searchId;              // the goods' own search_id, else its list's
    std::string goodsName;
    std::string goodsDesc;
    std::string goodsImageUrl;         // goods_image_url
    std::string goodsThumbnailUrl;
    std::string minGroupPrice;         // fen
    std::string minNormalPrice;        // fen
    bool hasCoupon = false;
    std::string couponDiscount;        // fen
    std::string couponMinOrderAmount;  // fen
    std::string couponRemainQuantity;
    std::string couponTotalQuantity;
    std::string couponStartTime;
    std::string couponEndTime;
    std::string promotionRate;         // thousandths of the price (200 = 20%)
    std::string salesTip;              // sales_tip: "8760", "5.8万+"
    std::string mallName;
    std::string optId;
    std::string optName;
    std::vector<std::string> galleryUrls;  // goods_gallery_urls (the detail only)
};

// The goods in the web site's record (the bot's templates and the posting
// list read GoodsItem): fen as the unit, the coupon "0" without has_coupon,
// the sales count read from sales_tip. goodsId stays "" when the platform
// gave only the sign.
GoodsItem ToGoodsItem(const OpenGoods& goods);
// The number a sales_tip stands for: "8760" 8760, "5.8万+" 58000, "1.2亿" 120000000;
// 0 when it holds no number.
std::int64_t SalesCount(std::string_view salesTip);

// One page of goods.
struct OpenGoodsPage {
    std::vector<OpenGoods> goods;
    std::string listId;    // list_id: sent back when asking the next page
    std::string searchId;  // search_id of the list
    std::int64_t total = -1;  // total_count / total; -1 when the reply gives none
};

// The ranges goods.search filters on (range_id), in the units of the
// platform: prices and amounts in fen, the rate in thousandths.
enum class GoodsRangeField : int {
    GroupPrice = 0,         // 最小成团价
    PriceAfterCoupon = 1,   // 券后价
    PromotionRate = 2,      // 佣金比例
    Coupon = 3,             // 优惠券价格
    Sales = 5,              // 销量
    Commission = 6,         // 佣金金额
};
struct GoodsRange {
    GoodsRangeField field = GoodsRangeField::GroupPrice;
    std::optional<std::int64_t> from, to;  // inclusive; absent: open
};

// sort_type values: ascending and descending pairs.
namespace goods_sort {
inline constexpr int kDefault = 0;  // 综合排序
inline constexpr int kRateAscending = 1, kRateDescending = 2;
inline constexpr int kPriceAscending = 3, kPriceDescending = 4;
inline constexpr int kSalesAscending = 5, kSalesDescending = 6;
inline constexpr int kCouponAscending = 7, kCouponDescending = 8;
inline constexpr int kPriceAfterCouponAscending = 9, kPriceAfterCouponDescending = 10;
inline constexpr int kCommissionAscending = 13, kCommissionDescending = 14;
}  // namespace goods_sort

struct GoodsSearchQuery {
    std::string keyword;                 // "": none
    std::optional<std::int64_t> optId;   // opt_id: the Jinbao site's category numbers
    std::optional<std::int64_t> catId;   // cat_id: the platform's goods categories
    std::int64_t page = 1;
    std::int64_t pageSize = 60;          // the collection page shows 60 a page
    int sortType = goods_sort::kDefault;
    bool withCoupon = false;             // only goods with a coupon
    std::vector<GoodsRange> ranges;
    std::string listId;                  // list_id of the page before ("" for the first)
    std::vector<std::string> goodsSigns; // goods_sign_list: these goods only
    std::string pid;                     // the position the list is for ("" none)
};

// The collection page's search: the keyword when not empty, its category as
// opt_id when not 0 (the site's category numbers are the platform's opt ids),
// 60 goods a page.
GoodsSearchQuery CollectionSearch(std::int64_t page, std::int64_t categoryId, std::string_view keyword);

// goods.search's own parameters, in address order: keyword, opt_id, cat_id,
// page, page_size, sort_type, with_coupon (only when true), range_list,
// goods_sign_list, list_id, pid, custom_parameters.
std::vector<RouterParam> GoodsSearchParams(const OpenPlatformSettings& settings, const GoodsSearchQuery& query);
// range_list: [{"range_id":1,"range_from":100,"range_to":1500}], open bounds left out.
std::string RangeListText(const std::vector<GoodsRange>& ranges);

Result<OpenGoodsPage> SearchGoods(const RouterClient& router, std::string_view accessToken,
                                  const GoodsSearchQuery& query);

// recommend.get's channels (channel_type).
enum class RecommendChannel : int {
    TodaySales = 1,        // 今日销量榜
    Similar = 3,           // 相似商品推荐: needs the goods' sign
    GuessYouLike = 4,      // 猜你喜欢 (the web site's 精选)
    RealTimeHot = 5,       // 实时热销榜: the platform's default
    RealTimeEarnings = 6,  // 实时收益榜
};

struct RecommendQuery {
    RecommendChannel channel = RecommendChannel::RealTimeHot;
    std::int64_t limit = 20;            // goods a page
    std::int64_t offset = 0;            // a whole number of pages: a multiple of limit
    std::optional<std::int64_t> catId;  // 猜你喜欢's categories (20100 百货 …)
    std::string goodsSign;              // Similar: the goods to match
    std::string listId;                 // list_id of the page before
    std::string pid;
};

// recommend.get's own parameters, in address order: channel_type, limit,
// offset, cat_id, goods_sign_list, list_id, pid, custom_parameters.
std::vector<RouterParam> RecommendParams(const OpenPlatformSettings& settings, const RecommendQuery& query);
Result<OpenGoodsPage> RecommendGoods(const RouterClient& router, std::string_view accessToken,
                                     const RecommendQuery& query);

// A channel's whole list, page after page from query.offset (each asked with
// the list_id of the page before) until total goods are listed, a page is short
// or maxGoods are: the web site's hot list came whole. A failed page ends it
// with that page's outcome and no goods.
Result<OpenGoodsPage> RecommendAll(const RouterClient& router, std::string_view accessToken, RecommendQuery query,
                                   std::size_t maxGoods = 500);

// goods.detail of one goods (goods_sign, search_id when known, pid when given).
std::vector<RouterParam> GoodsDetailParams(const OpenPlatformSettings& settings, std::string_view goodsSign,
                                           std::string_view searchId, std::string_view pid);
Result<OpenGoods> GoodsDetail(const RouterClient& router, std::string_view accessToken, std::string_view goodsSign,
                              std::string_view searchId = {}, std::string_view pid = {});

// The readers of the three replies. A missing field reads as "".
OpenGoodsPage ReadGoodsSearch(const JsonDoc& reply);     // goods_search_response
OpenGoodsPage ReadGoodsRecommend(const JsonDoc& reply);  // goods_basic_detail_response
std::optional<OpenGoods> ReadGoodsDetail(const JsonDoc& reply);  // goods_detail_response.goods_details[0]
// The goods of the array at listPath; listSearchId for goods without their own.
std::vector<OpenGoods> ReadOpenGoodsList(const JsonDoc& reply, std::string_view listPath,
                                         std::string_view listSearchId);

}  // namespace kestrin::jinbao
