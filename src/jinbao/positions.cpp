#include "jinbao/positions.h"

#include <algorithm>
#include <charconv>

#include "data/numbers.h"
#include "jinbao/reply_fields.h"

namespace kestrin::jinbao {
namespace {

constexpr std::string_view kListPath = "p_id_query_response.p_id_list";

// Takes up to `limit` positions of one reply, in order.
void TakePositions(const JsonDoc& reply, long long limit, PositionRefresh& into) {
    const long long count = std::min<long long>(limit, reply.GetCount(kListPath));
    for (long long i = 0; i < count; ++i) {
        const std::string item = std::string(kListPath) + "[" + std::to_string(i) + "]";
        auto id = SplitPositionId(FieldText(reply, item + ".p_id"));
        if (!id) continue;
        if (into.pidPrefix.empty()) into.pidPrefix = id->prefix;
        into.positions.push_back({reply.GetText(item + ".pid_name"), id->number});
    }
}

}  // namespace

long long PositionPageCount(long long totalCount) {
    if (totalCount <= kPositionsPerPage) return 1;
    return std::min(totalCount / kPositionsPerPage + 1, kMaxPositionPages);
}

std::optional<PositionId> SplitPositionId(std::string_view pid) {
    const std::size_t underscore = pid.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    std::string_view rest = pid.substr(underscore + 1);
    // "8526789_123_x" still names position 123, as splitting at "_" reads it.
    rest = rest.substr(0, rest.find('_'));
    PositionId id;
    id.prefix = std::string(pid.substr(0, underscore));
    const char* end = rest.data() + rest.size();
    auto [at, error] = std::from_chars(rest.data(), end, id.number);
    if (rest.empty() || error != std::errc() || at != end || id.number < 0) return std::nullopt;
    return id;
}

std::string JoinPositionId(std::string_view pidPrefix, std::int64_t number) {
    return std::string(pidPrefix) + "_" + std::to_string(number);
}

PositionRefresh RefreshPromotionPositions(const RouterClient& router, std::string_view accessToken) {
    RouterRequest request;
    request.method = kPidQueryMethod;
    request.timestamp = router.Timestamp(false);
    const RouterReply first = router.Call(accessToken, request);

    PositionRefresh result;
    if (accessToken.empty()) {
        result.outcome = Outcome::Failure(FailureKind::NotConfigured, std::string(kNeedAuthorizationText));
        return result;
    }
    const std::string totalText = FieldText(first.doc, "p_id_query_response.total_count");
    if (totalText.empty() || totalText == "0") {
        result.outcome = first.outcome;
        if (result.outcome) result.outcome.kind = FailureKind::NotConfigured;
        result.outcome.errorText = std::string(kNoPositionsText) + first.body;
        return result;
    }
    const double totalNumber = LeadingNumber(totalText);
    const long long total = totalNumber > 1e12 ? 1000000000000LL
                          : totalNumber < 0    ? 0
                                               : static_cast<long long>(totalNumber);
    const long long pages = PositionPageCount(total);
    if (pages == 1) {
        TakePositions(first.doc, total, result);
        return result;
    }
    for (long long page = 1; page <= pages; ++page) {
        request.page = page;
        const RouterReply reply = router.Call(accessToken, request);
        const int listed = reply.doc.GetCount(kListPath);
        // A page that lists nothing ends the list; a made-up total_count
        // then costs one request, not thousands.
        if (listed == 0) break;
        TakePositions(reply.doc, listed, result);
    }
    return result;
}

}  // namespace kestrin::jinbao
