/*
 * Answers the short-link host: one path creates links, other paths are looked up as codes. Shorten
 * validates the whole parameter set, stores each link in the shared PlatformState and returns its
 * short form, and a later GET in Handle finds the link there and redirects. Requests for other
 * hosts are declined without touching the responder.
 */
#include "short_link_service.h"

#include "oauth_service.h"

namespace kestrin::sim {
namespace {

Response ApiError(const std::string& code, const std::string& message) {
    OrderedJson body;
    body["request"] = "/short_url/shorten.json";
    body["error_code"] = code;
    body["error"] = message;
    return JsonReply(body, 400);
}

bool IsWebAddress(const std::string& url) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::size_t size = std::char_traits<char>::length(scheme);
        if (url.size() > size && url.compare(0, size, scheme) == 0) {
            return url.find_first_of(" \t\r\n") == std::string::npos;
        }
    }
    return false;
}

}  // namespace

ShortLinkService::ShortLinkService(std::shared_ptr<PlatformState> state) : state_(std::move(state)) {}

bool ShortLinkService::Handle(const Request& request, const ResponderPtr& responder) {
    if (request.HostName() != SimContext::kShortLinkHost) return false;
    const std::string path = request.Path();
    if (path == "/short_url/shorten.json") {
        responder->Send(Shorten(request));
        return true;
    }
    // The path brings its own slash, so "/abc" looks up "s/abc", the key form Shorten stores.
    // Other methods fall through to the 404.
    if (auto target = state_->FindLink("s" + path); target && request.method == "GET") {
        Response response;
        response.status = 302;
        response.headers.push_back({"Location", *target});
        response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        // A stored link may contain quotes or ampersands, since IsWebAddress refuses just
        // whitespace, so it is escaped for the attribute.
        response.body = "<html><body><a href=\"" + HtmlEscape(*target) + "\">moved</a></body></html>";
        responder->Send(std::move(response));
        return true;
    }
    responder->Send(TextReply("Not Found", "text/plain", 404));
    return true;
}

Response ShortLinkService::Shorten(const Request& request) {
    if (request.method != "GET" && request.method != "POST") {
        return ApiError("10021", "HTTP method is not suported for this request");
    }
    std::string source;
    std::vector<std::string> longUrls;
    // Parameters are read from the request target for POST as well as GET. The first non-empty
    // source counts, while url_long may repeat and gives one entry each, in order.
    for (auto& [key, value] : ParseForm(QueryOf(request.target))) {
        if (key == "source" && source.empty()) source = value;
        if (key == "url_long") longUrls.push_back(value);
    }
    if (source.empty()) return ApiError("10006", "source paramter(appkey) is missing");
    if (source != SimContext::kShortUrlSourceKey) return ApiError("10006", "source paramter(appkey) is invalid");
    if (longUrls.empty()) return ApiError("10016", "miss required parameter (url_long)");
    OrderedJson urls = OrderedJson::array();
    for (const std::string& url : longUrls) {
        // One bad address refuses the entire request; links handled earlier in the loop are
        // already stored.
        if (!IsWebAddress(url)) return ApiError("21506", "url_long is invalid: " + url);
        const std::string code = StableCode(url, 7);
        state_->RememberLink("s/" + code, url);
        OrderedJson entry;
        entry["result"] = true;
        entry["url_short"] = state_->Context().HttpBase(SimContext::kShortLinkHost) + "/" + code;
        entry["url_long"] = url;
        entry["object_type"] = "";
        entry["type"] = 0;
        entry["object_id"] = "";
        urls.push_back(std::move(entry));
    }
    OrderedJson body;
    body["urls"] = std::move(urls);
    return JsonReply(body);
}

}  // namespace kestrin::sim
