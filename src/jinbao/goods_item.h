#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "data/json_doc.h"

namespace kestrin::jinbao {

// The unit of a goods record's money fields: the goods list gives
// thousandths of a yuan (12900 = 12.9 yuan), the hot list fen (1290).
enum class MoneyUnit { Thousandth, Fen };

// One goods of the goods list or the hot list. Fields are the reply's texts
// ("" when missing); the readers below turn them into numbers.
struct GoodsItem {
    std::string goodsName;
    std::string goodsImageUrl;
    std::string goodsId;
    std::string minGroupPrice;         // in `unit`
    std::string couponDiscount;        // in `unit`; "0": no coupon
    std::string promotionRate;         // thousandths of the price (200 = 20%)
    std::string soldQuantity;
    std::string couponRemainQuantity;
    MoneyUnit unit = MoneyUnit::Thousandth;
    // The open platform's names of the goods, which its promotion link
    // wants: goods_sign and the search_id of the list it came in ("" for the
    // web site's goods).
    std::string goodsSign;
    std::string searchId;

    // Amounts that are not numbers count as 0.
    double PriceYuan() const;
    double CouponYuan() const;
    double PromotionPercent() const;
};

// The elements of the array at listPath, in order.
std::vector<GoodsItem> ReadGoodsItems(const JsonDoc& reply, std::string_view listPath, MoneyUnit unit);

}  // namespace kestrin::jinbao
