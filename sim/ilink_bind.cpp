// The bot API's QR binding: get_bot_qrcode and the long-polled
// get_qrcode_status with its statuses (wait, scaned, confirmed, expired, the
// redirect and the verify code).
#include <algorithm>

#include "ilink_service.h"
#include "platform_text.h"
#include "png_image.h"
#include "sim_util.h"

namespace kestrin::sim {

using Json = nlohmann::ordered_json;

void ILinkService::GetBotQrCode(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex_);
    if (request.QueryValue("bot_type") != "3") {
        RefuseLocked("get_bot_qrcode", "bot_type is not 3");
        return responder->Send(JsonReply(ILinkRet(-1, "bad bot_type")));
    }
    Bind bind;
    const auto list = body.find("local_token_list");
    if (list == body.end() || !list->is_array() || list->size() > 10 ||
            !std::all_of(list->begin(), list->end(), [](const auto& token) { return token.is_string(); })) {
        RefuseLocked("get_bot_qrcode", "local_token_list is not a list of at most ten tokens");
        return responder->Send(JsonReply(ILinkRet(-1, "bad local_token_list")));
    }
    for (const auto& token : *list) bind.localTokens.push_back(token.get<std::string>());
    if (auto ticket = body.find("bot_spam_ticket"); ticket != body.end()) {
        const bool hex = ticket->is_string() && ticket->get<std::string>().size() == 32 &&
                         std::all_of(ticket->get<std::string>().begin(), ticket->get<std::string>().end(),
                                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex) {
            RefuseLocked("get_bot_qrcode", "bot_spam_ticket is not 32 hexadecimal characters");
            return responder->Send(JsonReply(ILinkRet(-1, "bad bot_spam_ticket")));
        }
    }
    if (auto data = body.find("bot_spam_business_data"); data != body.end()) {
        std::string decoded;
        nlohmann::json fields;
        if (data->is_string() && ILinkDecodeBase64(data->get<std::string>(), &decoded))
            fields = nlohmann::json::parse(decoded, nullptr, false);
        if (!fields.is_object()) {
            RefuseLocked("get_bot_qrcode", "bot_spam_business_data is not base64 of a JSON object");
            return responder->Send(JsonReply(ILinkRet(-1, "bad bot_spam_business_data")));
        }
        bind.askPin = ILinkNumber(fields, "verify_pin", 0) == 1;
    }
    bind.created = context_.NowMillis();
    const std::string qrcode = context_.RandomHex(32);
    binds_[qrcode] = std::move(bind);
    latestQr_ = qrcode;
    Json answer;
    answer["qrcode"] = qrcode;
    answer["qrcode_img_content"] = context_.HttpsBase(SimContext::kILinkHost) + "/q/" + qrcode;
    responder->Send(JsonReply(answer));
}

bool ILinkService::ExpiredLocked(const Bind& bind) const {
    const bool open = bind.state == Bind::State::Wait || bind.state == Bind::State::Scanned ||
                      bind.state == Bind::State::NeedCode;
    return open && settings_.qrLifetimeSeconds > 0 &&
           context_.NowMillis() - bind.created >= static_cast<std::int64_t>(settings_.qrLifetimeSeconds * 1000);
}

std::optional<Json> ILinkService::StatusLocked(Bind& bind, const std::string& host, const std::string& pin,
                                               bool mayHold) {
    auto status = [](const char* text) {
        Json answer;
        answer["status"] = text;
        return answer;
    };
    if (ExpiredLocked(bind)) return status("expired");
    // After scaned_but_redirect the first host keeps pointing to the second one.
    if (bind.redirected && host != SimContext::kILinkRedirectHost) {
        Json answer = status("scaned_but_redirect");
        answer["redirect_host"] = context_.HostWithPort(SimContext::kILinkRedirectHost);
        return answer;
    }
    switch (bind.state) {
    case Bind::State::Wait:
        if (mayHold) return std::nullopt;
        return status("wait");
    case Bind::State::NeedCode:
        if (pin.empty() || pin == bind.pendingPin) return status("need_verifycode");
        if (pin == bind.pin) {
            bind.state = Bind::State::Scanned;
            bind.scanReported = true;
            return status("scaned");
        }
        bind.pendingPin = pin;
        if (++bind.wrongPins >= settings_.verifyAttempts) {
            bind.state = Bind::State::Blocked;
            return status("verify_code_blocked");
        }
        return status("need_verifycode");
    case Bind::State::Scanned:
        if (settings_.redirect && !bind.redirected) {
            bind.redirected = true;
            Json answer = status("scaned_but_redirect");
            answer["redirect_host"] = context_.HostWithPort(SimContext::kILinkRedirectHost);
            return answer;
        }
        if (!bind.scanReported) {
            bind.scanReported = true;
            return status("scaned");
        }
        if (mayHold) return std::nullopt;
        return status("wait");
    case Bind::State::Blocked:
        return status("verify_code_blocked");
    case Bind::State::AlreadyBound:
        return status("binded_redirect");
    case Bind::State::Confirmed: {
        Json answer = status("confirmed");
        answer["bot_token"] = bind.token;
        answer["ilink_bot_id"] = bind.botId;
        answer["baseurl"] = context_.HttpsBase(SimContext::kILinkHost);
        answer["ilink_user_id"] = owner_;
        return answer;
    }
    }
    return status("wait");
}

void ILinkService::GetQrCodeStatus(const Request& request, const ResponderPtr& responder) {
    // The caller holds mutex_ (taken in Api).
    const std::string qrcode = DecodeQueryValue(request.QueryValue("qrcode"));
    const std::string pin = DecodeQueryValue(request.QueryValue("verify_code"));
    auto found = binds_.find(qrcode);
    if (found == binds_.end()) {
        RefuseLocked("get_qrcode_status", "no bind QR code " + qrcode + " (answered expired)");
        Json answer;
        answer["status"] = "expired";
        return responder->Send(JsonReply(answer));
    }
    Bind& bind = found->second;
    const std::string host = request.HostName();
    if (auto answer = StatusLocked(bind, host, pin, true)) return responder->Send(JsonReply(*answer));
    // Held until the phone does something, the code expires or the long-poll ends.
    double hold = settings_.longPollSeconds;
    if (settings_.qrLifetimeSeconds > 0)
        hold = std::min(hold, std::max(0.0, settings_.qrLifetimeSeconds - (context_.NowMillis() - bind.created) / 1000.0));
    HeldPoll held;
    held.responder = responder;
    held.host = host;
    held.id = ++nextPollId_;
    const std::uint64_t id = held.id;
    held.timer = context_.GetTimers().After(ILinkMillis(hold) + std::chrono::milliseconds(5), [this, qrcode, id] {
        std::lock_guard lock(mutex_);
        auto it = binds_.find(qrcode);
        if (it == binds_.end()) return;
        auto& list = it->second.held;
        auto poll = std::find_if(list.begin(), list.end(), [id](const HeldPoll& p) { return p.id == id; });
        if (poll == list.end()) return;
        const ResponderPtr waiting = poll->responder;
        const std::string pollHost = poll->host;
        list.erase(poll);
        waiting->Send(JsonReply(*StatusLocked(it->second, pollHost, std::string(), false)));
    });
    bind.held.push_back(std::move(held));
}

void ILinkService::WakeBindLocked(Bind& bind) {
    auto held = std::move(bind.held);
    bind.held.clear();
    for (auto& poll : held) {
        poll.timer.Cancel();
        poll.responder->Send(JsonReply(*StatusLocked(bind, poll.host, std::string(), false)));
    }
}

}  // namespace kestrin::sim
