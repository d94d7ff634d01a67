#pragma once
#include <stop_token>
#include <string>

#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::services {

// A plain GET of a picture address (goods pictures, promotion pictures): the
// bytes, or why there are none. The features ask it; tests hand them a fake.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual Result<std::string> Download(const std::string& url, std::stop_token stop) = 0;
};

// Downloads through the one HTTP engine: a 4xx is Refused, anything else
// that brought no bytes Transport, a stopped one Stopped.
class EngineDownloader final : public Downloader {
public:
    explicit EngineDownloader(const net::HttpEngine& engine) : engine_(engine) {}
    Result<std::string> Download(const std::string& url, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
};

}  // namespace kestrin::services
