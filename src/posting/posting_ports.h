#pragma once
#include <chrono>
#include <stop_token>
#include <string>

#include "data/outcome.h"
#include "jinbao/promotion.h"
#include "services/downloader.h"

namespace kestrin::posting {

// The goods a promotion picture shows, as its postingGoodsList row has it,
// and the promotion link its QR code carries. Whatever is "" is looked up.
struct PictureGoods {
    std::string goodsId;
    std::string goodsName;
    std::string price;       // after the coupon, "9.9元"
    std::string coupon;      // "3元"
    std::string pictureUrl;  // the goods picture
    std::string link;        // the promotion link
    // The open platform's handle of the goods, when the row has it: no
    // search is needed to reach its detail or its link.
    std::string goodsSign;
    std::string searchId;
};

// A promotion picture: the address to download it from (the Jinbao site
// draws one), or its bytes (drawn here).
struct PromotionPicture {
    std::string url;
    std::string bytes;
};

// The user's promotion link of a goods for one position, and the promotion
// picture with its QR code.
class LinkSource {
public:
    virtual ~LinkSource() = default;
    // A failure when the platform gave no link, after the one retry. A goods
    // with its goods_sign (a row of the platform's own lists) is asked for by
    // that sign; one with an id alone is resolved first.
    virtual Result<std::string> PromotionLink(const std::string& positionId, const jinbao::GoodsRef& goods,
                                              bool wechatLink, std::stop_token stop) = 0;
    // The promotion picture of the goods for the position; a failure when
    // there is neither an address nor a picture.
    virtual Result<PromotionPicture> PromotionImage(const std::string& positionId, const PictureGoods& goods,
                                                    std::stop_token stop) = 0;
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
