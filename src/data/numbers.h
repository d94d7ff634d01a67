#pragma once
#include <string>
#include <string_view>

namespace kestrin {

// Tolerance of every fractional comparison.
inline constexpr double kNumberTolerance = 0.0000001;

// At most 13 significant digits, no trailing zeros (the "%.13g" form, but
// independent of the locale): 0.1+0.2 gives "0.3", 1e20 gives "1e+20",
// 1543651200123 gives "1543651200123". Negative zero gives "0"; infinities
// and NaN give "inf", "-inf" and "nan".
std::string NumberToText(double value);

// The leading decimal number of text (blanks before it skipped; sign,
// fraction and exponent allowed); 0 when the text does not start with one.
double LeadingNumber(std::string_view text);

// |a - b| < kNumberTolerance
bool NearlyEqual(double a, double b);

}  // namespace kestrin
