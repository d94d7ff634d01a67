#include "open_platform_service.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace kestrin::sim {
namespace {

using Params = std::map<std::string, std::string>;

constexpr std::int64_t kTimestampWindow = 10 * 60;
constexpr std::int64_t kPageSize = 100;

struct MethodInfo {
    const char* name;
    int timestampDigits;
};

const MethodInfo kMethods[] = {
    {"pdd.ddk.oauth.goods.pid.query", 10},
    {"pdd.ddk.oauth.goods.prom.url.generate", 13},
    {"pdd.ddk.oauth.cms.prom.url.generate", 10},
    {"pdd.ddk.oauth.order.detail.get", 10},
    {"pdd.ddk.oauth.order.list.increment.get", 10},
};

const char* ErrorMessage(int code) {
    switch (code) {
    case 10000: return "参数错误";
    case 10001: return "公共参数错误";
    case 10016: return "client_id不存在";
    case 10019: return "access_token已过期";
    case 20004: return "签名验证失败";
    case 20032: return "access_token或client_id错误";
    case 52101: return "当前接口您已被限流，请求过于频繁";
    case 70031: return "调用过于频繁，请调整调用频率";
    default: return "系统错误";
    }
}

std::string Get(const Params& params, const char* key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

// A whole number in [low, high] written as plain digits.
std::optional<std::int64_t> NumberIn(const std::string& text, std::int64_t low, std::int64_t high) {
    if (!IsDigits(text) || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

std::string RouterSign(const std::string& secret, const std::map<std::string, std::string>& params) {
    std::string text = secret;
    for (const auto& [key, value] : params) {  // std::map: ascending byte order of keys
        if (key == "sign") continue;
        text += key;
        text += value;
    }
    text += secret;
    return Md5UpperHex(text);
}

std::string RequestId() {
    return "17" + RandomDigits(16);
}

OrderedJson RouterError(int code, const std::string& subMsg, bool withSubCode) {
    OrderedJson inner;
    inner["error_code"] = code;
    inner["error_msg"] = ErrorMessage(code);
    if (withSubCode) {
        inner["sub_code"] = std::to_string(code);
    } else {
        inner["sub_code"] = nullptr;
    }
    inner["sub_msg"] = subMsg;
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["error_response"] = std::move(inner);
    return reply;
}

namespace {

// page and page_size of a paged method; the error reply when either is out of range.
std::optional<OrderedJson> ReadPaging(const Params& params, std::int64_t& page, std::int64_t& pageSize) {
    if (auto it = params.find("page"); it != params.end()) {
        auto value = NumberIn(it->second, 1, 100000);
        if (!value) return RouterError(10000, "page必须是正整数");
        page = *value;
    }
    if (auto it = params.find("page_size"); it != params.end()) {
        auto value = NumberIn(it->second, 1, kPageSize);
        if (!value) return RouterError(10000, "page_size必须在1到100之间");
        pageSize = *value;
    }
    return std::nullopt;
}

}  // namespace

OrderedJson RouterOrderJson(const SimOrder& order, const SimContext& context) {
    OrderedJson o;
    o["order_sn"] = order.orderSn;
    o["goods_id"] = order.goodsId;
    o["goods_name"] = order.goodsName;
    o["goods_thumbnail_url"] = context.HttpsBase(SimContext::kImageHost) + "/goods/" +
                               std::to_string(order.goodsId) + ".png";
    o["goods_quantity"] = 1;
    o["goods_price"] = order.orderAmount;
    o["order_amount"] = order.orderAmount;
    o["promotion_rate"] = order.orderAmount == 0 ? 0 : order.promotionAmount * 1000 / order.orderAmount;
    o["promotion_amount"] = order.promotionAmount;
    o["order_status"] = order.orderStatus;
    o["order_status_desc"] = order.orderStatusDesc;
    o["order_create_time"] = order.orderPayTime - 30;
    o["order_pay_time"] = order.orderPayTime;
    o["order_modify_at"] = order.orderModifyAt;
    o["p_id"] = order.pId;
    o["custom_parameters"] = "";
    return o;
}

OpenPlatformService::OpenPlatformService(std::shared_ptr<PlatformState> state)
    : state_(std::move(state)) {}

void OpenPlatformService::Reset() {
    state_->ResetOpenPlatform();
    state_->ResetGrants();
}

void OpenPlatformService::Configure(const nlohmann::json& config) {
    auto it = config.find("openPlatform");
    if (it == config.end()) return;
    std::string error;
    if (!state_->ConfigureOpenPlatform(*it, &error)) {
        throw std::invalid_argument("openPlatform configuration refused: " + error);
    }
}

bool OpenPlatformService::Handle(const Request& request, const ResponderPtr& responder) {
    if (request.HostName() != SimContext::kGatewayHost) return false;
    if (request.Path() != "/api/router") {
        responder->Send(JsonReply(RouterError(10001, "接口地址不存在"), 404));
        return true;
    }
    if (request.method != "POST" && request.method != "GET") {
        responder->Send(JsonReply(RouterError(10001, "不支持的请求方法"), 405));
        return true;
    }
    // Like a servlet container, the gateway merges the query with a form body;
    // the first value of a repeated key counts.
    Params params;
    for (auto& [key, value] : ParseForm(QueryOf(request.target))) params.emplace(key, value);
    const std::string contentType = request.HeaderValue("Content-Type");
    if (request.method == "POST" && !request.body.empty() &&
            contentType.find("application/x-www-form-urlencoded") != std::string::npos) {
        for (auto& [key, value] : ParseForm(request.body)) params.emplace(key, value);
    }
    responder->Send(JsonReply(Answer(params)));
    return true;
}

OrderedJson OpenPlatformService::Answer(const Params& params) const {
    const SimContext& context = state_->Context();
    for (const char* key : {"type", "client_id", "timestamp", "sign", "access_token"}) {
        if (params.find(key) == params.end()) return RouterError(10001, std::string("缺少公共参数: ") + key);
    }
    const std::string type = Get(params, "type");
    const MethodInfo* method = nullptr;
    for (const MethodInfo& m : kMethods) {
        if (type == m.name) method = &m;
    }
    if (method == nullptr) return RouterError(10001, "type不存在: " + type);
    if (auto it = params.find("data_type"); it != params.end() && it->second != "JSON" &&
            it->second != "json") {
        return RouterError(10001, "data_type只支持JSON");
    }
    if (Get(params, "client_id") != SimContext::kClientId) {
        return RouterError(10016, "client_id不存在", false);
    }
    const std::string timestamp = Get(params, "timestamp");
    if (!IsDigits(timestamp) || timestamp.size() != static_cast<std::size_t>(method->timestampDigits)) {
        return RouterError(10001, "timestamp格式错误，应为" + std::to_string(method->timestampDigits) + "位");
    }
    std::int64_t seconds = 0;
    std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
    if (method->timestampDigits == 13) seconds /= 1000;
    if (std::llabs(seconds - context.NowSeconds()) > kTimestampWindow) {
        return RouterError(10001, "timestamp已过期，与服务器时间相差超过10分钟");
    }
    if (Get(params, "sign") != RouterSign(SimContext::kClientSecret, params)) {
        return RouterError(20004, "");
    }
    switch (state_->CheckAccessToken(Get(params, "access_token"))) {
    case TokenState::Unknown: return RouterError(20032, "access_token不存在", false);
    case TokenState::Expired: return RouterError(10019, "access_token已过期，请重新授权", false);
    case TokenState::Valid: break;
    }
    if (auto forced = state_->TakeForcedError(type)) return RouterError(forced->code, forced->subMsg);
    if (type == kMethods[0].name) return PositionQuery(params);
    if (type == kMethods[1].name) return PromotionUrl(params);
    if (type == kMethods[2].name) return CmsUrl(params);
    if (type == kMethods[3].name) return OrderDetail(params);
    return OrderIncrement(params);
}

OrderedJson OpenPlatformService::PositionQuery(const Params& params) const {
    std::int64_t page = 1, pageSize = kPageSize;
    if (auto error = ReadPaging(params, page, pageSize)) return *error;
    const PlatformState::Positions positions = state_->PositionList();
    OrderedJson list = OrderedJson::array();
    const std::int64_t first = (page - 1) * pageSize;
    for (std::int64_t i = first; i < first + pageSize && i < static_cast<std::int64_t>(positions.entries.size()); ++i) {
        list.push_back(positions.entries[static_cast<std::size_t>(i)]);
    }
    OrderedJson inner;
    inner["p_id_list"] = std::move(list);
    inner["total_count"] = positions.totalCount;
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["p_id_query_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::PromotionUrl(const Params& params) const {
    const SimContext& context = state_->Context();
    const std::string pid = Get(params, "p_id");
    if (pid.empty()) return RouterError(10000, "p_id不能为空");
    if (!state_->IsKnownPid(pid)) return RouterError(10000, "推广位不存在: " + pid);
    auto listIt = params.find("goods_id_list");
    if (listIt == params.end()) return RouterError(10000, "goods_id_list不能为空");
    const nlohmann::json ids = nlohmann::json::parse(listIt->second, nullptr, false);
    if (ids.is_discarded() || !ids.is_array() || ids.empty()) {
        return RouterError(10000, "goods_id_list格式错误，应为JSON数组");
    }
    OrderedJson urls = OrderedJson::array();
    for (const auto& id : ids) {
        if (!id.is_number_integer()) return RouterError(10000, "goods_id_list格式错误，应为JSON数组");
        const std::int64_t goodsId = id.get<std::int64_t>();
        if (!state_->FindGoods(goodsId)) return RouterError(10000, "商品不存在: " + std::to_string(goodsId));
        const std::string mobile = context.HttpsBase(SimContext::kMobileHost);
        const std::string code = StableCode(pid + "/" + std::to_string(goodsId), 8);
        const std::string longUrl = mobile + "/goods.html?goods_id=" + std::to_string(goodsId) +
                                    "&pid=" + pid + "&cpsSign=CC_" + code + "&duoduo_type=2";
        const std::string weAppUrl = longUrl + "&launch_wx=1";
        state_->RememberLink("p/" + code, longUrl);
        state_->RememberLink("m/" + code, longUrl);
        state_->RememberLink("w/" + code, weAppUrl);
        OrderedJson entry;
        entry["short_url"] = mobile + "/p/" + code;
        entry["url"] = longUrl;
        entry["mobile_short_url"] = mobile + "/m/" + code;
        entry["mobile_url"] = longUrl;
        entry["we_app_web_view_short_url"] = mobile + "/w/" + code;
        entry["we_app_web_view_url"] = weAppUrl;
        urls.push_back(std::move(entry));
    }
    OrderedJson inner;
    inner["goods_promotion_url_list"] = std::move(urls);
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["goods_promotion_url_generate_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::CmsUrl(const Params& params) const {
    const SimContext& context = state_->Context();
    auto listIt = params.find("p_id_list");
    if (listIt == params.end()) return RouterError(10000, "p_id_list不能为空");
    const nlohmann::json pids = nlohmann::json::parse(listIt->second, nullptr, false);
    if (pids.is_discarded() || !pids.is_array() || pids.empty()) {
        return RouterError(10000, "p_id_list格式错误，应为JSON字符串数组");
    }
    OrderedJson urls = OrderedJson::array();
    for (const auto& item : pids) {
        if (!item.is_string()) return RouterError(10000, "p_id_list格式错误，应为JSON字符串数组");
        const std::string pid = item.get<std::string>();
        if (!state_->IsKnownPid(pid)) return RouterError(10000, "推广位不存在: " + pid);
        const std::string sign = pid + "_" + Md5LowerHex("cms/" + pid).substr(0, 24);
        const std::string mobile = context.HttpsBase(SimContext::kMobileHost);
        const std::string longUrl = mobile + "/duo_cms_mall.html?pid=" + pid + "&cpsSign=" + sign +
                                    "&duoduo_type=2";
        const std::string code = StableCode("cms/" + pid, 8);
        state_->RememberLink("c/" + code, longUrl);
        OrderedJson entry;
        entry["sign"] = sign;
        entry["url"] = longUrl;
        entry["short_url"] = mobile + "/c/" + code;
        entry["mobile_url"] = longUrl;
        entry["mobile_short_url"] = mobile + "/c/" + code;
        urls.push_back(std::move(entry));
    }
    OrderedJson inner;
    inner["total"] = urls.size();
    inner["url_list"] = std::move(urls);
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["cms_promotion_url_generate_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::OrderDetail(const Params& params) const {
    const std::string sn = Get(params, "order_sn");
    if (sn.empty()) return RouterError(10000, "order_sn不能为空");
    for (const SimOrder& order : state_->Orders()) {
        if (order.orderSn == sn) {
            OrderedJson inner = RouterOrderJson(order, state_->Context());
            inner["request_id"] = RequestId();
            OrderedJson reply;
            reply["order_detail_response"] = std::move(inner);
            return reply;
        }
    }
    return RouterError(10000, "订单不存在");
}

OrderedJson OpenPlatformService::OrderIncrement(const Params& params) const {
    const std::string startText = Get(params, "start_update_time");
    const std::string endText = Get(params, "end_update_time");
    auto start = startText.size() == 10 ? NumberIn(startText, 0, 9999999999) : std::nullopt;
    auto end = endText.size() == 10 ? NumberIn(endText, 0, 9999999999) : std::nullopt;
    if (!start || !end) return RouterError(10000, "start_update_time和end_update_time应为10位秒级时间戳");
    // Plain copies: GCC's optimiser otherwise warns that the optionals may be unset.
    const std::int64_t startTime = *start, endTime = *end;
    if (endTime < startTime) return RouterError(10000, "end_update_time不能早于start_update_time");
    std::int64_t page = 1, pageSize = kPageSize;
    if (auto error = ReadPaging(params, page, pageSize)) return *error;
    std::vector<SimOrder> matching;
    for (const SimOrder& order : state_->Orders()) {
        if (order.orderModifyAt >= startTime && order.orderModifyAt <= endTime) matching.push_back(order);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const SimOrder& a, const SimOrder& b) {
        return a.orderModifyAt < b.orderModifyAt;
    });
    OrderedJson list = OrderedJson::array();
    const std::int64_t first = (page - 1) * pageSize;
    for (std::int64_t i = first; i < first + pageSize && i < static_cast<std::int64_t>(matching.size()); ++i) {
        list.push_back(RouterOrderJson(matching[static_cast<std::size_t>(i)], state_->Context()));
    }
    OrderedJson inner;
    inner["order_list"] = std::move(list);
    inner["total_count"] = matching.size();
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["order_list_get_response"] = std::move(inner);
    return reply;
}

}  // namespace kestrin::sim
