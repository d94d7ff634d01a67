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

namespace {

std::optional<std::size_t> Count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Outcome SiteOutcome(const std::string& body, const JsonDoc& doc) {
    if (doc.TypeOf("") != kJsonObject)
        return Outcome::Failure(FailureKind::BadReply, body.empty() ? "empty reply" : "reply is not JSON");
    std::string code = FieldText(doc, "errorCode");
    if (code == kJinbaoOk) return Outcome::Success();
    std::string message = doc.GetText("errorMsg");
    std::string text = "errorCode " + (code.empty() ? std::string("missing") : code) +
                       (message.empty() ? "" : ": " + message);
    return Outcome::Answered(FailureKind::Refused, std::move(text), std::move(code), std::move(message));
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
    reply.outcome = SiteOutcome(reply.body, reply.doc);
    return reply;
}

GoodsListResult ReadGoodsList(const JinbaoReply& reply, std::string_view listPath, MoneyUnit unit) {
    return {ReadGoodsItems(reply.doc, listPath, unit), reply.outcome};
}

SiteOrderList ReadSiteOrders(const JinbaoReply& reply) {
    SiteOrderList list{{}, reply.outcome, FieldText(reply.doc, "result.total")};
    const int count = reply.doc.TypeOf("result.list") == kJsonArray ? reply.doc.GetCount("result.list") : 0;
    for (int i = 0; i < count; ++i) {
        const std::string at = "result.list[" + std::to_string(i) + "].";
        list.orders.push_back({reply.doc.GetText(at + "orderStatusDesc"), FieldText(reply.doc, at + "promotionAmount")});
    }
    return list;
}

OrderStats ReadOrderStats(const JinbaoReply& reply) {
    const JsonDoc& doc = reply.doc;
    return {FieldText(doc, "result.clickNum"),
            FieldText(doc, "result.payOrderNum"),
            FieldText(doc, "result.groupSuccessNum"),
            FieldText(doc, "result.payFeeAmount"),
            FieldText(doc, "result.groupFeeAmount"),
            reply.outcome};
}

PromotionImage ReadPromotionImage(const JinbaoReply& reply) {
    // The address is the result itself; an object there is no address.
    std::string address = reply.doc.TypeOf("result") == kJsonString ? reply.doc.GetText("result") : std::string();
    if (address.empty() && reply.outcome)
        return {std::move(address), Outcome::Failure(FailureKind::BadReply, "no picture address in the reply")};
    return {std::move(address), reply.outcome};
}

std::string LoginMessage(const Outcome& login) {
    return login ? std::string(kLoginSucceededText) : login.serviceMessage;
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
        if (!one.outcome) {
            one.orders.clear();
            return one;
        }
        const std::size_t listed = one.orders.size();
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

Outcome PasswordLogin(const JinbaoWebClient& site, std::string_view mobile, std::string_view password) {
    return site.Post(kLoginPath, LoginBody(mobile, password)).outcome;
}

}  // namespace kestrin::jinbao
