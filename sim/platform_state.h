#pragma once
// State shared by the simulated platform services: the merchant data (positions,
// goods, orders), authorization codes, tokens and Jinbao web sessions. Every
// member locks: services answer on several io threads.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_data.h"
#include "sim_context.h"

namespace kestrin::sim {

struct TokenGrant {
    std::string accessToken, refreshToken;
    std::int64_t accessExpiry = 0, refreshExpiry = 0;  // Unix seconds
};

enum class CodeState { Valid, Unknown, Used, Expired };
enum class TokenState { Valid, Unknown, Expired };
enum class LoginResult { Ok, UnknownAccount, WrongPassword };

// Today's platform behaviours, each switchable through the "openPlatform"
// object of /_sim/config under the names given.
struct OpenPlatformSwitches {
    bool refuseGoodsId = true;                          // refuseGoodsId: goods_id_list is refused
    std::set<std::string> unregisteredPids;             // unregisteredPids: positions not registered (备案)
    std::int64_t orderWindowSeconds = 24 * 3600;        // orderWindowSeconds: longest increment range
    std::int64_t orderPageSizeMax = 100;                // orderPageSizeMax: largest page_size
    std::optional<std::int64_t> callsPerMinuteLimit;    // callsPerMinuteLimit: none = no limit
    std::int64_t accessTokenLifetimeSeconds = 24 * 3600;        // accessTokenLifetimeSeconds
    std::int64_t refreshTokenLifetimeSeconds = 30 * 24 * 3600;  // refreshTokenLifetimeSeconds
    bool goodsIdInReplies = false;                      // goodsIdInReplies: goods lists carry goods_id too
    bool keywordGoodsId = true;                         // keywordGoodsId: a search keyword may name a goods id
    std::int64_t orderRangeWindowSeconds = 24 * 3600;   // orderRangeWindowSeconds: longest range.get span
    std::int64_t orderRangePageSizeMax = 300;           // orderRangePageSizeMax: largest range.get page_size
    std::map<std::string, int> riskCodes;               // riskCodes: method ("" any) → the risk code every call gets
    std::set<std::string> unauthorizedMethods;          // unauthorizedMethods: answered 20031 (not granted)
};

class PlatformState {
public:
    explicit PlatformState(const SimContext& context);
    const SimContext& Context() const { return context_; }

    // Section "openPlatform" of the control configuration: positions, orders, tokens.
    void ResetOpenPlatform();
    bool ConfigureOpenPlatform(const nlohmann::json& section, std::string* error);
    // Section "jinbao": goods, accounts, statistics.
    void ResetJinbao();
    bool ConfigureJinbao(const nlohmann::json& section, std::string* error);
    // Codes, tokens and sessions (reset with everything else).
    void ResetGrants();

    struct Positions {
        nlohmann::ordered_json entries;  // as served, malformed entries included
        std::int64_t totalCount = 0;
    };
    Positions PositionList() const;
    bool IsKnownPid(const std::string& pid) const;
    std::string PidPrefix() const;

    OpenPlatformSwitches Switches() const;
    bool IsRegistered(const std::string& pid) const;
    void Register(const std::string& pid);
    // Counts one router call; false when it is over callsPerMinuteLimit in the last minute.
    bool CountCall();
    // The goods_sign the platform gives a goods, and the goods a sign names.
    static std::string GoodsSignOf(std::int64_t goodsId);
    std::optional<SimGoods> FindGoodsBySign(const std::string& goodsSign) const;

    std::vector<SimOrder> Orders() const;
    std::vector<SimGoods> Goods() const;
    std::optional<SimGoods> FindGoods(std::int64_t goodsId) const;
    std::optional<std::int64_t> ClickCount() const;  // configured click count, if any
    std::string OwnerName() const;

    std::string IssueAuthCode();
    CodeState CheckCode(const std::string& code) const;
    std::optional<TokenGrant> RedeemCode(const std::string& code);
    std::optional<TokenGrant> Refresh(const std::string& refreshToken);
    TokenState CheckAccessToken(const std::string& token) const;

    // A configured one-off error for the next call of a router method ("" = any method).
    struct ForcedError {
        std::string type;
        int code = 0;
        std::string subMsg;
    };
    std::optional<ForcedError> TakeForcedError(const std::string& type);

    // Short links of the simulated sites: code → the address it redirects to.
    void RememberLink(const std::string& code, const std::string& url);
    std::optional<std::string> FindLink(const std::string& code) const;

    LoginResult CheckLogin(const std::string& mobile, const std::string& password) const;
    std::string OpenSession();
    bool HasSession(const std::string& session) const;
    // Every code, token and web session issued (see Service::ListIssued).
    void ListIssued(nlohmann::json& secrets) const;

private:
    TokenGrant IssueTokensLocked();

    const SimContext& context_;
    mutable std::mutex mutex_;
    // open platform
    std::string pidPrefix_;
    nlohmann::ordered_json positions_;
    std::optional<std::int64_t> reportedTotal_;
    std::vector<SimOrder> orders_;
    std::set<std::string> fixedTokens_, expiredTokens_;
    std::vector<ForcedError> forcedErrors_;
    OpenPlatformSwitches switches_;
    std::vector<std::int64_t> recentCalls_;  // Unix seconds of the calls of the last minute
    // jinbao
    std::vector<SimGoods> goods_;
    std::map<std::string, std::string> accounts_;
    std::optional<std::int64_t> clickCount_;
    std::string ownerName_;
    // grants
    struct Code {
        std::int64_t expiry = 0;
        bool used = false;
    };
    std::map<std::string, Code> codes_;
    std::map<std::string, TokenGrant> byAccess_;
    std::map<std::string, std::string> refreshToAccess_;
    std::set<std::string> sessions_;
    std::map<std::string, std::string> links_;
};

}  // namespace kestrin::sim
