#include "services/link_resolver.h"

#include "net/page_request_ex.h"

namespace kestrin::services {

std::string LinkResolver::PositionIdOf(const std::string& url, std::stop_token stop) const {
    return net::CheckPromotionLink(engine_, url, stop).pid;
}

}  // namespace kestrin::services
