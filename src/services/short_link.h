#pragma once
#include <stop_token>
#include <string>

#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
}
namespace kestrin::platform {
class Config;
}

namespace kestrin::services {

// The short-link service: ShortUrlApiUrl and its application key ShortUrlSourceKey.
struct ShortLinkSettings {
    std::string apiUrl;
    std::string sourceKey;

    static ShortLinkSettings From(const platform::Config& config);
};

// What the features ask of a short-link service; tests hand them a fake.
class ShortLinker {
public:
    virtual ~ShortLinker() = default;
    // false when no service is configured.
    virtual bool Configured() const = 0;
    // The short link of longUrl: Transport when no reply came, BadReply for a
    // reply without urls[0].url_short.
    virtual Result<std::string> Shorten(const std::string& longUrl, std::stop_token stop) const = 0;
};

// The address of one shortening: apiUrl?source=KEY&url_long=URL, both values percent-encoded.
std::string ShortLinkAddress(const ShortLinkSettings& settings, const std::string& longUrl);
// The short link of a reply body.
Result<std::string> ReadShortLink(const std::string& body);

// The service over HTTP (SimplePageRequest, GET).
class ShortLinkClient final : public ShortLinker {
public:
    ShortLinkClient(const net::HttpEngine& engine, ShortLinkSettings settings)
        : engine_(&engine), settings_(std::move(settings)) {}

    bool Configured() const override { return !settings_.apiUrl.empty(); }
    Result<std::string> Shorten(const std::string& longUrl, std::stop_token stop) const override;

private:
    const net::HttpEngine* engine_;
    ShortLinkSettings settings_;
};

}  // namespace kestrin::services
