// QR login: the root page, jslogin, the QR picture, the held login poll and the
// ticket page that opens a session.
#include <algorithm>
#include <ctime>

#include "png_image.h"
#include "sim_util.h"
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

const char kAppId[] = "wx782c26e4c19acffb";
const char kCookieDomain[] = ".kestrin.localhost";
// A 16×16 JPEG: the account's avatar as the poll reports it after the scan.
const char kAvatarBase64[] =
        "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5a"
        "YVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT0//wAARCA"
        "AQABADASIAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAX/xAAWEAADAAAAAAAAAAAAAAAAAAAAFGH/xAAVAQEBAAAAAAAAAAAAAAAAAAAE"
        "Bf/EABcRAQADAAAAAAAAAAAAAAAAAAAUFWH/2gAMAwEAAhEDEQA/AKK8C8Kq8C8JE0eux//Z";
const char kBlockedMessage[] =
        "为了你的帐号安全，此微信号已不允许登录网页微信。你可以使用Windows微信或Mac微信在电脑端登录。"
        "Windows微信下载地址：https://pc.weixin.qq.com  Mac微信下载地址：https://mac.weixin.qq.com";

std::string CookieExpires(std::int64_t unixSeconds) {
    std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &tm);
    return text;
}

Header SetCookie(const std::string& name, const std::string& value, std::int64_t expires) {
    return {"Set-Cookie", name + "=" + value + "; Domain=" + kCookieDomain + "; Path=/; Expires=" + CookieExpires(expires)};
}

