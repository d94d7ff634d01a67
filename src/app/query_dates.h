#pragma once
#include <string>

#include "data/clock.h"

namespace kestrin::app {

// The statistics page starts on yesterday..today, as China dates "2018-12-01".
struct QueryDates {
    std::string start;
    std::string end;
};
QueryDates DefaultQueryDates(const Clock& clock);

}  // namespace kestrin::app
