/*
 * Builds the platform-side services around one PlatformState, so a token or link stored through
 * one is seen by the others. TuringService gets no state; the others share its ownership, which
 * keeps it alive until the last of them is gone.
 */
#include "platform_services.h"

#include "jinbao_web_service.h"
#include "oauth_service.h"
#include "open_platform_service.h"
#include "pages_service.h"
#include "short_link_service.h"
#include "turing_service.h"

namespace kestrin::sim {

std::vector<std::shared_ptr<Service>> MakePlatformServices(const SimContext& context) {
    auto state = std::make_shared<PlatformState>(context);
    std::vector<std::shared_ptr<Service>> services;
    services.push_back(std::make_shared<OpenPlatformService>(state));
    services.push_back(std::make_shared<OAuthService>(state));
    services.push_back(std::make_shared<JinbaoWebService>(state));
    services.push_back(std::make_shared<TuringService>());
    services.push_back(std::make_shared<ShortLinkService>(state));
    services.push_back(std::make_shared<PagesService>(state));
    return services;
}

}  // namespace kestrin::sim
