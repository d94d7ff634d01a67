#pragma once
// Faults a test asks for: the next N requests on a path get a delay, a chosen
// reply, garbage, a cut body or a dropped connection instead of the real answer.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/server.h"
#include "sim_context.h"

namespace kestrin::sim {

class FaultInjector {
public:
    explicit FaultInjector(SimContext& context) : context_(context) {}

    // {"path": "/cgi-bin/mmwebwx-bin/synccheck" (exact, or a prefix ending in "*"),
    //  "host": optional host name, "count": 1, "delayMs": 0,
    //  "action": "reply" | "garbage" | "truncate" | "close" | "pass" (delay only),
    //  "status": 200, "body": "...", "headers": {"Name": "value"...}, "bytes": cut point}
    bool Add(const nlohmann::json& spec, std::string* error);
    void Clear();
    // True when a rule took the request; pass() hands it on to the services afterwards.
    bool Apply(const Request& request, const ResponderPtr& responder, std::function<void()> pass);

private:
    struct Rule {
        std::string path, host, action, body;
        int remaining = 1, delayMs = 0, status = 200;
        std::vector<Header> headers;
        std::size_t bytes = 0;
        bool bytesGiven = false;
    };
    void Fire(const Rule& rule, const ResponderPtr& responder, const std::function<void()>& pass);

    SimContext& context_;
    std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace kestrin::sim
