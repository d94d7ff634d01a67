#include "bot/agent_amount.h"

#include <cctype>

namespace kestrin::bot {
namespace {

__extension__ typedef __int128 Int128;  // exact products of amounts and scaled percentages

// Significant and fraction digits kept of a percentage; with amounts below
// 10^17 fen every product stays within Int128.
constexpr int kMaxDigits = 18;

struct Decimal {
    Int128 digits = 0;  // the value times 10^scale
    int scale = 0;
};

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

Decimal LeadingDecimal(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    Decimal value;
    int used = 0;
    bool fraction = false;
    for (const char c : text) {
        if (c == '.' && !fraction) {
            fraction = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Digits beyond these are cut: no percentage is typed that long.
        if (used == kMaxDigits || value.scale == kMaxDigits) break;
        if (used > 0 || c != '0') ++used;
        value.digits = value.digits * 10 + (c - '0');
        if (fraction) ++value.scale;
    }
    if (negative) value.digits = -value.digits;
    return value;
}

Int128 Pow10(int n) {
    Int128 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

std::string ToText(Int128 value) {
    if (value == 0) return "0";
    std::string out;
    const bool negative = value < 0;
    if (negative) value = -value;
    while (value > 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return negative ? "-" + out : out;
}

}  // namespace

std::int64_t LeadingWholeNumber(std::string_view text) {
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        if (value >= 100000000000000) break;  // beyond any commission; keeps a sum of many within range
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::string AgentAmountText(std::int64_t totalFen, std::string_view percentText) {
    const Decimal percent = LeadingDecimal(percentText);
    // yuan = fen / 100 × percent / 100, so fen of the result = fen × percent / 100.
    const Int128 numerator = static_cast<Int128>(totalFen) * percent.digits;
    const Int128 denominator = Pow10(percent.scale + 2);
    Int128 cents = numerator / denominator;
    const Int128 rest = numerator % denominator;
    if ((rest < 0 ? -rest : rest) * 2 >= denominator) cents += numerator < 0 ? -1 : 1;

    const bool negative = cents < 0;
    const Int128 magnitude = negative ? -cents : cents;
    std::string text = ToText(magnitude / 100);
    const int fen = static_cast<int>(magnitude % 100);
    if (fen != 0) {
        text += '.';
        text += static_cast<char>('0' + fen / 10);
        if (fen % 10 != 0) text += static_cast<char>('0' + fen % 10);
    }
    return negative ? "-" + text : text;
}

}  // namespace kestrin::bot
