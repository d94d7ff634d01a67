#pragma once
// OAuth for the open platform: the authorization page on the Jinbao host
// (/open.html), the token endpoint (open-api host, /oauth/token) and the
// control request POST /_sim/auth-code that hands a test a fresh code.
#include <memory>

#include "platform_state.h"
#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

class OAuthService : public Service {
public:
    explicit OAuthService(std::shared_ptr<PlatformState> state);
    bool Handle(const Request& request, const ResponderPtr& responder) override;
    // The shared state's grants and web sessions, listed once for all platform services.
    void ListIssued(nlohmann::json& secrets) override { state_->ListIssued(secrets); }

private:
    Response AuthorizePage(const Request& request);
    OrderedJson TokenReply(const Request& request);

    std::shared_ptr<PlatformState> state_;
};

// HTML text with &, <, > and quotes escaped.
std::string HtmlEscape(std::string_view text);

}  // namespace kestrin::sim
