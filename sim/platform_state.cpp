#include "platform_state.h"

#include <utility>

#include "platform_text.h"

namespace kestrin::sim {
namespace {

// Seconds, so an authorization code lives ten minutes.
constexpr std::int64_t kCodeLifetime = 10 * 60;
// DefaultOrders uses positions 1 to 3, so a smaller count would leave default orders whose pid is
// not in the list.
constexpr int kDefaultPositionCount = 3;
// The only account after ResetJinbao. Configured accounts replace it and are not added to it.
constexpr const char* kDefaultMobile = "13800138000";
constexpr const char* kDefaultPassword = "kestrin123";

// Items are gathered in a local set, so out is unchanged on failure. Duplicates collapse, and an
// empty array is accepted and empties the set.
bool StringArray(const nlohmann::json& value, const char* name, std::set<std::string>& out,
                 std::string* error) {
    if (!value.is_array()) {
        if (error) *error = std::string(name) + " is not an array";
        return false;
    }
    std::set<std::string> items;
    for (const auto& item : value) {
        if (!item.is_string()) {
            if (error) *error = std::string(name) + " holds a value that is not a string";
            return false;
        }
        items.insert(item.get<std::string>());
    }
    out = std::move(items);
    return true;
}

// Tells three cases apart: an absent key keeps the current value, null clears it, and an integer
// from 0 upwards replaces it. Thus a null callsPerMinuteLimit lifts the limit, while 0 refuses
// every call.
bool IntMember(const nlohmann::json& section, const char* name, std::optional<std::int64_t>& out,
               std::string* error) {
    auto it = section.find(name);
    if (it == section.end()) return true;
    if (it->is_null()) {
        out.reset();
        return true;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
        if (error) *error = std::string(name) + " is not a whole number";
        return false;
    }
    out = it->get<std::int64_t>();
    return true;
}

// A positive whole number member; error names it otherwise.
bool PositiveMember(const nlohmann::json& section, const char* name, std::int64_t& out, std::string* error) {
    // IntMember leaves value empty both for an absent key and for null, so contains is needed to
    // tell them apart: absent keeps out, null and 0 are refused here. Negative numbers already
    // fail in IntMember.
    std::optional<std::int64_t> value;
    if (!IntMember(section, name, value, error)) return false;
    if (section.contains(name) && (!value || *value <= 0)) {
        if (error) *error = std::string(name) + " is not a positive whole number";
        return false;
    }
    if (value) out = *value;
    return true;
}

bool ReadSwitches(const nlohmann::json& section, OpenPlatformSwitches& switches, std::string* error) {
    if (auto it = section.find("refuseGoodsId"); it != section.end()) {
        if (!it->is_boolean()) {
            if (error) *error = "refuseGoodsId is not true or false";
            return false;
        }
        switches.refuseGoodsId = it->get<bool>();
    }
    if (auto it = section.find("unregisteredPids");
            it != section.end() && !StringArray(*it, "unregisteredPids", switches.unregisteredPids, error)) {
        return false;
    }
    for (const auto& [name, flag] : {std::pair{"goodsIdInReplies", &switches.goodsIdInReplies},
                                     std::pair{"keywordGoodsId", &switches.keywordGoodsId}}) {
        auto it = section.find(name);
        if (it == section.end()) continue;
        if (!it->is_boolean()) {
            if (error) *error = std::string(name) + " is not true or false";
            return false;
        }
        *flag = it->get<bool>();
    }
    if (auto it = section.find("unauthorizedMethods");
            it != section.end() && !StringArray(*it, "unauthorizedMethods", switches.unauthorizedMethods, error)) {
        return false;
    }
    if (auto it = section.find("riskCodes"); it != section.end()) {
        if (!it->is_object()) {
            if (error) *error = "riskCodes is not an object of method names and codes";
            return false;
        }
        std::map<std::string, int> codes;
        for (const auto& [method, code] : it->items()) {
            if (!code.is_number_integer() || code.get<std::int64_t>() <= 0) {
                if (error) *error = "riskCodes." + method + " is not a positive whole number";
                return false;
            }
            codes[method] = code.get<int>();
        }
        switches.riskCodes = std::move(codes);
    }
    if (section.contains("callsPerMinuteLimit") &&
            !IntMember(section, "callsPerMinuteLimit", switches.callsPerMinuteLimit, error)) {
        return false;
    }
    return PositiveMember(section, "orderWindowSeconds", switches.orderWindowSeconds, error) &&
           PositiveMember(section, "orderPageSizeMax", switches.orderPageSizeMax, error) &&
           PositiveMember(section, "orderRangeWindowSeconds", switches.orderRangeWindowSeconds, error) &&
           PositiveMember(section, "orderRangePageSizeMax", switches.orderRangePageSizeMax, error) &&
           PositiveMember(section, "accessTokenLifetimeSeconds", switches.accessTokenLifetimeSeconds, error) &&
           PositiveMember(section, "refreshTokenLifetimeSeconds", switches.refreshTokenLifetimeSeconds, error);
}

}  // namespace

// context_ must be set first because the resets read the clock through it. The resets fill the
// state, so a new object is ready for use.
PlatformState::PlatformState(const SimContext& context) : context_(context) {
    ResetOpenPlatform();
    ResetJinbao();
    ResetGrants();
}

// Issued codes, tokens, sessions, goods and accounts are left alone here; ResetGrants and
// ResetJinbao handle those.
void PlatformState::ResetOpenPlatform() {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    // The prefix comes first because the positions and orders below are built from it and have to
    // agree on it.
    pidPrefix_ = kDefaultPidPrefix;
    positions_ = GeneratePositions(pidPrefix_, kDefaultPositionCount, now);
    reportedTotal_.reset();
    orders_ = DefaultOrders(now, pidPrefix_);
    fixedTokens_.clear();
    expiredTokens_.clear();
    forcedErrors_.clear();
    switches_ = OpenPlatformSwitches();
    recentCalls_.clear();
    ownerName_ = "Kestrin测试推手";
}

// Keys that are absent keep their present value; a list that is given replaces the old one. The
// lock is held from the first check to the last assignment, so readers see either the old settings
// or the new ones, never a mixture.
bool PlatformState::ConfigureOpenPlatform(const nlohmann::json& section, std::string* error) {
    if (!section.is_object()) {
        if (error) *error = "openPlatform is not an object";
        return false;
    }
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    // Validate everything before changing anything, so a bad request changes nothing.
    std::string prefix = pidPrefix_;
    if (auto it = section.find("pidPrefix"); it != section.end()) {
        if (!it->is_string() || it->get<std::string>().empty()) {
            if (error) *error = "pidPrefix is not a text";
            return false;
        }
        prefix = it->get<std::string>();
    }
    // generated starts empty because the count is an instruction for this call alone, while
    // reported starts from the stored value so that an absent key preserves it.
    std::optional<std::int64_t> generated;
    std::optional<std::int64_t> reported = reportedTotal_;
    if (!IntMember(section, "positionTotal", generated, error) ||
            !IntMember(section, "positionTotalCount", reported, error)) {
        return false;
    }
    // The bound also keeps the later cast to int exact.
    if (generated && *generated > 100000) {
        if (error) *error = "positionTotal is too large";
        return false;
    }
    std::optional<nlohmann::ordered_json> rawPositions;
    if (auto it = section.find("positions"); it != section.end()) {
        if (!it->is_array()) {
            if (error) *error = "positions is not an array";
            return false;
        }
        // The text round trip converts to the ordered type the member uses. Entries are not
        // checked, so a test can serve malformed positions; IsKnownPid has to allow for that.
        rawPositions = nlohmann::ordered_json::parse(it->dump());
    }
    std::optional<std::vector<SimOrder>> orders;
    if (auto it = section.find("orders"); it != section.end()) {
        if (!it->is_array()) {
            if (error) *error = "orders is not an array";
            return false;
        }
        // Engaging the optional first lets an empty array mean no orders at all, whereas an absent
        // key keeps the present ones.
        orders.emplace();
        for (const auto& entry : *it) {
            auto order = OrderFromJson(entry, now, error);
            if (!order) return false;
            orders->push_back(std::move(*order));
        }
    }
    std::set<std::string> fixed = fixedTokens_, expired = expiredTokens_;
    if (auto it = section.find("accessTokens");
            it != section.end() && !StringArray(*it, "accessTokens", fixed, error)) {
        return false;
    }
    if (auto it = section.find("expiredTokens");
            it != section.end() && !StringArray(*it, "expiredTokens", expired, error)) {
        return false;
    }
    std::optional<std::vector<ForcedError>> forced;
    if (auto it = section.find("forcedErrors"); it != section.end()) {
        if (!it->is_array()) {
            if (error) *error = "forcedErrors is not an array";
            return false;
        }
        forced.emplace();
        for (const auto& entry : *it) {
            // The contains tests must precede the lookups, since operator[] on a const object
            // requires the key to exist.
            if (!entry.is_object() || !entry.contains("code") || !entry["code"].is_number_integer() ||
                    (entry.contains("type") && !entry["type"].is_string()) ||
                    (entry.contains("subMsg") && !entry["subMsg"].is_string())) {
                if (error) *error = "a forced error needs an integer code (type and subMsg are texts)";
                return false;
            }
            // An absent type becomes the empty string, which TakeForcedError matches with every
            // method.
            forced->push_back({entry.value("type", std::string()), entry["code"].get<int>(),
                               entry.value("subMsg", std::string())});
        }
    }
    OpenPlatformSwitches switches = switches_;
    if (!ReadSwitches(section, switches, error)) return false;
    std::string owner = ownerName_;
    if (auto it = section.find("ownerName"); it != section.end()) {
        if (!it->is_string()) {
            if (error) *error = "ownerName is not a text";
            return false;
        }
        owner = it->get<std::string>();
    }

    // From here on nothing is refused. The new prefix must be stored before GeneratePositions uses
    // it.
    pidPrefix_ = prefix;
    // An explicit list beats a count, and a count beats a mere change of prefix, which rebuilds as
    // many entries as there were: three positions become three under the new prefix. Orders keep
    // their old pids unless the same section replaces them.
    if (rawPositions) {
        positions_ = std::move(*rawPositions);
    } else if (generated) {
        positions_ = GeneratePositions(pidPrefix_, static_cast<int>(*generated), now);
    } else if (section.contains("pidPrefix")) {
        positions_ = GeneratePositions(pidPrefix_, static_cast<int>(positions_.size()), now);
    }
    reportedTotal_ = reported;
    if (orders) orders_ = std::move(*orders);
    fixedTokens_ = std::move(fixed);
    expiredTokens_ = std::move(expired);
    if (forced) forcedErrors_ = std::move(*forced);
    // recentCalls_ is kept, so calls from the last minute count against a newly set limit.
    switches_ = std::move(switches);
    ownerName_ = std::move(owner);
    return true;
}

// Sessions are not closed here; they belong to ResetGrants.
void PlatformState::ResetJinbao() {
    std::lock_guard lock(mutex_);
    goods_ = DefaultGoods();
    accounts_ = {{kDefaultMobile, kDefaultPassword}};
    clickCount_.reset();
}

// Works like ConfigureOpenPlatform: checks first, changes last, all under one lock.
bool PlatformState::ConfigureJinbao(const nlohmann::json& section, std::string* error) {
    if (!section.is_object()) {
        if (error) *error = "jinbao is not an object";
        return false;
    }
    std::lock_guard lock(mutex_);
    std::optional<std::vector<SimGoods>> goods;
    if (auto it = section.find("goods"); it != section.end()) {
        if (!it->is_array()) {
            if (error) *error = "goods is not an array";
            return false;
        }
        goods.emplace();
        for (const auto& entry : *it) {
            auto g = GoodsFromJson(entry, error);
            if (!g) return false;
            goods->push_back(std::move(*g));
        }
    }
    auto logout = section.find("logoutAll");
    if (logout != section.end() && !logout->is_boolean()) {
        if (error) *error = "logoutAll is not true or false";
        return false;
    }
    // For extraGoods null means the same as absence. For clickNum it removes the stored count,
    // while absence keeps it.
    std::optional<std::int64_t> extra;
    std::optional<std::int64_t> clicks = clickCount_;
    if (!IntMember(section, "extraGoods", extra, error) ||
            !IntMember(section, "clickNum", clicks, error)) {
        return false;
    }
    if (extra && *extra > 10000) {
        if (error) *error = "extraGoods is too large";
        return false;
    }
    std::optional<std::map<std::string, std::string>> accounts;
    if (auto it = section.find("accounts"); it != section.end()) {
        if (!it->is_array()) {
            if (error) *error = "accounts is not an array";
            return false;
        }
        // An empty array leaves no account, so every login is then UnknownAccount. If a mobile
        // appears twice, the last password counts.
        accounts.emplace();
        for (const auto& entry : *it) {
            if (!entry.is_object() || !entry.contains("mobile") || !entry.contains("password") ||
                    !entry["mobile"].is_string() || !entry["password"].is_string()) {
                if (error) *error = "an account needs the texts mobile and password";
                return false;
            }
            (*accounts)[entry["mobile"].get<std::string>()] = entry["password"].get<std::string>();
        }
    }

    if (goods) goods_ = std::move(*goods);
    // Must follow the replacement above, so that a section with both keys ends up with its own
    // goods followed by the generated ones.
    if (extra) {
        for (auto& g : GeneratedGoods(static_cast<int>(*extra))) goods_.push_back(std::move(g));
    }
    if (accounts) accounts_ = std::move(*accounts);
    clickCount_ = clicks;
    // Replacing the accounts does not end open sessions; only logoutAll set to true does so here.
    if (logout != section.end() && logout->get<bool>()) sessions_.clear();
    return true;
}

// Tokens listed in the configuration are kept separately and stay in force until
// ResetOpenPlatform.
void PlatformState::ResetGrants() {
    std::lock_guard lock(mutex_);
    codes_.clear();
    byAccess_.clear();
    refreshToAccess_.clear();
    sessions_.clear();
    // Short links stay: one already posted into a chat keeps redirecting after a reset.
}

// Entries and count are taken under one lock. The reported total may differ from the list on
// purpose: with positionTotalCount at 250 and three entries, totalCount is 250.
PlatformState::Positions PlatformState::PositionList() const {
    std::lock_guard lock(mutex_);
    Positions result;
    result.entries = positions_;
    result.totalCount = reportedTotal_ ? *reportedTotal_
                                       : static_cast<std::int64_t>(positions_.size());
    return result;
}

bool PlatformState::IsKnownPid(const std::string& pid) const {
    std::lock_guard lock(mutex_);
    // Each entry is checked for shape because configured positions may be malformed. A pid without
    // an underscore is unknown even if the list contains it.
    for (const auto& entry : positions_) {
        if (entry.is_object()) {
            auto it = entry.find("p_id");
            if (it != entry.end() && it->is_string() && it->get<std::string>() == pid &&
                    pid.find('_') != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

std::string PlatformState::PidPrefix() const {
    std::lock_guard lock(mutex_);
    return pidPrefix_;
}

OpenPlatformSwitches PlatformState::Switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

// A pid counts as registered unless it is listed as unregistered, so this is also true for pids
// that do not exist; IsKnownPid answers that question.
bool PlatformState::IsRegistered(const std::string& pid) const {
    std::lock_guard lock(mutex_);
    return switches_.unregisteredPids.count(pid) == 0;
}

// Does nothing for a pid that is not listed. A later configuration can list it again.
void PlatformState::Register(const std::string& pid) {
    std::lock_guard lock(mutex_);
    switches_.unregisteredPids.erase(pid);
}

// Counts over a sliding 60 seconds. With a limit of 2 and calls at 100 and 130, one at 159 is
// refused and one at 160 passes, because the entry from 100 has just dropped out. Refused calls
// are not recorded and so do not prolong the block; calls are recorded even without a limit.
bool PlatformState::CountCall() {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    std::erase_if(recentCalls_, [now](std::int64_t at) { return at <= now - 60; });
    if (switches_.callsPerMinuteLimit &&
            static_cast<std::int64_t>(recentCalls_.size()) >= *switches_.callsPerMinuteLimit) {
        return false;
    }
    recentCalls_.push_back(now);
    return true;
}

std::string PlatformState::GoodsSignOf(std::int64_t goodsId) {
    return GoodsSignOfId(goodsId);
}

// Signs are not stored, so the search computes the sign of each goods in turn until one matches.
// The cost grows with the goods list, and the lock is held meanwhile.
std::optional<SimGoods> PlatformState::FindGoodsBySign(const std::string& goodsSign) const {
    std::lock_guard lock(mutex_);
    for (const auto& g : goods_) {
        if (GoodsSignOf(g.goodsId) == goodsSign) return g;
    }
    return std::nullopt;
}

std::vector<SimOrder> PlatformState::Orders() const {
    std::lock_guard lock(mutex_);
    return orders_;
}

std::vector<SimGoods> PlatformState::Goods() const {
    std::lock_guard lock(mutex_);
    return goods_;
}

// Returns the first match in list order, or nullopt if the id is not present.
std::optional<SimGoods> PlatformState::FindGoods(std::int64_t goodsId) const {
    std::lock_guard lock(mutex_);
    for (const auto& g : goods_) {
        if (g.goodsId == goodsId) return g;
    }
    return std::nullopt;
}

// Empty means that no count was configured, which differs from a configured 0.
std::optional<std::int64_t> PlatformState::ClickCount() const {
    std::lock_guard lock(mutex_);
    return clickCount_;
}

std::string PlatformState::OwnerName() const {
    std::lock_guard lock(mutex_);
    return ownerName_;
}

std::string PlatformState::IssueAuthCode() {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    std::string code = RandomHex(32);
    // Stores the first second at which the code no longer works: issued at 1000, it is valid up to
    // 1599 and expired at 1600.
    codes_[code] = Code{now + kCodeLifetime, false};
    return code;
}

// Looks without consuming, so a Valid answer is no promise: another call may redeem the code
// before RedeemCode runs. Used is tested before expiry, so an old redeemed code still reports
// Used.
CodeState PlatformState::CheckCode(const std::string& code) const {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return CodeState::Unknown;
    if (it->second.used) return CodeState::Used;
    if (now >= it->second.expiry) return CodeState::Expired;
    return CodeState::Valid;
}

// Takes no lock itself; the caller must hold mutex_. Expiry times are computed now, so changing
// the lifetimes later affects new grants only.
TokenGrant PlatformState::IssueTokensLocked() {
    const std::int64_t now = context_.NowSeconds();
    TokenGrant grant;
    grant.accessToken = RandomHex(32);
    grant.refreshToken = RandomHex(32);
    grant.accessExpiry = now + switches_.accessTokenLifetimeSeconds;
    grant.refreshExpiry = now + switches_.refreshTokenLifetimeSeconds;
    byAccess_[grant.accessToken] = grant;
    // The refresh token leads to the access token and that to the grant, so both maps must be
    // changed together.
    refreshToAccess_[grant.refreshToken] = grant.accessToken;
    return grant;
}

// Test and mark happen under the same lock, so two simultaneous calls cannot both get tokens. The
// entry stays in the map to let CheckCode tell Used from Unknown.
std::optional<TokenGrant> PlatformState::RedeemCode(const std::string& code) {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end() || it->second.used || now >= it->second.expiry) return std::nullopt;
    it->second.used = true;
    return IssueTokensLocked();
}

std::optional<TokenGrant> PlatformState::Refresh(const std::string& refreshToken) {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    auto it = refreshToAccess_.find(refreshToken);
    if (it == refreshToAccess_.end()) return std::nullopt;
    auto grant = byAccess_.find(it->second);
    // Only the refresh expiry counts, so a pair can be renewed after its access token has run out.
    // The old access token then becomes Unknown, not Expired.
    if (grant == byAccess_.end() || now >= grant->second.refreshExpiry) return std::nullopt;
    // Renewal replaces both tokens; the old pair stops working.
    byAccess_.erase(grant);
    refreshToAccess_.erase(it);
    return IssueTokensLocked();
}

// The configured lists come before issued tokens, so listing a live token as expired makes it
// fail. A token on both lists is Valid. Grants past their expiry remain stored, which is why they
// report Expired.
TokenState PlatformState::CheckAccessToken(const std::string& token) const {
    const std::int64_t now = context_.NowSeconds();
    std::lock_guard lock(mutex_);
    if (fixedTokens_.count(token)) return TokenState::Valid;
    if (expiredTokens_.count(token)) return TokenState::Expired;
    auto it = byAccess_.find(token);
    if (it == byAccess_.end()) return TokenState::Unknown;
    return now < it->second.accessExpiry ? TokenState::Valid : TokenState::Expired;
}

// A known key is overwritten. PagesService looks links up with the letter and slash included, such
// as p/ab12, so keys need that form to redirect.
void PlatformState::RememberLink(const std::string& code, const std::string& url) {
    std::lock_guard lock(mutex_);
    links_[code] = url;
}

std::optional<std::string> PlatformState::FindLink(const std::string& code) const {
    std::lock_guard lock(mutex_);
    auto it = links_.find(code);
    if (it == links_.end()) return std::nullopt;
    return it->second;
}

// Each entry serves one call: the first in configured order that fits is removed and returned. Two
// equal entries therefore make two calls fail.
std::optional<PlatformState::ForcedError> PlatformState::TakeForcedError(const std::string& type) {
    std::lock_guard lock(mutex_);
    for (auto it = forcedErrors_.begin(); it != forcedErrors_.end(); ++it) {
        if (it->type.empty() || it->type == type) {
            // Copied before the erase, which invalidates the iterator.
            ForcedError taken = *it;
            forcedErrors_.erase(it);
            return taken;
        }
    }
    return std::nullopt;
}

LoginResult PlatformState::CheckLogin(const std::string& mobile,
                                      const std::string& password) const {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(mobile);
    if (it == accounts_.end()) return LoginResult::UnknownAccount;
    return it->second == password ? LoginResult::Ok : LoginResult::WrongPassword;
}

// Appends to secrets, which must be an array or null for push_back to work. Used and expired codes
// are listed too, as they stay in the map; tokens set by configuration are not.
void PlatformState::ListIssued(nlohmann::json& secrets) const {
    auto add = [&secrets](const char* service, const char* kind, const std::string& value) {
        secrets.push_back({{"service", service}, {"kind", kind}, {"value", value}});
    };
    std::lock_guard lock(mutex_);
    for (const auto& [code, unused] : codes_) add("oauth", "code", code);
    for (const auto& [access, grant] : byAccess_) {
        add("oauth", "access_token", grant.accessToken);
        add("oauth", "refresh_token", grant.refreshToken);
    }
    for (const std::string& session : sessions_) add("jinbao", "session cookie", session);
}

// Takes no credentials; checking them with CheckLogin is a separate step. A session has no expiry
// and lasts until logoutAll or ResetGrants.
std::string PlatformState::OpenSession() {
    std::lock_guard lock(mutex_);
    std::string session = RandomAlnum(40);
    sessions_.insert(session);
    return session;
}

bool PlatformState::HasSession(const std::string& session) const {
    std::lock_guard lock(mutex_);
    return sessions_.count(session) > 0;
}

}  // namespace kestrin::sim
