#pragma once
// The short-link API (short host, plain HTTP): /short_url/shorten.json checks
// the source key and shortens url_long; GET /<code> redirects to the long link.
#include <memory>

#include "platform_state.h"
#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

class ShortLinkService : public Service {
public:
    explicit ShortLinkService(std::shared_ptr<PlatformState> state);
    bool Handle(const Request& request, const ResponderPtr& responder) override;

private:
    Response Shorten(const Request& request);
    std::shared_ptr<PlatformState> state_;
};

}  // namespace kestrin::sim
