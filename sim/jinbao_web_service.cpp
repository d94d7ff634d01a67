/*
 * Answers the Jinbao site's JSON endpoints from the shared PlatformState. Handle tests host, path,
 * method, content type, body and session in that order, and the first failure sends the reply, so
 * the endpoint methods see only a JSON object and, apart from Login, a live session. Failures
 * before the body is parsed carry their own HTTP status; later ones are told apart by errorCode
 * alone. Login opens the session and hands out its cookie, which HasJinbaoSession looks up on
 * later requests. The list and statistics methods filter the state's goods or orders anew on each
 * call.
 */
#include "jinbao_web_service.h"

#include <charconv>
#include <stdexcept>
#include <strings.h>

namespace kestrin::sim {
namespace {

// Seconds, 2,592,000 in all, added to the simulator's clock for the Expires of both login cookies.
constexpr std::int64_t kSessionLifetime = 30LL * 24 * 3600;

// An integer member as a Java backend binds it: a JSON integer or a digit string.
// Missing: fallback (nullopt when required). Present but not a whole number: error.
struct IntField {
    // Three outcomes: ok with a value, ok without one (missing or null), and not ok for a
    // malformed member. Callers must test ok first, since a malformed member also leaves value
    // empty.
    bool ok = true;
    std::optional<std::int64_t> value;
};

IntField ReadInt(const nlohmann::json& body, const char* key) {
    IntField field;
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return field;
    // A JSON 3.0 is stored as a float, so it fails this test and ends in the error branch, as true
    // or an array does.
    if (it->is_number_integer()) {
        field.value = it->get<std::int64_t>();
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        std::string_view digits = text;
        // The sign is dropped only for the digit check. from_chars below reads the full text, so
        // "-15" is checked as "15" and still gives -15.
        if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
        // Fifteen digits always fit in 64 bits, so the conversion below cannot overflow and its
        // result needs no check.
        if (!IsDigits(digits) || digits.size() > 15) {
            field.ok = false;
            return field;
        }
        std::int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        field.value = value;
    } else {
        field.ok = false;
    }
    return field;
}

// Sets ok to false on a wrong type and never back to true, so one flag can run through several
// reads and be tested once at the end. Missing and null both give nullopt with ok untouched.
std::optional<std::string> ReadText(const nlohmann::json& body, const char* key, bool& ok) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The divisor scales the two prices and the coupon discount but not promotionRate: GoodsList
// passes 1, TopGoods passes 10, which turns 1290 into 129.
OrderedJson GoodsJson(const SimGoods& g, int divisor, const SimContext& context) {
    // Goods without a picture of their own get one named after their id on the image host. The
    // thumbnail and the full image share the same URL.
    const std::string picture = g.goodsImageUrl.empty()
        ? context.HttpsBase(SimContext::kImageHost) + "/goods/" + std::to_string(g.goodsId) + ".png"
        : g.goodsImageUrl;
    OrderedJson item;
    item["goodsId"] = g.goodsId;
    item["goodsName"] = g.goodsName;
    item["goodsThumbnailUrl"] = picture;
    item["goodsImageUrl"] = picture;
    item["minGroupPrice"] = g.minGroupPrice / divisor;
    item["minNormalPrice"] = g.minNormalPrice / divisor;
    // Tested on the undivided discount, so a small coupon still counts as one after scaling.
    item["hasCoupon"] = g.couponDiscount > 0;
    item["couponDiscount"] = g.couponDiscount / divisor;
    item["couponRemainQuantity"] = g.couponRemainQuantity;
    item["couponTotalQuantity"] = g.couponTotalQuantity;
    item["promotionRate"] = g.promotionRate;
    item["soldQuantity"] = g.soldQuantity;
    item["mallName"] = g.mallName;
    item["categoryId"] = g.categoryId;
    return item;
}

// [start of the first day, start of the day after the last) in Unix seconds.
struct DateRange {
    std::int64_t begin = 0, end = 0;
};

// Fills problem on each path that returns nullopt, so callers can pass it straight to JinbaoError.
// Missing dates, unreadable dates and reversed dates each have their own message.
std::optional<DateRange> ReadRange(const nlohmann::json& body, std::string& problem) {
    bool ok = true;
    auto start = ReadText(body, "startTime", ok);
    auto end = ReadText(body, "endTime", ok);
    if (!ok || !start || !end) {
        problem = "startTime和endTime不能为空";
        return std::nullopt;
    }
    auto first = ChinaDateStart(*start);
    auto last = ChinaDateStart(*end);
    if (!first || !last) {
        problem = "时间格式错误，应为yyyy-MM-dd";
        return std::nullopt;
    }
    // Equal dates pass and ask for a single day.
    if (*last < *first) {
        problem = "结束时间不能早于开始时间";
        return std::nullopt;
    }
    // last is the start of the final day, so a day is added to take that day in whole. The same
    // date twice gives a span of 86400 seconds.
    return DateRange{*first, *last + 86400};
}

// Picks the orders OrderStats adds to groupSuccessNum and groupFeeAmount. An order with another
// status, 4 for example, still counts in the paid figures.
bool GroupSucceeded(const SimOrder& order) {
    return order.orderStatus == 1 || order.orderStatus == 2 || order.orderStatus == 3 ||
           order.orderStatus == 5;
}

}  // namespace

// Success and error replies carry the same four keys, with null in the one that does not apply, so
// a client can read each key without testing for it.
OrderedJson JinbaoSuccess(OrderedJson result) {
    OrderedJson reply;
    reply["success"] = true;
    reply["errorCode"] = JinbaoWebService::kOk;
    reply["errorMsg"] = nullptr;
    reply["result"] = std::move(result);
    return reply;
}

OrderedJson JinbaoError(int code, const std::string& message) {
    OrderedJson reply;
    reply["success"] = false;
    reply["errorCode"] = code;
    reply["errorMsg"] = message;
    reply["result"] = nullptr;
    return reply;
}

JinbaoWebService::JinbaoWebService(std::shared_ptr<PlatformState> state) : state_(std::move(state)) {}

void JinbaoWebService::Reset() { state_->ResetJinbao(); }

// Without the key the state stays as it is. A refused value throws, which keeps the reason from
// being lost, as this method returns nothing.
void JinbaoWebService::Configure(const nlohmann::json& config) {
    auto it = config.find("jinbao");
    if (it == config.end()) return;
    std::string error;
    if (!state_->ConfigureJinbao(*it, &error)) {
        throw std::invalid_argument("jinbao configuration refused: " + error);
    }
}

// Looks through each Cookie header and each pair in it. A pair whose session is unknown does not
// end the search, so a stale cookie ahead of a live one does no harm.
bool HasJinbaoSession(const Request& request, const PlatformState& state) {
    for (const Header& header : request.headers) {
        // strncasecmp looks at six characters only; without the length test a header named
        // "Cookie2" would pass as well.
        if (header.name.size() != 6 || strncasecmp(header.name.c_str(), "Cookie", 6) != 0) continue;
        std::string_view rest = header.value;
        while (!rest.empty()) {
            std::size_t end = rest.find(';');
            // For the last pair end is npos, and substr then takes all that is left.
            std::string_view pair = rest.substr(0, end);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            // Splits at the first '=', so a value may hold more of them.
            const std::size_t eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == JinbaoWebService::kSessionCookie &&
                    state.HasSession(std::string(pair.substr(eq + 1)))) {
                return true;
            }
            // Must come before the step forward: npos + 1 wraps to 0, nothing would be removed and
            // the loop would never end.
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return false;
}

// False means no reply was sent and the request is left for another service; true means the
// responder has been used. Each branch that sends must therefore return true at once.
bool JinbaoWebService::Handle(const Request& request, const ResponderPtr& responder) {
    if (request.HostName() != SimContext::kJinbaoHost) return false;
    const std::string path = request.Path();
    if (path.rfind("/network/api/", 0) != 0) {
        if (path == "/open.html") return false;  // the authorization page
        responder->Send(HtmlReply("<!DOCTYPE html><html><body><h1>多多进宝</h1></body></html>",
                                  path == "/" ? 200 : 404));
        return true;
    }
    // The dispatch below goes by position in this table, so the order matters. The last entry is
    // reached through the final else, and a new endpoint needs a branch of its own or it would be
    // answered by PromotionImage.
    static const char* const kEndpoints[] = {
        "/network/api/account/loginPassword", "/network/api/common/goodsList",
        "/network/api/common/queryTopGoodsList", "/network/api/order/list",
        "/network/api/order/stat/aggregation", "/network/api/promotion/createPromotionImage",
    };
    bool known = false;
    for (const char* endpoint : kEndpoints) known = known || path == endpoint;
    if (!known) {
        responder->Send(JsonReply(JinbaoError(40004, "接口不存在"), 404));
        return true;
    }
    if (request.method != "POST") {
        responder->Send(JsonReply(JinbaoError(40005, "请求方法不支持"), 405));
        return true;
    }
    // A substring search, so "application/json; charset=utf-8" is accepted too.
    if (request.HeaderValue("Content-Type").find("application/json") == std::string::npos) {
        responder->Send(JsonReply(JinbaoError(40015, "Content-Type不支持，请使用application/json"), 415));
        return true;
    }
    // The false turns parse exceptions off; bad JSON comes back as a discarded value. Arrays and
    // bare values are refused as well, because the readers above look members up by key.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        responder->Send(JsonReply(JinbaoError(kBadRequest, "请求参数格式错误")));
        return true;
    }
    // Login comes before the session check, as the caller cannot have a session yet.
    if (path == kEndpoints[0]) {
        responder->Send(Login(body));
        return true;
    }
    if (!HasJinbaoSession(request, *state_)) {
        responder->Send(JsonReply(JinbaoError(kNotLoggedIn, "会话已过期，请重新登录")));
        return true;
    }
    OrderedJson reply;
    if (path == kEndpoints[1]) {
        reply = GoodsList(body);
    } else if (path == kEndpoints[2]) {
        reply = TopGoods();
    } else if (path == kEndpoints[3]) {
        reply = OrderList(body);
    } else if (path == kEndpoints[4]) {
        reply = OrderStats(body);
    } else {
        reply = PromotionImage(body);
    }
    responder->Send(JsonReply(reply));
    return true;
}

// Checks the form of both fields before asking the state, and opens a session only once the
// password has been accepted. A failed attempt gets no cookie.
Response JinbaoWebService::Login(const nlohmann::json& body) {
    bool ok = true;
    auto mobile = ReadText(body, "mobile", ok);
    auto password = ReadText(body, "password", ok);
    if (!ok) return JsonReply(JinbaoError(kBadRequest, "请求参数格式错误"));
    if (!mobile || mobile->empty()) return JsonReply(JinbaoError(kBadRequest, "请输入手机号"));
    if (!password || password->empty()) return JsonReply(JinbaoError(kBadRequest, "请输入密码"));
    // Both failures share kLoginFailed and differ only in the message.
    switch (state_->CheckLogin(*mobile, *password)) {
    case LoginResult::UnknownAccount: return JsonReply(JinbaoError(kLoginFailed, "该手机号未注册多多进宝"));
    case LoginResult::WrongPassword: return JsonReply(JinbaoError(kLoginFailed, "账号或密码错误"));
    case LoginResult::Ok: break;
    }
    OrderedJson result;
    // Keeps the first three characters and everything from the eighth on: 12345678901 becomes
    // 123****8901. Seven characters or fewer are returned unmasked, which also keeps substr(7)
    // within the text.
    result["mobile"] = mobile->size() > 7 ? mobile->substr(0, 3) + "****" + mobile->substr(7) : *mobile;
    result["nickname"] = state_->OwnerName();
    Response response = JsonReply(JinbaoSuccess(std::move(result)));
    const std::string expires = HttpDate(state_->Context().NowSeconds() + kSessionLifetime);
    // The value from OpenSession is what HasJinbaoSession later hands to HasSession. The second
    // cookie plays no part in that check.
    response.headers.push_back({"Set-Cookie", std::string(kSessionCookie) + "=" + state_->OpenSession() +
                                                  "; Expires=" + expires + "; Path=/; Secure; HttpOnly"});
    response.headers.push_back({"Set-Cookie", "jinbao_uid=" + RandomHex(16) + "; Expires=" + expires +
                                                  "; Path=/"});
    return response;
}

// All fields are read before any is judged, so a malformed member is reported ahead of a range
// error in another.
OrderedJson JinbaoWebService::GoodsList(const nlohmann::json& body) const {
    const IntField pageSize = ReadInt(body, "pageSize");
    const IntField pageNumber = ReadInt(body, "pageNumber");
    const IntField withCoupon = ReadInt(body, "withCoupon");
    const IntField categoryId = ReadInt(body, "categoryId");
    const IntField sortType = ReadInt(body, "sortType");
    bool ok = pageSize.ok && pageNumber.ok && withCoupon.ok && categoryId.ok && sortType.ok;
    const auto keyword = ReadText(body, "keyword", ok);
    if (!ok) return JinbaoError(kBadRequest, "请求参数格式错误");
    if (!pageSize.value || *pageSize.value < 1 || *pageSize.value > 100) {
        return JinbaoError(kBadRequest, "pageSize须在1到100之间");
    }
    if (!pageNumber.value) return JinbaoError(kBadRequest, "pageNumber不能为空");
    if (withCoupon.value && *withCoupon.value != 0 && *withCoupon.value != 1) {
        return JinbaoError(kBadRequest, "withCoupon只能为0或1");
    }
    std::vector<SimGoods> matching;
    for (const SimGoods& g : state_->Goods()) {
        if (categoryId.value && *categoryId.value != g.categoryId) continue;
        // withCoupon 0 filters nothing and acts like a missing field; only 1 drops goods without a
        // discount.
        if (withCoupon.value && *withCoupon.value == 1 && g.couponDiscount == 0) continue;
        // The keyword may be part of the name or the exact id: "12" does not find goods 123 by id.
        if (keyword && !keyword->empty() && g.goodsName.find(*keyword) == std::string::npos &&
                std::to_string(g.goodsId) != *keyword) {
            continue;
        }
        matching.push_back(g);
    }
    OrderedJson list = OrderedJson::array();
    // A page number below 1 is no error here; it gives an empty list with the usual total.
    if (*pageNumber.value >= 1) {
        // Page 3 of size 20 starts at index 40; with 45 matches it holds the 5 items 40 to 44. A
        // page past the end is empty.
        const std::int64_t first = (*pageNumber.value - 1) * *pageSize.value;
        for (std::int64_t i = first; i < first + *pageSize.value && i < static_cast<std::int64_t>(matching.size()); ++i) {
            list.push_back(GoodsJson(matching[static_cast<std::size_t>(i)], 1, state_->Context()));
        }
    }
    OrderedJson result;
    result["goodsList"] = std::move(list);
    // Counts all matches, not just this page, so a client can work out how many pages there are.
    result["total"] = matching.size();
    result["listId"] = RandomHex(20);
    return JinbaoSuccess(std::move(result));
}

OrderedJson JinbaoWebService::TopGoods() const {
    OrderedJson list = OrderedJson::array();
    for (const SimGoods& g : state_->Goods()) {
        if (g.hot) list.push_back(GoodsJson(g, 10, state_->Context()));  // the hot list speaks fen
    }
    OrderedJson result;
    // Read before the next line moves the list away.
    result["total"] = list.size();
    result["list"] = std::move(list);
    return JinbaoSuccess(std::move(result));
}

// Date problems are reported before the pid and paging are looked at. Unlike GoodsList, paging may
// be left out, giving page 1 of size 10, and a page below 1 is refused.
OrderedJson JinbaoWebService::OrderList(const nlohmann::json& body) const {
    std::string problem;
    const auto range = ReadRange(body, problem);
    if (!range) return JinbaoError(kBadRequest, problem);
    bool ok = true;
    const auto pid = ReadText(body, "pid", ok);
    const IntField pageSize = ReadInt(body, "pageSize");
    const IntField pageNumber = ReadInt(body, "pageNumber");
    if (!ok || !pageSize.ok || !pageNumber.ok) return JinbaoError(kBadRequest, "请求参数格式错误");
    if (!pid || pid->empty()) return JinbaoError(kBadRequest, "pid不能为空");
    const std::int64_t size = pageSize.value.value_or(10);
    const std::int64_t page = pageNumber.value.value_or(1);
    if (size < 1 || size > 100 || page < 1) return JinbaoError(kBadRequest, "分页参数错误");
    const SimContext& context = state_->Context();
    std::vector<SimOrder> matching;
    for (const SimOrder& order : state_->Orders()) {
        // The end is exclusive: an order paid exactly at midnight after the last day belongs to
        // the next day.
        if (order.pId == *pid && order.orderPayTime >= range->begin && order.orderPayTime < range->end) {
            matching.push_back(order);
        }
    }
    OrderedJson list = OrderedJson::array();
    for (std::int64_t i = (page - 1) * size; i < page * size && i < static_cast<std::int64_t>(matching.size()); ++i) {
        const SimOrder& order = matching[static_cast<std::size_t>(i)];
        OrderedJson item;
        item["orderSn"] = order.orderSn;
        item["goodsId"] = order.goodsId;
        item["goodsName"] = order.goodsName;
        item["goodsThumbnailUrl"] = context.HttpsBase(SimContext::kImageHost) + "/goods/" +
                                    std::to_string(order.goodsId) + ".png";
        item["orderAmount"] = order.orderAmount;
        item["promotionAmount"] = order.promotionAmount;
        item["orderStatus"] = order.orderStatus;
        item["orderStatusDesc"] = order.orderStatusDesc;
        item["pid"] = order.pId;
        // Stored times are seconds and the reply wants milliseconds. The creation time is derived
        // as 30 seconds before payment: paid at 1000 gives 970000 and 1000000.
        item["orderCreateTime"] = (order.orderPayTime - 30) * 1000;
        item["orderPayTime"] = order.orderPayTime * 1000;
        list.push_back(std::move(item));
    }
    OrderedJson result;
    result["total"] = matching.size();
    result["list"] = std::move(list);
    return JinbaoSuccess(std::move(result));
}

// Reads no pid, so the sums cover the orders of every pid paid within the range. payFeeAmount adds
// up the commission of all of them, groupFeeAmount only that of the GroupSucceeded ones.
OrderedJson JinbaoWebService::OrderStats(const nlohmann::json& body) const {
    std::string problem;
    const auto range = ReadRange(body, problem);
    if (!range) return JinbaoError(kBadRequest, problem);
    std::int64_t paid = 0, grouped = 0, payFee = 0, groupFee = 0, payAmount = 0;
    for (const SimOrder& order : state_->Orders()) {
        if (order.orderPayTime < range->begin || order.orderPayTime >= range->end) continue;
        ++paid;
        payFee += order.promotionAmount;
        payAmount += order.orderAmount;
        if (GroupSucceeded(order)) {
            ++grouped;
            groupFee += order.promotionAmount;
        }
    }
    OrderedJson result;
    // A configured click count wins. Otherwise it follows from the paid orders: 4 give 112, and
    // none still give 12.
    result["clickNum"] = state_->ClickCount().value_or(paid * 25 + 12);
    result["payOrderNum"] = paid;
    result["groupSuccessNum"] = grouped;
    result["payAmount"] = payAmount;
    result["payFeeAmount"] = payFee;
    result["groupFeeAmount"] = groupFee;
    return JinbaoSuccess(std::move(result));
}

OrderedJson JinbaoWebService::PromotionImage(const nlohmann::json& body) const {
    bool ok = true;
    const auto pid = ReadText(body, "pid", ok);
    const IntField goodsId = ReadInt(body, "goodsId");
    auto multi = body.find("multiGroup");
    // multiGroup may be absent, a boolean or the text "true" or "false". An explicit null is
    // refused, unlike in the fields read by ReadInt and ReadText.
    if (!ok || !goodsId.ok || (multi != body.end() && !multi->is_boolean() &&
                               !(multi->is_string() && (*multi == "true" || *multi == "false")))) {
        return JinbaoError(kBadRequest, "请求参数格式错误");
    }
    // A missing pid or goodsId gets the same answer as an unknown one.
    if (!pid || !state_->IsKnownPid(*pid)) return JinbaoError(kBadRequest, "推广位不存在");
    if (!goodsId.value || !state_->FindGoods(*goodsId.value)) return JinbaoError(kBadRequest, "商品不存在");
    // The result is a bare string, not an object: goods 5 with pid "a_1" ends in
    // /promotion/5_a_1.png.
    OrderedJson result = state_->Context().HttpsBase(SimContext::kImageHost) + "/promotion/" +
                         std::to_string(*goodsId.value) + "_" + *pid + ".png";
    return JinbaoSuccess(std::move(result));
}

}  // namespace kestrin::sim
