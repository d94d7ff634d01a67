#include "posting/goods_row.h"

#include <array>

#include "data/numbers.h"
#include "posting/posting_compose.h"

namespace kestrin::posting {

std::vector<std::string> GoodsRowColumns(const jinbao::GoodsItem& item) {
    std::vector<std::string> row{item.goodsName,
            NumberToText(item.PriceYuan() - item.CouponYuan()) + "元",
            NumberToText(item.PromotionPercent()) + "%",
            NumberToText(item.CouponYuan()) + "元",
            item.soldQuantity + "单",
            item.couponRemainQuantity + "张",
            item.goodsId,
            item.goodsImageUrl};
    if (!item.goodsSign.empty()) {
        row.push_back(item.goodsSign);
        row.push_back(item.searchId);
    }
    return row;
}

std::vector<std::string> QueuedRowFrom(const std::vector<std::string>& collectedColumns) {
    auto column = [&](std::size_t i) { return i < collectedColumns.size() ? collectedColumns[i] : std::string(); };
    std::vector<std::string> row;
    row.reserve(9);
    for (std::size_t i = collected::kName; i <= collected::kCouponRemain; ++i) row.push_back(column(i));
    row.emplace_back(kStatusWaiting);
    row.push_back(column(collected::kGoodsId));
    row.push_back(column(collected::kImageUrl));
    if (!column(collected::kGoodsSign).empty()) {
        row.push_back(column(collected::kGoodsSign));
        row.push_back(column(collected::kSearchId));
    }
    return row;
}

std::int64_t CategoryIdOfItem(std::int64_t itemValue) {
    static constexpr std::array<std::int64_t, 16> kIds = {0,   13, 1,    1282, 4,  15,  14,   1281,
                                                          18, 743, 1917, 16,   818, 1543, 1451, 2048};
    // Checked before the cast, since a negative value would become a huge index. Item 3 gives
    // 1282; -1 and 16 give 0.
    if (itemValue < 0 || itemValue >= static_cast<std::int64_t>(kIds.size())) return 0;
    return kIds[static_cast<std::size_t>(itemValue)];
}

}  // namespace kestrin::posting