Response Script(std::string body) {
    return {200, {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-cache"}}, std::move(body)};
}

// Base64-alphabet text that is sure to hold "+" and "/", so that a client which
// forgets to encode or decode a ticket is caught.
std::string TicketText(SimContext& context, std::size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += kAlphabet[context.RandomNumber(0, 63)];
    text[length / 3] = '+';
    text[2 * length / 3] = '/';
    return text;
}

std::string EncodeTicket(const std::string& ticket) {
    std::string out;
    for (char c : ticket) {
        if (c == '+') out += "%2B";
        else if (c == '/') out += "%2F";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

}  // namespace

void WeChatService::RootPage(const ResponderPtr& responder) {
    std::int64_t later = context_.NowSeconds() + 365 * 24 * 3600;
    responder->Send({200,
                     {{"Content-Type", "text/html; charset=utf-8"},
                      SetCookie("MM_WX_NOTIFY_STATE", "1", later),
                      SetCookie("MM_WX_SOUND_STATE", "1", later)},
                     "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>微信网页版</title></head>"
                     "<body><div class=\"login\">请使用微信扫描二维码以登录</div></body></html>"});
}

std::string WeChatService::NewUuidLocked() {
    std::string uuid;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 10; ++i) uuid += kAlphabet[context_.RandomNumber(0, 61)];
    uuid += "==";
    Login& login = logins_[uuid];
    login.created = context_.NowMillis();
    uuidOrder_.push_back(uuid);
    return uuid;
}

bool WeChatService::ExpiredLocked(const Login& login) const {
    if (qrLifetimeSeconds_ <= 0) return false;
    if (login.state != Login::State::Waiting && login.state != Login::State::Scanned) return false;
    return static_cast<double>(context_.NowMillis() - login.created) >= qrLifetimeSeconds_ * 1000;
}

void WeChatService::JsLogin(const Request& request, const ResponderPtr& responder) {
    // The redirect address comes percent-encoded from the web page and as it
    // is from some clients; "?mod=desktop" on it asks for the desktop mode.
    const std::string redirect = DecodeQueryValue(request.QueryValue("redirect_uri"));
    const std::string expected = "/cgi-bin/mmwebwx-bin/webwxnewloginpage";
    bool redirectOk = false, desktop = false;
    for (const char* host : {SimContext::kPrimaryHost, SimContext::kSecondHost}) {
        const std::string page = context_.HttpsBase(host) + expected;
        if (redirect == page) redirectOk = true;
        if (redirect == page + "?mod=desktop") redirectOk = desktop = true;
    }
    if (request.QueryValue("appid") != kAppId || request.QueryValue("fun") != "new" || !redirectOk)
        return responder->Send(Script("window.QRLogin.code = 400; window.QRLogin.error = \"invalid request\";"));

    std::string uuid;
    {
        std::lock_guard lock(mutex_);
        uuid = NewUuidLocked();
        logins_[uuid].desktop = desktop;
    }
    responder->Send(Script("window.QRLogin.code = 200; window.QRLogin.uuid = \"" + uuid + "\";"));
}

void WeChatService::QrCode(const Request& request, const ResponderPtr& responder) {
    const std::string uuid = request.Path().substr(std::string("/qrcode/").size());
    {
        std::lock_guard lock(mutex_);
        if (!logins_.count(uuid))
            return responder->Send({404, {{"Content-Type", "text/html"}}, "<html><body>404</body></html>"});
        ArmAutoLoginLocked(uuid);
    }
    responder->Send({200, {{"Content-Type", "image/png"}, {"Cache-Control", "no-cache"}},
                     QrPng("https://login.weixin.qq.com/l/" + uuid, 4)});
}

void WeChatService::ArmAutoLoginLocked(const std::string& uuid) {
    Login& login = logins_[uuid];
    if (options_.autoLoginSeconds < 0 || login.autoArmed || login.state != Login::State::Waiting) return;
    login.autoArmed = true;
    auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(options_.autoLoginSeconds * 1000));
    autoTimers_.push_back(context_.GetTimers().After(delay, [this, uuid] { Scan(uuid, nullptr); }));
    autoTimers_.push_back(
            context_.GetTimers().After(delay + std::chrono::seconds(1), [this, uuid] { Confirm(uuid, nullptr); }));
}

std::string WeChatService::LatestUuidLocked() const {
    return uuidOrder_.empty() ? std::string() : uuidOrder_.back();
}

// Answers the held poll (if any) with the reply the login's state calls for.
void WeChatService::AnswerPollLocked(Login& login, const std::string& uuid) {
    if (!login.heldPoll) return;
    std::string body;
    if (login.state == Login::State::Confirmed) {
        body = "window.code=200;\nwindow.redirect_uri=\"" + context_.HttpsBase(SimContext::kSecondHost) +
               "/cgi-bin/mmwebwx-bin/webwxnewloginpage?ticket=" + login.ticket + "&uuid=" + uuid +
               "&lang=zh_CN&scan=" + std::to_string(login.scanTime) + "\";";
    } else if (login.state == Login::State::Scanned && !login.scanReported) {
        body = std::string("window.code=201;window.userAvatar = 'data:img/jpg;base64,") + kAvatarBase64 + "';";
        login.scanReported = true;
    } else {
        return;
    }
    login.pollTimer.Cancel();
    login.heldPoll->Send(Script(body));
    login.heldPoll.reset();
}

void WeChatService::LoginPoll(const Request& request, const ResponderPtr& responder) {
    const std::string uuid = DecodeQueryValue(request.QueryValue("uuid"));
    std::lock_guard lock(mutex_);
    auto found = logins_.find(uuid);
    if (found == logins_.end() || found->second.state == Login::State::Used || ExpiredLocked(found->second))
        return responder->Send(Script("window.code=400;"));
    Login& login = found->second;
    ArmAutoLoginLocked(uuid);
    if (login.heldPoll) {  // a newer poll replaces the held one
        login.pollTimer.Cancel();
        login.heldPoll->Send(Script("window.code=408;"));
    }
    login.heldPoll = responder;
    AnswerPollLocked(login, uuid);
    if (!login.heldPoll) return;
    double holdSeconds = longPollSeconds_;
    // A code that expires while the poll is held is reported at once.
    if (qrLifetimeSeconds_ > 0)
        holdSeconds = std::clamp(qrLifetimeSeconds_ - static_cast<double>(context_.NowMillis() - login.created) / 1000 + 0.05,
                                 0.0, holdSeconds);
    auto hold = std::chrono::milliseconds(static_cast<std::int64_t>(holdSeconds * 1000));
    login.pollTimer = context_.GetTimers().After(hold, [this, uuid, responder] {
        std::lock_guard lock(mutex_);
        auto it = logins_.find(uuid);
        if (it == logins_.end() || it->second.heldPoll != responder) return;
        it->second.heldPoll.reset();
        responder->Send(Script(ExpiredLocked(it->second) ? "window.code=400;" : "window.code=408;"));
    });
}

bool WeChatService::Scan(std::string uuid, std::string* error) {
    std::lock_guard lock(mutex_);
    if (uuid.empty()) uuid = LatestUuidLocked();
    auto found = logins_.find(uuid);
    if (found == logins_.end() || found->second.state != Login::State::Waiting || ExpiredLocked(found->second)) {
        if (error) *error = "no QR code is waiting for a scan";
        return false;
    }
    found->second.state = Login::State::Scanned;
    found->second.scanTime = context_.NowSeconds();
    AnswerPollLocked(found->second, uuid);
    return true;
}

bool WeChatService::Confirm(std::string uuid, std::string* error) {
    std::lock_guard lock(mutex_);
    if (uuid.empty()) uuid = LatestUuidLocked();
    auto found = logins_.find(uuid);
    if (found == logins_.end() || found->second.state != Login::State::Scanned || ExpiredLocked(found->second)) {
        if (error) *error = "no scanned QR code or push login to confirm";
        return false;
    }
    found->second.state = Login::State::Confirmed;
    found->second.ticket = "A" + context_.RandomHex(23) + "@qrticket_0";
    AnswerPollLocked(found->second, uuid);
    return true;
}

void WeChatService::NewLoginPage(const Request& request, const ResponderPtr& responder) {
    const std::string uuid = DecodeQueryValue(request.QueryValue("uuid"));
    const std::string ticket = DecodeQueryValue(request.QueryValue("ticket"));
    Response response{200, {{"Content-Type", "text/plain"}}, ""};
    std::lock_guard lock(mutex_);
    auto found = logins_.find(uuid);
    if (found == logins_.end() || found->second.state != Login::State::Confirmed || found->second.ticket != ticket) {
        response.body = "<error><ret>1</ret><message>登录失败</message></error>";
        return responder->Send(std::move(response));
    }
    found->second.state = Login::State::Used;
    // Plain web login is refused for most accounts; the desktop mode is taken
    // only with the headers its client sends.
    const bool desktopHeaders = !request.HeaderValue("client-version").empty() && !request.HeaderValue("extspam").empty();
    const bool refused = found->second.desktop ? !desktopHeaders : refusePlainWeb_;
    if (blockedLogin_ || refused) {
        response.body = std::string("<error><ret>1203</ret><message>") + kBlockedMessage + "</message></error>";
        return responder->Send(std::move(response));
    }

    // A new web login signs every older session of the account out.
    for (auto& [sid, old] : sessions_) {
        old.dropped = true;
        AnswerSyncCheckLocked(old, "1101", "0");
    }
    // Every login hands out new user names; the first one of a run hands out those configured.
    if (userNamesPerLogin_ && namesHandedOut_) RenameContactsLocked();
    namesHandedOut_ = true;
    Session session;
    session.uin = accountUin_;
    static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 16; ++i) session.sid += kAlnum[context_.RandomNumber(0, 61)];
    session.skey = "@crypt_" + context_.RandomHex(8) + "_" + context_.RandomHex(32);
    session.passTicket = TicketText(context_, 64);
    session.dataTicket = TicketText(context_, 48);
    session.authTicket = TicketText(context_, 48);
    session.visitorId = context_.RandomHex(64);
    session.webHost = request.HostName();
    session.pushHost = session.webHost == SimContext::kPrimaryHost ? SimContext::kPushHost : SimContext::kPushHost2;
    session.messageKey = 600000000 + context_.RandomNumber(0, 99999999);
    session.contactKey = 600000000 + context_.RandomNumber(0, 99999999);
    session.profileKey = 600000000 + context_.RandomNumber(0, 99999999);
    session.timeKey = static_cast<std::uint64_t>(context_.NowSeconds());
    session.desktop = found->second.desktop;
    StartSessionClockLocked(session);

    const std::int64_t now = context_.NowSeconds();
    const std::int64_t later = now + 24 * 3600;
    response.status = request.QueryValue("fun") == "new" ? 200 : 301;
    if (response.status == 301) response.headers.push_back({"Location", context_.HttpsBase(session.webHost) + "/"});
    response.headers.push_back(SetCookie("wxuin", session.uin, later));
    response.headers.push_back(SetCookie("wxsid", session.sid, later));
    response.headers.push_back(SetCookie("wxloadtime", std::to_string(now), later));
    response.headers.push_back(SetCookie("mm_lang", "zh_CN", later));
    response.headers.push_back(SetCookie("webwx_data_ticket", session.dataTicket, later));
    response.headers.push_back(SetCookie("webwxuvid", session.visitorId, now + 10 * 365 * 24 * 3600));
    response.headers.push_back(SetCookie("webwx_auth_ticket", session.authTicket, later));
    response.body = "<error><ret>0</ret><message></message><skey>" + session.skey + "</skey><wxsid>" + session.sid +
                    "</wxsid><wxuin>" + session.uin + "</wxuin><pass_ticket>" + EncodeTicket(session.passTicket) +
                    "</pass_ticket><isgrayscale>1</isgrayscale></error>";
    sessions_[session.sid] = std::move(session);
    responder->Send(std::move(response));
}

}  // namespace kestrin::sim
