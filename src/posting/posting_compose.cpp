#include "posting/posting_compose.h"

#include <climits>
#include <cmath>

#include "data/numbers.h"
#include "data/random.h"
#include "jinbao/goods_template.h"
#include "jinbao/position_files.h"
#include "state/window_state.h"

namespace kestrin::posting {
namespace {

std::string Column(const std::vector<std::string>& row, std::size_t column) {
    return column < row.size() ? row[column] : std::string();
}

std::string Without(std::string text, std::string_view unit) {
    for (std::size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at)) text.erase(at, unit.size());
    return text;
}

// Fails only when the value lies below the threshold by more than the tolerance.
bool AtLeast(double value, double threshold) { return value - threshold >= -kNumberTolerance; }

}  // namespace

bool IsWaitingStatus(std::string_view status) {
    return status == kStatusWaiting || status.substr(0, kStatusPartly.size()) == kStatusPartly;
}

TickFilters ReadTickFilters(const state::WindowState& w) {
    TickFilters f;
    f.promotionRate = w.filterPromotionRateCheck.Checked();
    f.minPromotionRate = LeadingNumber(w.minPromotionRateEdit.Text());
    f.price = w.filterPriceCheck.Checked();
    f.minPrice = LeadingNumber(w.minPriceAfterCouponEdit.Text());
    f.soldQuantity = w.filterSoldQuantityCheck.Checked();
    f.minSoldQuantity = LeadingNumber(w.minSoldQuantityEdit.Text());
    return f;
}

bool PassesTickFilters(const std::vector<std::string>& row, const TickFilters& f) {
    if (f.promotionRate && !AtLeast(LeadingNumber(Without(Column(row, kRateColumn), "%")), f.minPromotionRate))
        return false;
    if (f.price && !AtLeast(LeadingNumber(Without(Column(row, kPriceColumn), "元")), f.minPrice)) return false;
    if (f.soldQuantity && !AtLeast(LeadingNumber(Column(row, kSalesColumn)), f.minSoldQuantity)) return false;
    return true;
}

bool HasNoCoupon(const std::vector<std::string>& row) { return Without(Column(row, kCouponColumn), "元") == "0"; }

std::string ComposePostingMessage(std::string_view templateText, const std::vector<std::string>& row,
                                  const MessageInputs& inputs) {
    const std::string price = Without(Column(row, kPriceColumn), "元");
    const std::string coupon = Without(Column(row, kCouponColumn), "元");
    const double rate = LeadingNumber(Without(Column(row, kRateColumn), "%"));
    // The red packet's base is the price after the coupon; the rate column is
    // in percent, the rule's rate in thousandths.
    const std::string redPacket =
            jinbao::RedPacketText(LeadingNumber(price), rate * 10, inputs.rebateRatio, inputs.maxRebate);
    return jinbao::FillPlaceholders(templateText, {{"{商品名称}", Column(row, kNameColumn)},
                                                   {"{原价}", NumberToText(LeadingNumber(price) + LeadingNumber(coupon))},
                                                   {"{随机表情}", inputs.emoji},
                                                   {"{券价格}", coupon},
                                                   {"{券后价格}", price},
                                                   {"{红包}", redPacket},
                                                   {"{商品链接}", inputs.link}});
}

std::string RandomEmojiCode(const std::vector<std::string>& words) {
    if (words.empty()) return {};
    const int count = static_cast<int>(std::min<std::size_t>(words.size(), INT_MAX));
    return "[" + words[static_cast<std::size_t>(RandomInRange(1, count) - 1)] + "]";
}

std::optional<std::int64_t> PositionNumberFor(const std::vector<state::ComboItem>& items,
                                              const std::optional<state::ComboItem>& selected,
                                              std::string_view boundName) {
    if (boundName == jinbao::kDefaultPidName) {
        if (!selected) return std::nullopt;
        return selected->value;
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->text == boundName) return it->value;
    return std::nullopt;
}

std::chrono::milliseconds IntervalOf(std::string_view secondsText) {
    const double ms = LeadingNumber(secondsText) * 1000;
    if (!(ms > 0)) return std::chrono::milliseconds(0);
    if (ms >= static_cast<double>(INT_MAX)) return std::chrono::milliseconds(INT_MAX);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}  // namespace kestrin::posting
