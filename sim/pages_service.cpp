/*
 * Answers browser and picture requests for four hosts and declines all others. Handle picks by
 * host name; a helper, or Handle itself for the landing page, builds the whole Response and Handle
 * sends it. Goods, positions and short links are read from the shared PlatformState, while the
 * version text belongs to this class and is what mutex_ guards. Text taken from a request or from
 * goods data passes through HtmlEscape before it reaches Page.
 */
#include "pages_service.h"

#include <charconv>
#include <stdexcept>

#include "oauth_service.h"
#include "png_image.h"

namespace kestrin::sim {
namespace {

// Title and body go in as raw HTML, the title twice, so the caller must escape foreign text first,
// as MobileHost does with goodsName.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body + "\n</body></html>\n";
}

Response NotFound() {
    return HtmlReply(Page("页面不存在", "<p>您访问的页面不存在。</p>"), 404);
}

// A max-age of 86400 seconds lets a client keep the picture for a day, so goods removed from the
// state may still show from its cache.
Response PngReply(std::string bytes) {
    Response response = TextReply(std::move(bytes), "image/png");
    response.headers.push_back({"Cache-Control", "max-age=86400"});
    return response;
}

// Trailing zeros are dropped: 12900 thousandths are 1290 fen and print as 12.9, 12050 prints as
// 12.05 and 10000 as 10. A last digit below one fen is cut off, not rounded.
std::string Yuan(std::int64_t thousandths) {
    const std::int64_t fen = thousandths / 10;
    std::string text = std::to_string(fen / 100);
    const std::int64_t cents = fen % 100;
    if (cents % 10 != 0) {
        text += (cents < 10 ? ".0" : ".") + std::to_string(cents);
    } else if (cents != 0) {
        text += "." + std::to_string(cents / 10);
    }
    return text;
}

// Any number of up to 18 digits fits in std::int64_t, so from_chars cannot overflow and its result
// needs no check. Longer or non-digit text gives nullopt, which callers answer with a 404.
std::optional<std::int64_t> ParseId(std::string_view text) {
    if (!IsDigits(text) || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// Reset supplies the default version text; without it the optional would start empty and the
// version file would answer 404.
PagesService::PagesService(std::shared_ptr<PlatformState> state) : state_(std::move(state)) { Reset(); }

void PagesService::Reset() {
    std::lock_guard lock(mutex_);
    versionText_ = kDefaultVersion;
}

// The section is checked before the lock is taken, so a refused one throws with the old text still
// in force. A missing section or missing versionText changes nothing.
void PagesService::Configure(const nlohmann::json& config) {
    auto section = config.find("pages");
    if (section == config.end()) return;
    auto version = section->is_object() ? section->find("versionText") : section->end();
    if (!section->is_object() || (version != section->end() && !version->is_string() && !version->is_null())) {
        throw std::invalid_argument("pages configuration refused: versionText must be a text or null");
    }
    std::lock_guard lock(mutex_);
    if (version != section->end()) {
        versionText_ = version->is_null() ? std::nullopt : std::optional<std::string>(version->get<std::string>());
    }
}

// For a foreign host it returns false without touching the responder, which leaves the request
// open for another service.
bool PagesService::Handle(const Request& request, const ResponderPtr& responder) {
    const std::string host = request.HostName();
    if (host == SimContext::kPagesHost) {
        responder->Send(PagesHost(request));
    } else if (host == SimContext::kMobileHost) {
        responder->Send(MobileHost(request));
    } else if (host == SimContext::kImageHost) {
        responder->Send(ImageHost(request));
    } else if (host == SimContext::kRedirectHost) {
        // This host answers on every path. Only the presence of a code matters; the code itself is
        // not echoed.
        const std::string code = PercentDecode(request.QueryValue("code"), true);
        responder->Send(HtmlReply(Page("Kestrin", code.empty() ? "<p>欢迎使用 Kestrin。</p>"
                                                               : "<p>授权码已收到，请回到 Kestrin。</p>")));
    } else {
        return false;
    }
    return true;
}

Response PagesService::PagesHost(const Request& request) const {
    const std::string path = request.Path();
    if (path == "/version.txt") {
        // Configure or Reset may replace the text during a request, so the reply is built from it
        // under the lock.
        std::lock_guard lock(mutex_);
        if (!versionText_) return TextReply("Not Found", "text/plain", 404);
        return TextReply(*versionText_, "text/plain; charset=utf-8");
    }
    if (path == "/oauth/callback") {
        const std::string code = PercentDecode(request.QueryValue("code"), true);
        return HtmlReply(Page("授权完成", "<p>请复制下面的授权码，粘贴到 Kestrin 的授权窗口中：</p>\n<p id=\"code\">" +
                                              HtmlEscape(code) + "</p>"));
    }
    struct Static {
        const char* path;
        const char* title;
        const char* body;
    };
    static const Static pages[] = {
        {"/download.html", "Kestrin 下载", "<p>最新版本的 Kestrin 发单助手请在此下载。</p>"},
        {"/promo.html", "Kestrin 交流群", "<p>欢迎加入 Kestrin 用户交流群，一起交流推广经验。</p>"},
        {"/notice.html", "公告", "<p>系统运行正常。发单前请先获取授权并刷新推广位。</p>"},
        {"/help.html", "软件使用帮助",
         "<ol><li>扫码登录微信</li><li>获取拼多多授权</li><li>刷新推广位并绑定群</li><li>采集商品后开始发单</li></ol>"},
        {"/pid-help.html", "创建密码与创建推广位帮助",
         "<p>在多多进宝后台的推广位管理中创建推广位，名称建议与微信群对应。</p>"},
        {"/turing-signup.html", "图灵机器人注册", "<p>注册图灵机器人账号后，在机器人设置中复制 apikey 填入 Kestrin。</p>"},
    };
    // Paths must match exactly; a trailing slash already leads to the 404 page.
    for (const Static& page : pages) {
        if (path == page.path) return HtmlReply(Page(page.title, page.body));
    }
    return NotFound();
}

Response PagesService::MobileHost(const Request& request) const {
    const std::string path = request.Path();
    if (path == "/goods.html") {
        // A malformed id skips the lookup and ends in the same 404 as an unknown one.
        const auto id = ParseId(PercentDecode(request.QueryValue("goods_id"), true));
        const auto goods = id ? state_->FindGoods(*id) : std::nullopt;
        if (!goods) return HtmlReply(Page("商品不存在", "<p>商品已下架或不存在。</p>"), 404);
        return HtmlReply(Page(HtmlEscape(goods->goodsName),
                              "<p class=\"price\">拼团价 ¥" + Yuan(goods->minGroupPrice) + "</p>\n<p>已拼" +
                                  std::to_string(goods->soldQuantity) + "件</p>"));
    }
    if (path == "/duo_cms_mall.html") {
        const std::string pid = PercentDecode(request.QueryValue("pid"), true);
        const std::string keyword = PercentDecode(request.QueryValue("search_key"), true);
        return HtmlReply(Page("多多进宝商城", "<p>推广位 " + HtmlEscape(pid) + "</p>\n<p>搜索：" +
                                                  HtmlEscape(keyword) + "</p>"));
    }
    // Promotion short links: /p/, /m/, /w/ (goods) and /c/ (mall) redirect to the long link.
    if (path.size() > 3 && path[0] == '/' && path[2] == '/') {
        // The key keeps the letter: /p/ab12 is looked up as p/ab12, so the same code under /m/ is
        // a different link. An unknown key falls through to the 404 page.
        if (auto target = state_->FindLink(path.substr(1))) {
            Response response;
            response.status = 302;
            // The header takes the stored address as it is; the copy in the body is escaped
            // because it stands inside an attribute.
            response.headers.push_back({"Location", *target});
            response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
            response.body = "<html><body><a href=\"" + HtmlEscape(*target) + "\">跳转中</a></body></html>";
            return response;
        }
    }
    return NotFound();
}

Response PagesService::ImageHost(const Request& request) const {
    const std::string path = request.Path();
    const std::string suffix = ".png";
    // The length test comes first because path.size() - suffix.size() would wrap around for a
    // shorter path.
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return TextReply("Not Found", "text/plain", 404);
    }
    const std::string stem = path.substr(0, path.size() - suffix.size());
    if (stem.rfind("/goods/", 0) == 0) {
        const auto id = ParseId(stem.substr(7));
        if (!id || !state_->FindGoods(*id)) return TextReply("Not Found", "text/plain", 404);
        return PngReply(GoodsPng(static_cast<std::uint64_t>(*id), 160));
    }
    if (stem.rfind("/promotion/", 0) == 0) {
        // /promotion/<goodsId>_<pid>.png: the QR code of that goods' promotion link.
        const std::string rest = stem.substr(11);
        // The split is at the first underscore because a pid contains one itself:
        // 21468300001_8526789_60000001 gives the id 21468300001 and the pid 8526789_60000001.
        const std::size_t split = rest.find('_');
        const auto id = split == std::string::npos ? std::nullopt : ParseId(rest.substr(0, split));
        const std::string pid = split == std::string::npos ? std::string() : rest.substr(split + 1);
        if (!id || !state_->FindGoods(*id) || !state_->IsKnownPid(pid)) {
            return TextReply("Not Found", "text/plain", 404);
        }
        // The code depends only on pid and goods id, so the same pair always yields the same
        // address. Drawing the picture stores nothing; the address redirects only while the state
        // holds a link under p/ plus this code.
        const std::string code = StableCode(pid + "/" + std::to_string(*id), 8);
        return PngReply(QrPng(state_->Context().HttpsBase(SimContext::kMobileHost) + "/p/" + code, 4));
    }
    return TextReply("Not Found", "text/plain", 404);
}

}  // namespace kestrin::sim
