#pragma once
#include <stop_token>
#include <string>

#include "data/outcome.h"
#include "net/http_engine.h"

namespace kestrin::bot {

// A plain GET of a picture address; the bytes, or why there are none.
class PictureDownloader {
public:
    virtual ~PictureDownloader() = default;
    virtual Result<std::string> Download(const std::string& url, std::stop_token stop) = 0;
};

// Goods pictures through the one HTTP engine.
class EnginePictureDownloader final : public PictureDownloader {
public:
    explicit EnginePictureDownloader(const net::HttpEngine& engine) : engine_(engine) {}
    Result<std::string> Download(const std::string& url, std::stop_token stop) override;

private:
    const net::HttpEngine& engine_;
};

}  // namespace kestrin::bot
