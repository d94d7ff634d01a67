/*
 * Decides whether a goods row meets the minimums the user has switched on. Read takes a snapshot
 * of the check boxes and thresholds, and Passes compares a row with that snapshot, so later edits
 * in the window count only after another Read. An unchecked box becomes an empty optional, which
 * rejects nothing.
 */
#include "posting/goods_filters.h"

#include "data/numbers.h"
#include "posting/posting_compose.h"
#include "state/window_state.h"

namespace kestrin::posting {

namespace {

std::optional<double> Threshold(const state::CheckField& check, const state::TextField& edit) {
    if (!check.Checked()) return std::nullopt;
    return LeadingNumber(edit.Text());
}

std::string Without(std::string text, std::string_view unit) {
    // The search resumes at the same index because erasing moves the rest of the text there. The
    // unit must not be empty, or the loop would never end.
    for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at))
        text.erase(at, unit.size());
    return text;
}

bool Below(double value, const std::optional<double>& minimum) {
    // The tolerance keeps floating-point noise from failing an equal value: 20 against 20 gives 0,
    // which is not below.
    return minimum && value - *minimum < -kNumberTolerance;
}

}  // namespace

GoodsFilters GoodsFilters::Read(const state::WindowState& s) {
    GoodsFilters filters;
    filters.minPromotionRate = Threshold(s.filterPromotionRateCheck, s.minPromotionRateEdit);
    filters.minPriceAfterCoupon = Threshold(s.filterPriceCheck, s.minPriceAfterCouponEdit);
    filters.minSoldQuantity = Threshold(s.filterSoldQuantityCheck, s.minSoldQuantityEdit);
    filters.minCouponRemain = Threshold(s.filterCouponRemainCheck, s.minCouponRemainEdit);
    return filters;
}

bool GoodsFilters::Passes(const std::vector<std::string>& row) const {
    // A missing column reads as empty text, so short rows are handled without indexing past their
    // end.
    auto column = [&](std::size_t i) { return i < row.size() ? row[i] : std::string(); };
    if (Below(LeadingNumber(Without(column(kRateColumn), "%")), minPromotionRate)) return false;
    if (Below(LeadingNumber(Without(column(kPriceColumn), "元")), minPriceAfterCoupon)) return false;
    if (Below(LeadingNumber(column(kSalesColumn)), minSoldQuantity)) return false;
    return !Below(LeadingNumber(Without(column(kCouponRemainColumn), "张")), minCouponRemain);
}

}  // namespace kestrin::posting
