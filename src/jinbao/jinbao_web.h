#pragma once
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_doc.h"
#include "data/outcome.h"
#include "jinbao/goods_item.h"

namespace kestrin::net {
class HttpEngine;
}

namespace kestrin::jinbao {

// errorCode of a successful Jinbao web reply.
inline constexpr std::string_view kJinbaoOk = "1000000";

// Request bodies, exactly as the site takes them; every value inserted is
// JSON-escaped, so no text can change a body's shape.
// {"pageSize":60,"pageNumber":N,"withCoupon":0[,"categoryId":C][,"keyword":"K"],"sortType":0}
// keyword is left out when empty, unless keywordAlways.
std::string GoodsListBody(std::int64_t pageNumber, std::int64_t categoryId, std::string_view keyword,
                          bool keywordAlways = false);
std::string HotListBody();  // {}
// {"startTime":"…","endTime":"…","pid":"…","pageSize":"100","pageNumber":N}
std::string SiteOrderListBody(std::string_view startTime, std::string_view endTime, std::string_view pid,
                              std::int64_t pageNumber = 1);
std::string OrderStatsBody(std::string_view startTime, std::string_view endTime);
std::string PromotionImageBody(std::string_view pid, std::string_view goodsId);
// The one body with blanks: {"mobile": "…", "password": "…"}
std::string LoginBody(std::string_view mobile, std::string_view password);

struct JinbaoReply {
    std::string body;
    JsonDoc doc;
    // What the call amounts to: Transport when no reply came, BadReply for a
    // reply that is not a JSON object, Refused with the site's errorCode and
    // errorMsg ("errorCode 40001: …", both also as the service's own code and
    // message), or success.
    Outcome outcome;
    bool Ok() const { return outcome.Ok(); }
};

// A reply body, its parse (null when not JSON) and what it amounts to.
JinbaoReply ParseJinbaoReply(std::string body);

// The Jinbao web interface at JinbaoWebHost (which may carry ":PORT"). Calls
// go without a cookie text of their own, so the engine's persistent cookie
// store carries the site's login cookie between calls and runs.

class JinbaoWebClient {
public:
    JinbaoWebClient(const net::HttpEngine& engine, std::string host, std::stop_token stop = {});
    // POST "https://HOST" + path with the body as JSON.
    JinbaoReply Post(std::string_view path, std::string_view body) const;
    const std::string& Host() const { return host_; }
    std::stop_token Stop() const { return stop_; }

private:
    const net::HttpEngine* engine_;
    std::string host_;
    std::stop_token stop_;
};

inline constexpr std::string_view kGoodsListPath = "/network/api/common/goodsList";
inline constexpr std::string_view kHotListPath = "/network/api/common/queryTopGoodsList";
inline constexpr std::string_view kSiteOrderListPath = "/network/api/order/list";
inline constexpr std::string_view kOrderStatsPath = "/network/api/order/stat/aggregation";
inline constexpr std::string_view kPromotionImagePath = "/network/api/promotion/createPromotionImage";
inline constexpr std::string_view kLoginPath = "/network/api/account/loginPassword";

struct GoodsQuery {
    std::int64_t pageNumber = 1;
    std::int64_t categoryId = 0;  // 0: all categories
    std::string keyword;          // "": none, unless keywordAlways
    bool keywordAlways = false;   // send "keyword" even when it is empty (the bot's searches)
};
struct GoodsListResult {
    std::vector<GoodsItem> goods;
    Outcome outcome;  // JinbaoReply::outcome of the call
};
// Goods list: amounts in thousandths of a yuan.
GoodsListResult QueryGoodsList(const JinbaoWebClient& site, const GoodsQuery& query);
// Hot list: amounts in fen.
GoodsListResult QueryHotList(const JinbaoWebClient& site);

struct SiteOrder {
    std::string orderStatusDesc;
    std::string promotionAmount;  // fen
};
struct SiteOrderList {
    std::vector<SiteOrder> orders;
    Outcome outcome;  // JinbaoReply::outcome of the call
    std::string total;     // result.total of the reply: the orders the range holds ("" when not given)
    bool bounded = false;  // maxOrders was reached; later orders are left out
};

// The site lists a position's orders a page at a time, 100 a page (the page
// size every body asks for).
inline constexpr std::size_t kSiteOrderPageSize = 100;
inline constexpr std::size_t kMaxSiteOrders = 20000;

// The orders of one position id; the dates go as typed. Pages are asked from
// 1 on until a page lists fewer than kSiteOrderPageSize orders, result.total
// are listed, or maxOrders are. A failed page ends the query with its
// outcome and no orders.
SiteOrderList QuerySiteOrders(const JinbaoWebClient& site, std::string_view startTime, std::string_view endTime,
                              std::string_view pid, std::size_t maxOrders = kMaxSiteOrders);

struct OrderStats {
    std::string clickNum;
    std::string payOrderNum;
    std::string groupSuccessNum;
    std::string payFeeAmount;    // fen
    std::string groupFeeAmount;  // fen
    Outcome outcome;             // JinbaoReply::outcome of the call
    // false where the source counts no clicks (the open platform): clickNum
    // is then "" and means nothing.
    bool clicksKnown = true;
};
OrderStats QueryOrderStats(const JinbaoWebClient& site, std::string_view startTime, std::string_view endTime);

struct PromotionImage {
    std::string address;  // result: the picture's address; "" on failure
    Outcome outcome;  // JinbaoReply::outcome of the call; BadReply when it holds no address
};
PromotionImage CreatePromotionImage(const JinbaoWebClient& site, std::string_view pid, std::string_view goodsId);

// The account login; the site's cookie it sets is kept by the engine.
Outcome PasswordLogin(const JinbaoWebClient& site, std::string_view mobile, std::string_view password);
inline constexpr std::string_view kLoginSucceededText = "登陆成功";
// What the window says after a login: "登陆成功", or the site's errorMsg
// as it stands ("" when it gave none).
std::string LoginMessage(const Outcome& login);

// What each call above makes of the site's reply.
GoodsListResult ReadGoodsList(const JinbaoReply& reply, std::string_view listPath, MoneyUnit unit);
SiteOrderList ReadSiteOrders(const JinbaoReply& reply);
OrderStats ReadOrderStats(const JinbaoReply& reply);
PromotionImage ReadPromotionImage(const JinbaoReply& reply);

}  // namespace kestrin::jinbao
