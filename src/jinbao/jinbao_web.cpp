#include "jinbao/jinbao_web.h"

#include <charconv>
#include <optional>

#include "jinbao/reply_fields.h"
#include "net/page_request.h"

namespace kestrin::jinbao {

std::string GoodsListBody(std::int64_t pageNumber, std::int64_t categoryId, std::string_view keyword,
                          bool keywordAlways) {
    std::string body = "{\"pageSize\":60,\"pageNumber\":" + std::to_string(pageNumber) + ",\"withCoupon\":0";
    if (categoryId != 0) body += ",\"categoryId\":" + std::to_string(categoryId);
    if (keywordAlways || !keyword.empty()) body += ",\"keyword\":" + JsonQuote(keyword);
    body += ",\"sortType\":0}";
    return body;
}

std::string HotListBody() { return "{}"; }

std::string SiteOrderListBody(std::string_view startTime, std::string_view endTime, std::string_view pid,
                              std::int64_t pageNumber) {
    return "{\"startTime\":" + JsonQuote(startTime) + ",\"endTime\":" + JsonQuote(endTime) +
           ",\"pid\":" + JsonQuote(pid) + ",\"pageSize\":\"100\",\"pageNumber\":" + std::to_string(pageNumber) + "}";
}

std::string OrderStatsBody(std::string_view startTime, std::string_view endTime) {
    return "{\"startTime\":" + JsonQuote(startTime) + ",\"endTime\":" + JsonQuote(endTime) + "}";
}

std::string PromotionImageBody(std::string_view pid, std::string_view goodsId) {
    return "{\"pid\":" + JsonQuote(pid) + ",\"goodsId\":" + JsonQuote(goodsId) + ",\"multiGroup\":\"false\"}";
}

std::string LoginBody(std::string_view mobile, std::string_view password) {
    return "{\"mobile\": " + JsonQuote(mobile) + ", \"password\": " + JsonQuote(password) + "}";
}

std::string JinbaoReply::ErrorCode() const { return FieldText(doc, "errorCode"); }
std::string JinbaoReply::ErrorMsg() const { return doc.GetText("errorMsg"); }

namespace {

std::optional<std::size_t> Count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Outcome SiteOutcome(const JinbaoReply& reply) {
    if (reply.doc.TypeOf("") != kJsonObject)
        return Outcome::Failure(FailureKind::BadReply, reply.body.empty() ? "empty reply" : "reply is not JSON");
    if (reply.Ok()) return Outcome::Success();
    const std::string code = reply.ErrorCode();
    return Outcome::Failure(FailureKind::Refused, "errorCode " + (code.empty() ? std::string("missing") : code) +
                                                          (reply.ErrorMsg().empty() ? "" : ": " + reply.ErrorMsg()));
}

}  // namespace

JinbaoWebClient::JinbaoWebClient(const net::HttpEngine& engine, std::string host, std::stop_token stop)
    : engine_(&engine), host_(std::move(host)), stop_(std::move(stop)) {}

JinbaoReply JinbaoWebClient::Post(std::string_view path, std::string_view body) const {
    net::PageRequestOptions options;
    options.method = 1;
    options.postText = std::string(body);
    options.extraHeaders = "Content-Type: application/json; charset=UTF-8\r\nHost: " + host_;
    net::PageResult result = net::PageRequest(*engine_, "https://" + host_ + std::string(path), options, stop_);
    JinbaoReply reply = ParseJinbaoReply(std::move(result.body));
    if (result.failure != net::HttpFailure::None)
        reply.outcome = Outcome::Failure(FailureKind::Transport,
                                         result.errorText.empty() ? "request failed" : result.errorText);
    return reply;
}

JinbaoReply ParseJinbaoReply(std::string body) {
    JinbaoReply reply;
    reply.body = std::move(body);
    reply.doc.Parse(reply.body);
    reply.outcome = SiteOutcome(reply);
    return reply;
}

GoodsListResult ReadGoodsList(const JinbaoReply& reply, std::string_view listPath, MoneyUnit unit) {
    return {reply.ErrorCode(), reply.ErrorMsg(), ReadGoodsItems(reply.doc, listPath, unit), reply.outcome};
}

SiteOrderList ReadSiteOrders(const JinbaoReply& reply) {
    SiteOrderList list{reply.ErrorCode(), reply.ErrorMsg(), {}, reply.outcome, FieldText(reply.doc, "result.total")};
    const int count = reply.doc.TypeOf("result.list") == kJsonArray ? reply.doc.GetCount("result.list") : 0;
    for (int i = 0; i < count; ++i) {
        const std::string at = "result.list[" + std::to_string(i) + "].";
        list.orders.push_back({reply.doc.GetText(at + "orderStatusDesc"), FieldText(reply.doc, at + "promotionAmount")});
    }
    return list;
}

OrderStats ReadOrderStats(const JinbaoReply& reply) {
    const JsonDoc& doc = reply.doc;
    return {reply.ErrorCode(),
            reply.ErrorMsg(),
            FieldText(doc, "result.clickNum"),
            FieldText(doc, "result.payOrderNum"),
            FieldText(doc, "result.groupSuccessNum"),
            FieldText(doc, "result.payFeeAmount"),
            FieldText(doc, "result.groupFeeAmount"),
            reply.outcome};
}

PromotionImage ReadPromotionImage(const JinbaoReply& reply) {
    // The address is the result itself; an object there is no address.
    std::string address = reply.doc.TypeOf("result") == kJsonString ? reply.doc.GetText("result") : std::string();
    return {std::move(address), reply.ErrorCode(), reply.ErrorMsg(), reply.outcome};
}

LoginOutcome ReadLoginOutcome(const JinbaoReply& reply) {
    if (reply.Ok()) return {true, std::string(kLoginSucceededText)};
    return {false, reply.ErrorMsg()};
}

GoodsListResult QueryGoodsList(const JinbaoWebClient& site, const GoodsQuery& query) {
    return ReadGoodsList(
        site.Post(kGoodsListPath, GoodsListBody(query.pageNumber, query.categoryId, query.keyword, query.keywordAlways)),
        "result.goodsList", MoneyUnit::Thousandth);
}

GoodsListResult QueryHotList(const JinbaoWebClient& site) {
    return ReadGoodsList(site.Post(kHotListPath, HotListBody()), "result.list", MoneyUnit::Fen);
}

SiteOrderList QuerySiteOrders(const JinbaoWebClient& site, std::string_view startTime, std::string_view endTime,
                              std::string_view pid, std::size_t maxOrders) {
    SiteOrderList all;
    for (std::int64_t page = 1;; ++page) {
        SiteOrderList one = ReadSiteOrders(site.Post(kSiteOrderListPath, SiteOrderListBody(startTime, endTime, pid, page)));
        if (one.errorCode != kJinbaoOk) {
            one.orders.clear();
            return one;
        }
        const std::size_t listed = one.orders.size();
        all.errorCode = std::move(one.errorCode);
        all.errorMsg = std::move(one.errorMsg);
        all.outcome = one.outcome;
        all.total = std::move(one.total);
        for (SiteOrder& order : one.orders) {
            if (all.orders.size() >= maxOrders) {
                all.bounded = true;
                break;
            }
            all.orders.push_back(std::move(order));
        }
        const std::optional<std::size_t> total = Count(all.total);
        if (all.bounded || listed < kSiteOrderPageSize || (total && all.orders.size() >= *total) ||
            site.Stop().stop_requested())
            return all;
    }
}

OrderStats QueryOrderStats(const JinbaoWebClient& site, std::string_view startTime, std::string_view endTime) {
    return ReadOrderStats(site.Post(kOrderStatsPath, OrderStatsBody(startTime, endTime)));
}

PromotionImage CreatePromotionImage(const JinbaoWebClient& site, std::string_view pid, std::string_view goodsId) {
    return ReadPromotionImage(site.Post(kPromotionImagePath, PromotionImageBody(pid, goodsId)));
}

LoginOutcome PasswordLogin(const JinbaoWebClient& site, std::string_view mobile, std::string_view password) {
    return ReadLoginOutcome(site.Post(kLoginPath, LoginBody(mobile, password)));
}

}  // namespace kestrin::jinbao
