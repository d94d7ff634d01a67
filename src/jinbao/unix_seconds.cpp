/*
 * Turns a moment or a typed China date into decimal Unix seconds; text that does not parse gives
 * std::nullopt, not a number.
 */
#include "jinbao/unix_seconds.h"

#include "data/clock.h"

namespace kestrin::jinbao {

std::string UnixSecondsText(std::chrono::system_clock::time_point t) { return std::to_string(UnixSeconds(t)); }

std::optional<std::string> UnixSecondsTextOfDate(std::string_view typedDate) {
    const auto date = ParseChinaDate(typedDate);
    if (!date) return std::nullopt;
    return std::to_string(ChinaDateToUnixSeconds(*date));
}

}  // namespace kestrin::jinbao
