#include "open_platform_service.h"

#include "oauth_service.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>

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
    {"pdd.ddk.oauth.goods.search", 10},
    {"pdd.ddk.oauth.member.authority.query", 10},
    {"pdd.ddk.oauth.rp.prom.url.generate", 10},
    {"pdd.ddk.oauth.goods.recommend.get", 10},
    {"pdd.ddk.oauth.goods.detail", 10},
    {"pdd.ddk.oauth.order.list.range.get", 10},
    {"pdd.ddk.oauth.weapp.qrcode.url.gen", 10},
};

constexpr const char* kRegistrationPath = "/duo_authority.html";

const char* ErrorMessage(int code) {
    switch (code) {
    case 10000: return "参数错误";
    case 10001: return "公共参数错误";
    case 10016: return "client_id不存在";
    case 10017: return "type不正确";
    case 10019: return "access_token已过期";
    case 20004: return "签名验证失败";
    case 20031: return "用户没有授权访问此接口";
    case 20032: return "access_token或client_id错误";
    case 20034: return "接口处于下线状态";
    case 50000: return "系统内部错误";
    case 52101: return "当前接口您已被限流，请求过于频繁";
    case 52102: return "当前接口暂时不可用，请稍后重试";
    case 52103: return "服务暂时不可用，请稍后重试";
    case 70031: return "调用过于频繁，请调整调用频率";
    case 60001: return "推广位未备案";
    // The risk-control refusals; the wording is the simulator's own.
    case 70034: return "请求触发风控，请稍后再试";
    case 70035: return "账号存在风险，接口暂不可用";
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
    o["goods_sign"] = GoodsSignOfId(order.goodsId);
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
    // Created half a minute before it was paid; a pay time at the very edge of
    // the range (the tests' clock-defying orders) keeps its own value.
    constexpr std::int64_t kCreatedBeforePaid = 30;
    o["order_create_time"] = order.orderPayTime >= std::numeric_limits<std::int64_t>::min() + kCreatedBeforePaid
                                     ? order.orderPayTime - kCreatedBeforePaid
                                     : order.orderPayTime;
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
    if (request.HostName() == SimContext::kMobileHost && request.Path() == kRegistrationPath) {
        responder->Send(RegistrationPage(request));
        return true;
    }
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
    if (method == nullptr) return RouterError(10017, "type不存在: " + type);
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
    const OpenPlatformSwitches today = state_->Switches();
    if (today.unauthorizedMethods.count(type)) return RouterError(20031, "应用未获得接口" + type + "的权限");
    if (!state_->CountCall()) return RouterError(52101, "调用次数超过每分钟限制");
    if (auto forced = state_->TakeForcedError(type)) return RouterError(forced->code, forced->subMsg);
    for (const std::string& key : {type, std::string()}) {
        if (auto risk = today.riskCodes.find(key); risk != today.riskCodes.end()) return RouterError(risk->second, "");
    }
    using Handler = OrderedJson (OpenPlatformService::*)(const Params&) const;
    static const std::pair<std::string_view, Handler> handlers[] = {
        {kMethods[0].name, &OpenPlatformService::PositionQuery},
        {kMethods[1].name, &OpenPlatformService::PromotionUrl},
        {kMethods[2].name, &OpenPlatformService::CmsUrl},
        {kMethods[3].name, &OpenPlatformService::OrderDetail},
        {kMethods[4].name, &OpenPlatformService::OrderIncrement},
        {kMethods[5].name, &OpenPlatformService::GoodsSearch},
        {kMethods[6].name, &OpenPlatformService::AuthorityQuery},
        {kMethods[7].name, &OpenPlatformService::RegistrationUrl},
        {kMethods[8].name, &OpenPlatformService::GoodsRecommend},
        {kMethods[9].name, &OpenPlatformService::GoodsDetail},
        {kMethods[10].name, &OpenPlatformService::OrderRange},
        {kMethods[11].name, &OpenPlatformService::WeAppQrCode},
    };
    for (const auto& [name, handler] : handlers) {
        if (type == name) return (this->*handler)(params);
    }
    return RouterError(10017, "type不存在: " + type);
}

OrderedJson NotRegisteredError(const std::string& pid) {
    return RouterError(60001, "推广位" + pid + "未备案，请先通过备案链接完成备案");
}

OrderedJson OpenPlatformService::AuthorityQuery(const Params& params) const {
    const std::string pid = Get(params, "pid");
    if (pid.empty()) return RouterError(10000, "pid不能为空");
    if (!state_->IsKnownPid(pid)) return RouterError(10000, "推广位不存在: " + pid);
    OrderedJson inner;
    inner["bind"] = state_->IsRegistered(pid) ? 1 : 0;
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["authority_query_response"] = std::move(inner);
    return reply;
}

OrderedJson OpenPlatformService::RegistrationUrl(const Params& params) const {
    const SimContext& context = state_->Context();
    if (Get(params, "channel_type") != "10") return RouterError(10000, "只支持channel_type=10（绑定备案）");
    const nlohmann::json pids = nlohmann::json::parse(Get(params, "p_id_list"), nullptr, false);
    if (pids.is_discarded() || !pids.is_array() || pids.size() != 1 || !pids[0].is_string()) {
        return RouterError(10000, "p_id_list格式错误，应为JSON字符串数组");
    }
    const std::string pid = pids[0].get<std::string>();
    if (!state_->IsKnownPid(pid)) return RouterError(10000, "推广位不存在: " + pid);
    const std::string mobile = context.HttpsBase(SimContext::kMobileHost);
    const std::string code = StableCode("authority/" + pid, 8);
    const std::string longUrl = mobile + kRegistrationPath + "?pid=" + pid;
    state_->RememberLink("r/" + code, longUrl);
    OrderedJson entry;
    entry["mobile_short_url"] = mobile + "/r/" + code;
    entry["mobile_url"] = longUrl;
    entry["short_url"] = mobile + "/r/" + code;
    entry["url"] = longUrl;
    OrderedJson inner;
    inner["url_list"] = OrderedJson::array({std::move(entry)});
    inner["request_id"] = RequestId();
    OrderedJson reply;
    reply["rp_promotion_url_generate_response"] = std::move(inner);
    return reply;
}

Response OpenPlatformService::RegistrationPage(const Request& request) const {
    const std::string pid = PercentDecode(request.QueryValue("pid"), true);
    const auto page = [](const std::string& body) {
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>备案</title></head><body>" + body +
               "</body></html>";
    };
    if (!state_->IsKnownPid(pid)) return HtmlReply(page("<p>推广位不存在。</p>"), 404);
    state_->Register(pid);
    return HtmlReply(page("<p>推广位 " + HtmlEscape(pid) + " 已完成备案。</p>"));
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
    if (!state_->IsRegistered(pid)) return NotRegisteredError(pid);
    const OpenPlatformSwitches today = state_->Switches();
    std::vector<std::int64_t> goodsIds;
    if (auto signs = params.find("goods_sign_list"); signs != params.end()) {
        const nlohmann::json list = nlohmann::json::parse(signs->second, nullptr, false);
        if (list.is_discarded() || !list.is_array() || list.empty()) {
            return RouterError(10000, "goods_sign_list格式错误，应为JSON字符串数组");
        }
        for (const auto& sign : list) {
            if (!sign.is_string()) return RouterError(10000, "goods_sign_list格式错误，应为JSON字符串数组");
            const auto goods = state_->FindGoodsBySign(sign.get<std::string>());
            if (!goods) return RouterError(10000, "商品不存在: " + sign.get<std::string>());
            goodsIds.push_back(goods->goodsId);
        }
    } else {
        auto listIt = params.find("goods_id_list");
        if (listIt == params.end()) return RouterError(10000, "goods_sign_list不能为空");
        if (today.refuseGoodsId) return RouterError(10000, "goodsId已下线,请使用goodsSign来替代");
        const nlohmann::json ids = nlohmann::json::parse(listIt->second, nullptr, false);
        if (ids.is_discarded() || !ids.is_array() || ids.empty()) {
            return RouterError(10000, "goods_id_list格式错误，应为JSON数组");
        }
        for (const auto& id : ids) {
            if (!id.is_number_integer()) return RouterError(10000, "goods_id_list格式错误，应为JSON数组");
            const std::int64_t goodsId = id.get<std::int64_t>();
            if (!state_->FindGoods(goodsId)) return RouterError(10000, "商品不存在: " + std::to_string(goodsId));
            goodsIds.push_back(goodsId);
        }
    }
    const bool weApp = Get(params, "generate_we_app") == "true";
    OrderedJson urls = OrderedJson::array();
    for (const std::int64_t goodsId : goodsIds) {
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
        if (weApp) {
            OrderedJson info;
            info["app_id"] = "wx32540bd863b27570";
            info["page_path"] = "package_a/welfare_coupon/welfare_coupon?goods_id=" + std::to_string(goodsId) +
                                "&pid=" + pid + "&cpsSign=CC_" + code;
            info["source_display_name"] = "拼多多";
            info["title"] = "拼多多";
            entry["we_app_info"] = std::move(info);
        }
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
        if (!state_->IsRegistered(pid)) return NotRegisteredError(pid);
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
    const OpenPlatformSwitches today = state_->Switches();
    if (endTime - startTime > today.orderWindowSeconds) {
        return RouterError(10000, "查询时间范围不能超过" + std::to_string(today.orderWindowSeconds) + "秒");
    }
    std::int64_t page = 1, pageSize = std::min(kPageSize, today.orderPageSizeMax);
    if (auto it = params.find("page_size"); it != params.end()) {
        auto value = NumberIn(it->second, 1, today.orderPageSizeMax);
        if (!value) return RouterError(10000, "page_size必须在1到" + std::to_string(today.orderPageSizeMax) + "之间");
    }
    if (auto error = ReadPaging(params, page, pageSize)) return *error;
    pageSize = std::min(pageSize, today.orderPageSizeMax);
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
