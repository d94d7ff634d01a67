#include "posting/order_texts.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "data/clock.h"
#include "data/numbers.h"

namespace kestrin::posting {

namespace {

std::string TwoDigits(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string TimeOfDay(const ChinaDateTime& t) {
    return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

// The number a script engine makes of a text: blanks around it ignored, an
// empty text is 0, anything that is not wholly a decimal number is no number.
std::optional<double> ScriptNumber(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return 0.0;
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string YuanTextOfFen(std::string_view fen) { return NumberToText(LeadingNumber(fen) / 100) + "元"; }

std::string OrderSummaryText(const jinbao::OrderStats& stats) {
    // A source that counts no clicks says so rather than showing a number.
    return "点击数：" + (stats.clicksKnown ? stats.clickNum : std::string(kClicksUnknownText)) + "  支付笔数：" + stats.payOrderNum + "  成团笔数：" + stats.groupSuccessNum +
           "  支付订单的预估佣金收入：" + YuanTextOfFen(stats.payFeeAmount) + "  " + std::string(kGroupFeeLabel) +
           YuanTextOfFen(stats.groupFeeAmount);
}

std::string OrderTimeText(std::string_view value) {
    using std::chrono::system_clock;
    if (value.size() == 10) {
        const std::optional<system_clock::time_point> moment = UnixSecondsMoment(std::floor(LeadingNumber(value)));
        if (!moment) return {};
        const ChinaDateTime t = ChinaDateTimeOf(*moment);
        return std::to_string(t.date.year) + "-" + std::to_string(t.date.month) + "-" + TwoDigits(t.date.day) +
               " " + TimeOfDay(t);
    }
    // A script date holds at most 8.64e15 ms either side of 1970; beyond is no date.
    const std::optional<double> ms = ScriptNumber(value);
    if (!ms || !std::isfinite(*ms) || std::fabs(*ms) > 8.64e15) return {};
    const auto whole = static_cast<std::int64_t>(std::trunc(*ms));
    const ChinaDateTime t = ChinaDateTimeOf(system_clock::time_point(std::chrono::milliseconds(whole)));
    return std::to_string(t.date.year) + "-" + std::to_string(t.date.month) + "-" + std::to_string(t.date.day) +
           " " + TimeOfDay(t);
}

}  // namespace kestrin::posting
