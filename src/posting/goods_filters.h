#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kestrin::state {
class WindowState;
}

namespace kestrin::posting {

// The four goods filters of "商品筛选" as the one-key filter applies them: each checked box gives a minimum; a goods
// whose value is below it (beyond the tolerance) fails. An equal value passes.
struct GoodsFilters {
    std::optional<double> minPromotionRate;     // column 2 without "%"
    std::optional<double> minPriceAfterCoupon;  // column 1 without "元"
    std::optional<double> minSoldQuantity;      // the leading number of column 4
    std::optional<double> minCouponRemain;      // column 5 without "张"

    // The check boxes and threshold boxes as they are now; a threshold that
    // is not a number counts as 0.
    static GoodsFilters Read(const state::WindowState& state);

    // postingColumns: a row of postingGoodsList.
    bool Passes(const std::vector<std::string>& postingColumns) const;
};

}  // namespace kestrin::posting
