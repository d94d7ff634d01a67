#include "fault_injector.h"

#include <algorithm>

namespace kestrin::sim {

bool FaultInjector::Add(const nlohmann::json& spec, std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (!spec.is_object() || !spec.contains("path") || !spec["path"].is_string()) return fail("\"path\" is required");
    Rule rule;
    try {
        rule.path = spec["path"].get<std::string>();
        rule.host = spec.value("host", "");
        rule.remaining = spec.value("count", 1);
        rule.delayMs = spec.value("delayMs", 0);
        rule.action = spec.value("action", "reply");
        rule.status = spec.value("status", 200);
        rule.body = spec.value("body", "");
        if (spec.contains("bytes")) {
            rule.bytes = spec["bytes"].get<std::size_t>();
            rule.bytesGiven = true;
        }
        if (spec.contains("headers"))
            for (const auto& [name, value] : spec["headers"].items())
                rule.headers.push_back({name, value.get<std::string>()});
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("bad fault: ") + e.what());
    }
    static const std::vector<std::string> kActions = {"reply", "garbage", "truncate", "close", "pass",
                                                      "lose-session"};
    if (std::find(kActions.begin(), kActions.end(), rule.action) == kActions.end())
        return fail("unknown action " + rule.action);
    if (rule.remaining < 1 || rule.delayMs < 0 || rule.status < 100 || rule.status > 999)
        return fail("count, delayMs or status out of range");
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
    return true;
}

void FaultInjector::Clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
    random_.Stop();
}

std::optional<FaultInjector::Decision> FaultInjector::Decide(const Request& request) {
    std::optional<Rule> rule;
    {
        std::lock_guard lock(mutex_);
        const std::string path = request.Path();
        auto match = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) {
            bool pathMatches = !r.path.empty() && r.path.back() == '*'
                                   ? path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0
                                   : path == r.path;
            return pathMatches && (r.host.empty() || r.host == request.HostName());
        });
        if (match != rules_.end()) {
            rule = *match;
            if (--match->remaining <= 0) rules_.erase(match);
        }
    }
    // Ended before the request is served, as a random session loss is: the
    // request itself meets the session already gone.
    if (rule && rule->action == "lose-session") loseSessions_();
    if (rule)
        return Decision{rule->action, [this, rule = *rule](const ResponderPtr& responder, std::function<void()> pass) {
                            Later(rule.delayMs, [this, rule, responder, pass] { Fire(rule, responder, pass); });
                        }};

    auto fault = random_.Draw();
    if (!fault) return std::nullopt;
    if (fault->kind == "session") {
        // Ended here, before the request is served, which then meets the
        // session already gone as the real server's next request would.
        if (loseSessions_() == 0) {
            random_.Uncount(fault->kind);
            return std::nullopt;
        }
        return Decision{fault->kind, [](const ResponderPtr&, std::function<void()> pass) { pass(); }};
    }
    return Decision{fault->kind, [this, fault = *fault](const ResponderPtr& responder, std::function<void()> pass) {
                        if (fault.kind == "delay") return Later(fault.delayMs, std::move(pass));
                        if (fault.kind == "close") return responder->Close();
                        Response response{fault.status, {{"Content-Type", "text/plain"}}, fault.body};
                        if (fault.sentBytes != std::string::npos)
                            return responder->SendTruncated(std::move(response), fault.sentBytes);
                        responder->Send(std::move(response));
                    }};
}

void FaultInjector::Later(int delayMs, std::function<void()> action) {
    // Without a delay the action runs at once on the caller's thread, before Later returns.
    if (delayMs <= 0) return action();
    context_.GetTimers().After(std::chrono::milliseconds(delayMs), std::move(action));
}

void FaultInjector::Fire(const Rule& rule, const ResponderPtr& responder, const std::function<void()>& pass) {
    if (rule.action == "pass" || rule.action == "lose-session") return pass();
    if (rule.action == "close") return responder->Close();
    Response response{rule.status, rule.headers, rule.body};
    if (rule.action == "garbage") {
        response.body.clear();
        for (int i = 0; i < 64; ++i) response.body += static_cast<char>(context_.RandomNumber(0, 255));
        if (response.headers.empty()) response.headers.push_back({"Content-Type", "text/plain"});
    }
    if (rule.action == "truncate")
        return responder->SendTruncated(response, rule.bytesGiven ? rule.bytes : response.body.size() / 2);
    responder->Send(std::move(response));
}

}  // namespace kestrin::sim
