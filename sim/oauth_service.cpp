/*
 * Serves the authorization side of the simulated platform: a page that offers a code, a token
 * endpoint that turns the code or a refresh token into a grant, and a control request that issues
 * a code directly. Handle picks the branch by host and path and returns false, with nothing sent,
 * for requests it does not own. Codes and grants live in the shared PlatformState, so a code
 * issued by the page or the control request can be redeemed by a later token call. Token refusals
 * are built with the router's RouterError, which gives both endpoints one error shape.
 */
#include "oauth_service.h"

#include "jinbao_web_service.h"
#include "open_platform_service.h"

namespace kestrin::sim {
namespace {

// Every successful token reply carries this same list, whatever the request asked for. Which
// gateway calls are answered is decided by the router's own method table, not by these entries.
const char* const kScopes[] = {
    "pdd.ddk.oauth.goods.pid.query",         "pdd.ddk.oauth.goods.prom.url.generate",
    "pdd.ddk.oauth.cms.prom.url.generate",   "pdd.ddk.oauth.order.detail.get",
    "pdd.ddk.oauth.order.list.increment.get",
};

// Title and body are inserted as they are, so a caller must pass request or state text through
// HtmlEscape first.
std::string PageFrame(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

// A missing member and one that is not a string both come back empty, so a numeric client_id fails
// the later comparison just as an absent one does.
std::string TextMember(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Each input character is replaced once and the output is not scanned again, so "a&lt;" becomes
// "a&amp;lt;". Both quote characters are covered, which lets the result stand inside a quoted
// attribute.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

OAuthService::OAuthService(std::shared_ptr<PlatformState> state) : state_(std::move(state)) {}

bool OAuthService::Handle(const Request& request, const ResponderPtr& responder) {
    const std::string host = request.HostName();
    const std::string path = request.Path();
    // Tested before any host comparison, so the control request works on whichever host the test
    // reaches. Other methods on this path are left unanswered here.
    if (path == "/_sim/auth-code") {
        if (request.method != "POST") return false;
        OrderedJson reply;
        reply["code"] = state_->IssueAuthCode();
        responder->Send(JsonReply(reply));
        return true;
    }
    if (host == SimContext::kJinbaoHost && path == "/open.html") {
        responder->Send(AuthorizePage(request));
        return true;
    }
    // From here every path on the token host gets an answer, including the 404 and 405 replies, so
    // the result is true in all three cases.
    if (host == SimContext::kTokenHost) {
        if (path != "/oauth/token") {
            responder->Send(JsonReply(RouterError(10001, "接口地址不存在"), 404));
        } else if (request.method != "POST") {
            responder->Send(JsonReply(RouterError(10001, "请使用POST"), 405));
        } else {
            responder->Send(JsonReply(TokenReply(request)));
        }
        return true;
    }
    return false;
}

// Reports only the first problem found, in the order client_id, response_type, redirect_uri, and
// issues no code unless all three pass.
Response OAuthService::AuthorizePage(const Request& request) {
    const SimContext& context = state_->Context();
    const std::string clientId = PercentDecode(request.QueryValue("client_id"), true);
    const std::string responseType = PercentDecode(request.QueryValue("response_type"), true);
    std::string redirect = PercentDecode(request.QueryValue("redirect_uri"), true);
    std::string problem;
    if (clientId != SimContext::kClientId) {
        problem = "client_id无效";
    } else if (responseType != "code") {
        problem = "response_type必须为code";
    } else {
        // One trailing slash is ignored for the comparison only; the landing address is still
        // built from the redirect exactly as the request gave it.
        std::string bare = redirect;
        if (!bare.empty() && bare.back() == '/') bare.pop_back();
        if (bare != context.OAuthRedirectUri() && bare != context.InWindowRedirectUri()) {
            problem = "redirect_uri与应用登记的回调地址不一致";
        }
    }
    if (!problem.empty()) {
        return HtmlReply(PageFrame("授权失败", "<h1>授权失败</h1>\n<p id=\"error\">" +
                                                    HtmlEscape(problem) + "</p>"),
                         400);
    }
    // The landing address keeps the registered URI and adds the code as its query.
    std::string landing = redirect;
    const std::size_t scheme = landing.find("://");
    if (landing.find('/', scheme == std::string::npos ? 0 : scheme + 3) == std::string::npos) {
        landing += '/';
    }
    landing += (landing.find('?') == std::string::npos ? "?code=" : "&code=");
    landing += state_->IssueAuthCode();
    // The landing address needs escaping too: when it already has a query, its "&code=" must
    // appear as "&amp;code=" inside the href.
    const std::string body =
        "<h1>多多进宝 授权</h1>\n"
        "<p>应用 <b>" + HtmlEscape(clientId) + "</b> 申请获取以下权限：推广位查询、推广链接生成、订单查询。</p>\n"
        "<p>授权账号：" + HtmlEscape(state_->OwnerName()) + "</p>\n"
        "<p><a id=\"authorize\" href=\"" + HtmlEscape(landing) + "\">同意授权</a></p>\n";
    // Not logged in to the site: offer its login too, so a login made in this page
    // leaves the site's session cookie in the browser's store as the real page does.
    const std::string login = HasJinbaoSession(request, *state_) ? std::string() :
        "<form id=\"login\">手机号 <input id=\"mobile\"> 密码 <input id=\"password\" type=\"password\">"
        " <button type=\"submit\">登录多多进宝</button></form>\n<p id=\"loginResult\"></p>\n"
        "<script>document.getElementById('login').onsubmit=function(e){e.preventDefault();"
        "fetch('/network/api/account/loginPassword',{method:'POST',credentials:'same-origin',"
        "headers:{'Content-Type':'application/json; charset=UTF-8'},body:JSON.stringify({"
        "mobile:document.getElementById('mobile').value,password:document.getElementById('password').value})})"
        ".then(function(r){return r.json();}).then(function(j){document.getElementById('loginResult')"
        ".textContent=j.errorCode===1000000?'登录成功':j.errorMsg;});};</script>\n";
    return HtmlReply(PageFrame("多多进宝授权", body + login));
}

// Checks run from the request's form to the client and then to the grant, and the first failure
// decides the reply.
OrderedJson OAuthService::TokenReply(const Request& request) {
    const SimContext& context = state_->Context();
    if (request.HeaderValue("Content-Type").find("application/json") == std::string::npos) {
        return RouterError(10001, "Content-Type必须为application/json");
    }
    // The false argument turns off parse exceptions; malformed text yields a discarded value,
    // which is tested next.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return RouterError(10001, "请求体不是合法的JSON对象");
    const std::string grantType = TextMember(body, "grant_type");
    if (grantType.empty()) return RouterError(10001, "grant_type不能为空");
    if (TextMember(body, "client_id") != SimContext::kClientId) {
        return RouterError(10016, "client_id不存在");
    }
    if (TextMember(body, "client_secret") != SimContext::kClientSecret) {
        return RouterError(10016, "client_secret错误");
    }
    std::optional<TokenGrant> grant;
    if (grantType == "authorization_code") {
        const std::string code = TextMember(body, "code");
        switch (state_->CheckCode(code)) {
        case CodeState::Unknown: return RouterError(10000, "code不存在");
        case CodeState::Used: return RouterError(10000, "code已被使用");
        case CodeState::Expired: return RouterError(10000, "code已过期");
        case CodeState::Valid: break;
        }
        // Compared before RedeemCode, so a mismatch returns without redeeming the code. The match
        // is exact, with no trailing slash dropped.
        if (TextMember(body, "redirect_uri") != context.OAuthRedirectUri()) {
            return RouterError(10000, "redirect_uri与应用登记的回调地址不一致");
        }
        grant = state_->RedeemCode(code);
        // The CheckCode result reserves nothing, so the outcome of RedeemCode is what finally
        // decides.
        if (!grant) return RouterError(10000, "code已被使用");
    } else if (grantType == "refresh_token") {
        grant = state_->Refresh(TextMember(body, "refresh_token"));
        if (!grant) return RouterError(10000, "refresh_token无效或已过期");
    } else {
        return RouterError(10000, "grant_type不支持: " + grantType);
    }
    // One clock reading serves both lifetimes: with now at 1700000000, an expiry of 1700086400
    // gives expires_in 86400.
    const std::int64_t now = context.NowSeconds();
    OrderedJson reply;
    reply["access_token"] = grant->accessToken;
    reply["expires_at"] = grant->accessExpiry;
    reply["expires_in"] = grant->accessExpiry - now;
    reply["refresh_token"] = grant->refreshToken;
    reply["refresh_token_expires_at"] = grant->refreshExpiry;
    reply["refresh_token_expires_in"] = grant->refreshExpiry - now;
    reply["scope"] = OrderedJson::array();
    for (const char* scope : kScopes) reply["scope"].push_back(scope);
    reply["owner_id"] = state_->PidPrefix();
    reply["owner_name"] = state_->OwnerName();
    return reply;
}

}  // namespace kestrin::sim
