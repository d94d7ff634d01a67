#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::jinbao {

// Unix seconds of a moment as decimal text (10 digits for any moment from
// 2001-09-09 on).
std::string UnixSecondsText(std::chrono::system_clock::time_point t);

// Unix seconds of 00:00:00 of a typed date ("2018-12-1", "2018-12-01"),
// read as a China date (UTC+8) whatever the machine's zone; std::nullopt
// when the text is not a date.
std::optional<std::string> UnixSecondsTextOfDate(std::string_view typedDate);

}  // namespace kestrin::jinbao
