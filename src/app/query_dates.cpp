#include "app/query_dates.h"

#include <chrono>

namespace kestrin::app {

QueryDates DefaultQueryDates(const Clock& clock) {
    auto now = clock.Now();
    // China keeps no daylight saving time, so one day back is always the
    // calendar day before.
    return {ChinaDateText(ChinaDateOf(now - std::chrono::hours(24))), ChinaDateText(ChinaDateOf(now))};
}

}  // namespace kestrin::app
