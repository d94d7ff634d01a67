#include "app/version_check.h"

#include <charconv>
#include <cmath>

#include "data/text.h"
#include "net/page_request_ex.h"
#include "platform/config.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::app {

namespace {

constexpr double kTolerance = 0.0000001;
constexpr std::size_t kMaxIntegerDigits = 6;
constexpr std::size_t kMaxFractionDigits = 12;

bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "HTTP/1.1 200 OK" -> 200; 0 when there is no status line.
int StatusOf(std::string_view headers) {
    std::size_t space = headers.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view code = headers.substr(space + 1, 3);
    int status = 0;
    if (code.size() != 3 || !AllDigits(code)) return 0;
    std::from_chars(code.data(), code.data() + code.size(), status);
    return status;
}

}  // namespace

double PublishedVersion(int status, std::string_view body) {
    if (status < 200 || status > 299) return 0;
    std::string_view text = TrimView(body);
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    if (!AllDigits(whole) || whole.size() > kMaxIntegerDigits) return 0;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        if (!AllDigits(fraction) || fraction.size() > kMaxFractionDigits) return 0;
    }
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return number;
}

VersionVerdict JudgeVersion(double published) {
    if (kBuiltInVersion - published < -kTolerance) return VersionVerdict::Newer;
    if (std::fabs(published - kBuiltInVersion) <= kTolerance) return VersionVerdict::Same;
    return VersionVerdict::Older;
}

VersionCheckResult FetchVersion(const net::HttpEngine& engine, std::string_view url, std::stop_token stop) {
    VersionCheckResult result;
    if (url.empty()) return result;
    result.asked = true;
    const net::PageExResult reply = net::PageRequestEx(engine, url, {}, std::move(stop));
    const int status = StatusOf(reply.returnedHeaders);
    result.published = PublishedVersion(status, reply.responseBytes);
    result.verdict = JudgeVersion(result.published);
    // Without a status line no reply came; errorText then says why.
    if (status == 0)
        result.outcome = Outcome::Failure(FailureKind::Transport, reply.errorText);
    else if (result.published == 0)
        result.outcome =
                Outcome::Failure(FailureKind::BadReply, "no version number in the reply (" + reply.errorText + ")");
    return result;
}

bool VersionCheck::LetsTheRunGoOn(const VersionCheckResult& version) {
    switch (version.verdict) {
    case VersionVerdict::Newer: {
        ui_.ShowMessage("发现新版本，请下载最新版本");
        // Only a web address is handed to the system's opener.
        const std::string download = config_.Get("DownloadPageUrl");
        if (download.starts_with("http://") || download.starts_with("https://")) ui_.OpenUrl(download);
        return false;
    }
    case VersionVerdict::Same: {
        const std::string promo = config_.Get("PromoPageUrl");
        if (!promo.empty()) window_.promoBrowser.Navigate(promo);
        return true;
    }
    case VersionVerdict::Older:
        return true;
    }
    return true;
}

}  // namespace kestrin::app
