#pragma once
#include <stop_token>
#include <string>

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::services {

// The link check: asks a promotion link without following its redirect and
// reads the promotion position id (the "pid" query value) from where it points.
class LinkResolver {
public:
    explicit LinkResolver(const net::HttpEngine& engine) : engine_(engine) {}
    // "" when the link points nowhere or names no pid.
    std::string PositionIdOf(const std::string& url, std::stop_token stop) const;

private:
    const net::HttpEngine& engine_;
};

}  // namespace kestrin::services
