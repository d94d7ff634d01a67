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

}  // namespace kestrin::sim
