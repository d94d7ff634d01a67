#include "net/simple_page_request.h"

#include "data/text.h"
#include "net/url_parts.h"

namespace kestrin::net {

std::string SimplePageRequestHeaders(std::string_view url, bool post, std::string_view extraHeaders,
                                     std::string_view postText) {
    std::string block(extraHeaders);
    if (FindIgnoreCase(block, "Accept: ") == std::string::npos) {
        block += "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                 "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
    }
    if (FindIgnoreCase(block, "Referer: ") == std::string::npos) {
        block += "Referer: ";
        block += url;
        block += "\r\n";
    }
    if (FindIgnoreCase(block, "Accept-Language: ") == std::string::npos) block += "Accept-Language: zh-cn\r\n";
    if (post && !postText.empty()) {
        block += "Content-Type: application/x-www-form-urlencoded\r\n";
        block += "Content-Length: " + std::to_string(postText.size()) + "\r\n";
    }
    return block;
}

SimplePageResult SimplePageRequest(const HttpEngine& engine, std::string_view url,
                                   const SimplePageRequestOptions& options, std::stop_token stop) {
    SimplePageResult result;
    const bool post = AsciiUpper(options.method) == "POST";
    result.method = post ? options.method : "GET";
    result.extraHeaders = SimplePageRequestHeaders(url, post, options.extraHeaders, options.postText);

    HttpCall call;
    call.method = post ? "POST" : "GET";
    call.url = SimpleUrlTarget(url).Url();
    call.headerLines = SplitHeaderLines(result.extraHeaders);
    if (FindIgnoreCase(result.extraHeaders, "User-Agent:") == std::string::npos) {
        call.headerLines.push_back("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
    }
    if (post && !options.postText.empty()) call.body = options.postText;
    call.followRedirects = true;
    call.useCookieStore = true;
    if (options.proxy) call.proxy = *options.proxy;
    call.timeouts = HttpTimeouts{18000, 18000, 18000, 0};

    HttpReply reply = engine.Run(call, std::move(stop));
    result.status = reply.status;
    result.failure = reply.failure;
    result.errorText = std::move(reply.errorText);
    if (!reply.Ok()) return result;
    result.body = std::move(reply.body);
    result.returnedHeaders = std::move(reply.rawHeaders);
    return result;
}

}  // namespace kestrin::net
