#pragma once
// The simulated merchant data behind the open platform and the Jinbao web site:
// goods, orders and promotion positions, their defaults and their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin::sim {

// One goods; money in thousandths of a yuan, as the goods list gives it
// (the hot list shows the same amounts in fen).
struct SimGoods {
    std::int64_t goodsId = 0;
    std::string goodsName;
    int categoryId = 0;
    std::int64_t minGroupPrice = 0;
    std::int64_t minNormalPrice = 0;
    std::int64_t couponDiscount = 0;
    std::int64_t promotionRate = 0;  // thousandths
    std::int64_t soldQuantity = 0;
    std::int64_t couponRemainQuantity = 0;
    std::int64_t couponTotalQuantity = 0;
    std::string mallName;
    bool hot = false;
    std::string goodsImageUrl;  // empty: the simulator's own picture
};

// One order; amounts in fen, times in Unix seconds.
struct SimOrder {
    std::string orderSn;
    std::int64_t goodsId = 0;
    std::string goodsName;
    std::string pId;
    int orderStatus = 0;
    std::string orderStatusDesc;
    std::int64_t orderAmount = 0;
    std::int64_t promotionAmount = 0;
    std::int64_t orderPayTime = 0;
    std::int64_t orderModifyAt = 0;  // the update time the increment list filters on
};

inline constexpr const char* kDefaultPidPrefix = "8526789";

std::vector<SimGoods> DefaultGoods();
// Synthetic goods appended after the catalogue (paging tests); ids do not clash.
std::vector<SimGoods> GeneratedGoods(int count);
std::vector<SimOrder> DefaultOrders(std::int64_t nowSeconds, const std::string& pidPrefix);
// count well-formed position entries as the position query lists them.
nlohmann::ordered_json GeneratePositions(const std::string& pidPrefix, int count, std::int64_t createTime);

// From configuration objects (field names as the web site / router show them).
// On failure the error names the field.
std::optional<SimGoods> GoodsFromJson(const nlohmann::json& value, std::string* error);
std::optional<SimOrder> OrderFromJson(const nlohmann::json& value, std::int64_t nowSeconds,
                                      std::string* error);
// The router's order_status for a status text (-1 when it is not a router status).
int OrderStatusCode(const std::string& desc);

// The goods as the open platform's goods methods list them (goods.search,
// goods.recommend.get, goods.detail): money in fen, the same goods_sign
// everywhere. categoryId of a SimGoods is the goods' opt_id (the Jinbao
// site's category numbers are the platform's opt ids).
struct RouterGoodsForm {
    std::string imageBase;        // https://image host, for the simulator's own pictures
    std::string searchId;         // search_id of the list the goods is in ("" for none)
    bool withGoodsId = false;     // goods_id alongside goods_sign (the older platform)
    std::int64_t nowSeconds = 0;  // coupon validity is set around it
};
nlohmann::ordered_json RouterGoodsJson(const SimGoods& goods, const RouterGoodsForm& form);
// The detail form: the list form plus the gallery, videos and category names.
nlohmann::ordered_json RouterGoodsDetailJson(const SimGoods& goods, const RouterGoodsForm& form);
// The goods_sign of a goods id: opaque, stable across runs.
std::string GoodsSignOfId(std::int64_t goodsId);
// sales_tip as the platform writes it: "8760", "5.8万+" (58231), "23万+".
std::string SalesTip(std::int64_t sold);
// The level-1 category (cat_ids[0]) of an opt id and the 猜你喜欢 category
// code (20100 百货 …) recommend.get filters on; 0 when the opt id has none.
std::int64_t TopCatIdOf(int optId);
int RecommendCategoryOf(int optId);
// In fen: the price after the coupon, and the commission at that price.
std::int64_t PriceAfterCouponFen(const SimGoods& goods);
std::int64_t CommissionFen(const SimGoods& goods);

}  // namespace kestrin::sim
