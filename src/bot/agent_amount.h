#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin::bot {

// The whole number a text starts with (blanks skipped, sign allowed); 0 when
// it starts with none. Fractions are cut off.
std::int64_t LeadingWholeNumber(std::string_view text);

// totalFen × the percentage in percentText (its leading decimal number, 0
// when it has none), in yuan, rounded to the fen with halves away from zero
// on the exact decimal value, written without trailing zeros ("3.2", "0.58").
std::string AgentAmountText(std::int64_t totalFen, std::string_view percentText);

}  // namespace kestrin::bot
