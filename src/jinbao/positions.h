#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jinbao/router_call.h"

namespace kestrin::jinbao {

// One promotion position: its name (pid_name) and its number, the piece of
// its id after "_". The full id is the account's pidPrefix, "_" and the number.
struct PromotionPosition {
    std::string name;
    std::int64_t number = 0;
    friend bool operator==(const PromotionPosition&, const PromotionPosition&) = default;
};

// What a refresh of the position list found: the positions in reply order
// (the items of pidCombo and groupPidCombo), the account's pidPrefix ("" when
// no position was listed: keep the old one) and, when there was nothing to
// list, why, its errorText the message to show: kNeedAuthorizationText
// (NotConfigured), or kNoPositionsText and the reply (the reply's own
// failure, else NotConfigured for an account without positions).
struct PositionRefresh {
    std::vector<PromotionPosition> positions;
    std::string pidPrefix;
    Outcome outcome;
};

inline constexpr std::string_view kNeedAuthorizationText = "请先获取授权";
inline constexpr std::string_view kNoPositionsText = "无推广位\r\n——————————————\r\n错误返回:";
// Positions the platform gives per page when paging.
inline constexpr long long kPositionsPerPage = 100;
// A total_count beyond this many pages is not believed.
inline constexpr long long kMaxPositionPages = 1000;

// The number of pages to ask for: 1 up to 100 positions, otherwise the whole
// hundreds plus one (150 → 2, 200 → 3); capped at kMaxPositionPages.
long long PositionPageCount(long long totalCount);

// "prefix_number" → {prefix, number}; std::nullopt when there is no "_" or
// the piece after it is not a whole number.
struct PositionId {
    std::string prefix;
    std::int64_t number = 0;
};
std::optional<PositionId> SplitPositionId(std::string_view pid);

// pidPrefix, "_" and the number.
std::string JoinPositionId(std::string_view pidPrefix, std::int64_t number);

// Lists the user's promotion positions (pdd.ddk.oauth.goods.pid.query): one
// call without a page, then, for more than 100 positions, one call per page,
// all with the first call's timestamp. Paging stops early at a page that
// lists nothing. Positions without "_" in their id are skipped, and a list
// shorter than total_count gives what it holds.
PositionRefresh RefreshPromotionPositions(const RouterClient& router, std::string_view accessToken);

}  // namespace kestrin::jinbao
