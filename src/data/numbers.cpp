#include "data/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrin {

std::string NumberToText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == 0) return "0";  // also folds -0, which reads as a wrong sign in a price
    char buffer[64];
    // to_chars ignores the locale, unlike printf (the GUI may set LC_NUMERIC).
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::general, 13);
    return std::string(buffer, result.ptr);
}

double LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                               text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only a decimal number counts: no "inf", "nan" or hexadecimal forms.
    const bool digitFirst = i < text.size() && text[i] >= '0' && text[i] <= '9';
    const bool pointFirst = i + 1 < text.size() && text[i] == '.' && text[i + 1] >= '0' &&
                            text[i + 1] <= '9';
    if (!digitFirst && !pointFirst) return 0;
    double value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond a double: tell overflow from underflow by the exponent's
        // sign, or, without exponent, by whether the integer part is zero.
        const std::string_view digits(text.data() + i, static_cast<std::size_t>(result.ptr - (text.data() + i)));
        const std::size_t e = digits.find_first_of("eE");
        bool tiny;
        if (e != std::string_view::npos) {
            tiny = e + 1 < digits.size() && digits[e + 1] == '-';
        } else {
            const std::string_view whole = digits.substr(0, digits.find('.'));
            tiny = whole.find_first_not_of('0') == std::string_view::npos;
        }
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        return 0;
    }
    return negative ? -value : value;
}

bool NearlyEqual(double a, double b) { return std::fabs(a - b) < kNumberTolerance; }

}  // namespace kestrin
