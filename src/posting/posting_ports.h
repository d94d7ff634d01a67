#pragma once
#include <chrono>
#include <stop_token>
#include <string>

#include "data/outcome.h"
#include "jinbao/promotion.h"

namespace kestrin::posting {

// The user's promotion link of a goods for one position, and the promotion
// picture (a QR code of it) that the Jinbao site draws.
class LinkSource {
public:
    virtual ~LinkSource() = default;
    // A failure when the platform gave no link, after the one retry. A goods
    // with its goods_sign (a row of the platform's own lists) is asked for by
    // that sign; one with an id alone is resolved first.
    virtual Result<std::string> PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods,
                                              bool wechatLink, std::stop_token stop) = 0;
    // The picture's address; a failure when the site gave none.
    virtual Result<std::string> PromotionImageUrl(const std::string& positionId, const std::string& goodsId,
                                                  std::stop_token stop) = 0;
};

// A plain GET of a picture: its bytes, or why there are none.
class Downloader {
public:
    virtual ~Downloader() = default;
    virtual Result<std::string> Download(const std::string& url, std::stop_token stop) = 0;
};

// The pauses between groups and between goods, and the time they are
// measured in, so tests run the schedule without waiting.
class PostingPause {
public:
    virtual ~PostingPause() = default;
    virtual std::chrono::steady_clock::time_point Now() const = 0;
    // false when stop was requested before the time was up.
    virtual bool Wait(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// Real time: the wait ends early only when stop is requested.
class SteadyPause final : public PostingPause {
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
    bool Wait(std::chrono::milliseconds duration, std::stop_token stop) override;
};

}  // namespace kestrin::posting
