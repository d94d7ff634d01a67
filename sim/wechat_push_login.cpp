// Login confirmed on the phone (webwxpushloginurl) and the lifetime of a session.
#include <strings.h>

#include "sim_util.h"
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

Response JsonReply(const OrderedJson& body) {
    return {200, {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-cache"}}, body.dump()};
}

}  // namespace

// The phone of an account that was logged in here before is asked to confirm a
// new login: the browser must still hold that login's auth ticket cookie.
void WeChatService::PushLogin(const Request& request, const ResponderPtr& responder) {
    std::string authTicket;
    for (const auto& header : request.headers)
        if (header.name.size() == 6 && strncasecmp(header.name.c_str(), "cookie", 6) == 0)
            for (auto& [name, value] : ParseCookieHeader(header.value))
                if (name == "webwx_auth_ticket") authTicket = value;
    const std::string uin = request.QueryValue("uin");

    std::lock_guard lock(mutex_);
    const Session* known = nullptr;
    for (const auto& [sid, session] : sessions_)
        if (!authTicket.empty() && session.authTicket == authTicket && session.uin == uin) known = &session;
    if (!known || refusePushLogin_)
        return responder->Send(JsonReply({{"ret", "1"}, {"msg", "push login refused"}}));

    const std::string uuid = NewUuidLocked();
    Login& login = logins_[uuid];
    login.state = Login::State::Scanned;
    login.pushed = true;
    login.desktop = known->desktop;
    login.scanTime = context_.NowSeconds();
    if (options_.autoLoginSeconds >= 0)
        autoTimers_.push_back(context_.GetTimers().After(std::chrono::milliseconds(0), [this, uuid] { Confirm(uuid, nullptr); }));
    responder->Send(JsonReply({{"ret", "0"}, {"msg", "all ok"}, {"uuid", uuid}}));
}

void WeChatService::StartSessionClockLocked(Session& session) {
    if (sessionLifetimeSeconds_ <= 0) return;
    const std::string sid = session.sid;
    const auto lifetime = std::chrono::milliseconds(static_cast<std::int64_t>(sessionLifetimeSeconds_ * 1000));
    session.lifeTimer = context_.GetTimers().After(lifetime, [this, sid] {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sid);
        if (it == sessions_.end() || it->second.dropped) return;
        it->second.dropped = true;
        AnswerSyncCheckLocked(it->second, kickRetcode_.c_str(), "0");
    });
}

}  // namespace kestrin::sim
