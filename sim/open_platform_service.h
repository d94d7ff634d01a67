#pragma once
// The open-platform router (gw-api host, /api/router): checks the common
// parameters, the timestamp window, the MD5 sign and the access token as the
// real gateway does, then answers the ddk methods from the shared state, as
// today's platform does unless a switch says otherwise (docs/sim-platform.md).
// Also serves the registration page that registration links lead to.
#include <map>
#include <memory>
#include <string>

#include "platform_state.h"
#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

// The gateway's sign over already decoded parameters (the "sign" key is skipped).
std::string RouterSign(const std::string& secret, const std::map<std::string, std::string>& params);

class OpenPlatformService : public Service {
public:
    explicit OpenPlatformService(std::shared_ptr<PlatformState> state);
    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    void Configure(const nlohmann::json& config) override;  // key "openPlatform"

    // The reply to one router call (exposed for the service's own helpers).
    OrderedJson Answer(const std::map<std::string, std::string>& params) const;

private:
    OrderedJson PositionQuery(const std::map<std::string, std::string>& params) const;
    OrderedJson PromotionUrl(const std::map<std::string, std::string>& params) const;
    OrderedJson CmsUrl(const std::map<std::string, std::string>& params) const;
    OrderedJson OrderDetail(const std::map<std::string, std::string>& params) const;
    OrderedJson OrderIncrement(const std::map<std::string, std::string>& params) const;
    OrderedJson GoodsSearch(const std::map<std::string, std::string>& params) const;
    OrderedJson GoodsRecommend(const std::map<std::string, std::string>& params) const;
    OrderedJson GoodsDetail(const std::map<std::string, std::string>& params) const;
    OrderedJson OrderRange(const std::map<std::string, std::string>& params) const;
    OrderedJson WeAppQrCode(const std::map<std::string, std::string>& params) const;
    OrderedJson AuthorityQuery(const std::map<std::string, std::string>& params) const;
    OrderedJson RegistrationUrl(const std::map<std::string, std::string>& params) const;
    // The page a registration link leads to: visiting it registers the position.
    Response RegistrationPage(const Request& request) const;

    std::shared_ptr<PlatformState> state_;
};

// {"error_response":{...}} with the gateway's message for the code.
OrderedJson RouterError(int code, const std::string& subMsg, bool withSubCode = true);
std::string RequestId();
// 60001 for a position that is not registered (备案).
OrderedJson NotRegisteredError(const std::string& pid);
// An order as the router lists it.
OrderedJson RouterOrderJson(const SimOrder& order, const SimContext& context);

}  // namespace kestrin::sim
